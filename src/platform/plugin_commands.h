#pragma once
// The page-callable commands of the framework's modules and of the plugins: every "plugin:" call
// that the permission check admits is answered here, by a handler of this build or with the text
// that the command is not available in it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/acl_gate.h"
#include "platform/page_call.h"
#include "platform/shell_app.h"

namespace brellwyn::platform {

// What the app module answers and the autostart entry starts.
struct PluginAppInfo {
    std::string name;
    std::string version;
    std::string identifier;
    std::filesystem::path executable;  // empty: this process's own
};

// One admitted call on its way to its handler.
struct PluginCall {
    PlatformApp& app;
    PageCall& call;
    std::string_view plugin;      // the part of the name between "plugin:" and "|"
    std::string_view command;     // the part after "|"
    const core::JsonValue& args;  // always an object
    const CommandAccessList& list;
    std::vector<const CommandAccessEntry*> admitted;

    // The scopes of the admitting entries and of the plugin's global scope.
    [[nodiscard]] ResolvedScopes scopes() const { return gather_scopes(list, admitted, plugin); }
};

// Argument readers; the error is the text the call is rejected with.
[[nodiscard]] std::expected<std::string, std::string> string_arg(const PluginCall& call,
                                                                 std::string_view key);
// Absent and null both read as none.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string_arg(
    const PluginCall& call, std::string_view key);
[[nodiscard]] std::expected<std::uint64_t, std::string> u64_arg(const PluginCall& call, std::string_view key);

// "{name} is not available in this build".
[[nodiscard]] std::string not_available_text(std::string_view name);

// Event names hold letters, digits, "-", "/", ":" and "_" and are not empty.
[[nodiscard]] bool valid_event_name(std::string_view event);

// The page's event subscriptions. Locked, since the answer to a listen call may come from any
// thread; the page channel itself calls it on the main thread.
class EventListeners {
public:
    struct Target {
        std::string window_label;
        std::uint64_t handler;
        friend bool operator==(const Target&, const Target&) = default;
    };
    // The subscription's event id (1, 2, ...).
    std::uint64_t listen(std::string event, std::string window_label, std::uint64_t handler);
    void unlisten(std::string_view event, std::uint64_t event_id);
    // The listeners of `event`, in subscription order; with `window`, only that window's.
    [[nodiscard]] std::vector<Target> targets(std::string_view event,
                                              std::optional<std::string_view> window) const;
    // Drops a window's subscriptions: its page was replaced, and the new one numbers its handlers anew.
    void forget_window(std::string_view window_label);

private:
    struct Listener {
        std::uint64_t id;
        std::string event;
        Target target;
    };
    mutable std::mutex m_mutex;
    std::vector<Listener> m_listeners;
    std::uint64_t m_next_id = 1;
};

// Delivers `payload` to every page listener of `event`, as the page's own emit does; any thread.
// The listeners are found through the app's shared state once a page has listened; before that
// there is nobody to tell.
void emit_shell_event(PlatformApp& app, std::string_view event, const core::JsonValue& payload);

using PluginCommandHandler = std::function<void(PluginCall&)>;
using PluginCommandTable = std::map<std::string, PluginCommandHandler, std::less<>>;

// The handlers of this build, keyed by command key. Main thread only.
class PluginCommands {
public:
    PluginCommands(std::shared_ptr<const AclPluginCallGate> gate, const PluginAppInfo& info);

    // The builder's plugin command handler. Every call it gets has passed the gate; it answers
    // each one and returns true.
    bool handle(PlatformApp& app, PageCall& call);
    // Whether this build answers the key with its own handler.
    [[nodiscard]] bool implements(std::string_view key) const { return m_handlers.contains(key); }
    [[nodiscard]] std::vector<std::string> implemented_keys() const;
    [[nodiscard]] const EventListeners& events() const { return *m_events; }
    // The builder's page-load handler.
    void page_loaded(const std::string& window_label) { m_events->forget_window(window_label); }

private:
    std::shared_ptr<const AclPluginCallGate> m_gate;
    std::shared_ptr<EventListeners> m_events;
    PluginCommandTable m_handlers;
};

// Installs the gate over `list`, the plugin command handlers and the plugins' page scripts.
void install_plugin_commands(ShellAppBuilder& builder, std::shared_ptr<const CommandAccessList> list,
                             const PluginAppInfo& info);

namespace backend {
// The handlers that need the toolkit: window, file dialog and notification commands.
void add_toolkit_plugin_commands(PluginCommandTable& table, const PluginAppInfo& info);
}  // namespace backend

}  // namespace brellwyn::platform
