#pragma once
// Assembling and running the application: the builder, build_shell_app and run_shell_app.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/asset_table.h"
#include "platform/content_policy.h"
#include "platform/image.h"
#include "platform/page_call.h"
#include "platform/platform_app.h"
#include "platform/platform_error.h"
#include "platform/plugin.h"
#include "platform/plugin_call_gate.h"
#include "platform/run_event.h"
#include "platform/tray.h"
#include "platform/window_spec.h"

namespace brellwyn::platform {

// What the framework takes from the application context when it builds the application.
struct AppDefinition {
    std::string product_name;
    std::string identifier;  // names the single-instance lock
    std::vector<WindowSpec> windows;
    ContentPolicy content_policy;
    std::optional<TraySpec> tray;         // the configured entry, built with id "main" unless named
    std::optional<RgbaImage> tray_image;  // its icon
    std::optional<RgbaImage> default_window_icon;
    std::shared_ptr<const AssetTable> assets;
};

// Runs once on the main thread when the loop is ready and the windows exist. An error ends the
// run with PlatformErrorKind::SetupHook and the hook's text as detail.
using SetupHook = std::function<std::expected<void, std::string>(PlatformApp&)>;
// Every run event, on the main thread.
using RunEventHandler = std::function<void(PlatformApp&, const ShellRunEvent&)>;
// The page script a plugin adds to every page (empty: none). Asked once per plugin, in
// registration order, for each web view; the scripts run at document start in the top frame,
// after the page channel's.
using PluginPageScripts = std::function<std::string(const Plugin&)>;
// Runs on the main thread each time a window's web view commits a new document (a load or a
// reload), before that document's scripts run.
using PageLoadHandler = std::function<void(PlatformApp&, const std::string& window_label)>;

class ShellAppBuilder {
public:
    ShellAppBuilder();
    ShellAppBuilder(ShellAppBuilder&&) noexcept;
    ShellAppBuilder& operator=(ShellAppBuilder&&) noexcept;
    ~ShellAppBuilder();

    // Plugins are initialised in the order they are added.
    ShellAppBuilder& add_plugin(std::unique_ptr<Plugin> plugin);
    template <class P>
    ShellAppBuilder& add_plugin(P&& plugin) {
        using Type = std::remove_cvref_t<P>;
        return add_plugin(std::unique_ptr<Plugin>(std::make_unique<Type>(std::forward<P>(plugin))));
    }
    // Replaces the default, which knows no name.
    ShellAppBuilder& set_command_handler(CommandHandler handler);
    // Replaces the default, which does nothing.
    ShellAppBuilder& set_setup_hook(SetupHook hook);
    // Replaces the default DenyAllPluginCallGate.
    ShellAppBuilder& set_plugin_call_gate(std::shared_ptr<const PluginCallGate> gate);
    // Receives the "plugin:" calls the gate admits; false answers "Command {name} not found".
    ShellAppBuilder& set_plugin_command_handler(CommandHandler handler);
    // Replaces the default, which adds no page script.
    ShellAppBuilder& set_plugin_page_scripts(PluginPageScripts scripts);
    // Replaces the default, which does nothing.
    ShellAppBuilder& set_page_load_handler(PageLoadHandler handler);

    struct Parts;  // what the builder collected

private:
    friend std::expected<class ShellApp, PlatformError> build_shell_app(ShellAppBuilder, AppDefinition);
    std::unique_ptr<Parts> m_parts;
};

// A built application, ready to run. Moving it moves the ownership of the loop.
class ShellApp {
public:
    [[nodiscard]] PlatformApp& app() const { return *m_app; }
    [[nodiscard]] std::shared_ptr<PlatformApp> handle() const { return m_app; }

private:
    friend std::expected<ShellApp, PlatformError> build_shell_app(ShellAppBuilder, AppDefinition);
    friend std::expected<int, PlatformError> run_shell_app(ShellApp, RunEventHandler);
    explicit ShellApp(std::shared_ptr<PlatformApp> app) : m_app(std::move(app)) {}
    std::shared_ptr<PlatformApp> m_app;
};

// Initialises the toolkit (no display: ToolkitInit), creates the configured tray entry and
// initialises the plugins in order. A second start hands over to the running instance here and
// gets SecondaryInstance ("secondary instance: exit 0"): the caller ends with exit code 0, before
// any window or setup step exists.
[[nodiscard]] std::expected<ShellApp, PlatformError> build_shell_app(ShellAppBuilder builder,
                                                                     AppDefinition definition);

// Runs the event loop on the calling (main) thread: when it is ready, creates the configured
// windows, calls the setup hook and then delivers every run event. Returns the loop's exit code,
// or the setup hook's failure.
[[nodiscard]] std::expected<int, PlatformError> run_shell_app(ShellApp app, RunEventHandler on_event);

}  // namespace brellwyn::platform
