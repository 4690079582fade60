#pragma once
// What the shared framework code and the backend hand each other. Not for the shell's code.
#include <atomic>
#include <expected>
#include <memory>
#include <vector>

#include "platform/shell_app.h"

namespace brellwyn::platform {

// Where the page channel sends each call.
struct ChannelHandlers {
    CommandHandler command;
    std::shared_ptr<const PluginCallGate> gate;
    CommandHandler plugin_command;
    PluginPageScripts page_scripts;
    PageLoadHandler page_loaded;
};

struct ShellAppBuilder::Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    ChannelHandlers channel;
    SetupHook setup_hook;
};

// The routing of one page call (main thread): a document off the private origin is refused,
// "plugin:" names pass the gate and go to the plugin handler, the others to the command handler;
// a name nobody takes is answered "Command {name} not found".
void dispatch_page_call(PlatformApp& app, const ChannelHandlers& handlers, PageCall& call);

// The end of one page call that the backend implements. Exactly one deliver call reaches it.
struct PageReply::Sink {
    virtual ~Sink() = default;
    std::atomic<bool> answered{false};
    // ok: `payload` is JSON text; otherwise the error text.
    virtual void deliver(bool ok, std::string payload) = 0;
};

struct PlatformApp::Internals {
    static std::vector<std::unique_ptr<Plugin>>& plugins(PlatformApp& app) { return app.m_plugins; }
};

namespace backend {

// Before any window: the program's identity, which names its windows, comes from `definition`.
[[nodiscard]] std::expected<void, PlatformError> init_toolkit(const AppDefinition& definition);
[[nodiscard]] std::shared_ptr<PlatformApp> make_app(AppDefinition definition, ShellAppBuilder::Parts parts);
[[nodiscard]] std::expected<int, PlatformError> run_app(PlatformApp& app, RunEventHandler on_event);

}  // namespace backend

}  // namespace brellwyn::platform
