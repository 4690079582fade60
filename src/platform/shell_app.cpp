/*
 * Collects an application's parts in a builder, turns them into a built app and hands that app to
 * the backend's event loop. Each setter stores its argument in the builder's Parts and returns the
 * builder for chaining; build_shell_app moves those Parts out, so a builder serves one build. The
 * toolkit, the app, the tray entry and the plugins come up in that order, and the first failure
 * ends the build with an error.
 */
#include "platform/shell_app.h"

#include "platform/app_internals.h"

namespace brellwyn::platform {

ShellAppBuilder::ShellAppBuilder() : m_parts(std::make_unique<Parts>()) {
    m_parts->channel.gate = std::make_shared<DenyAllPluginCallGate>();
}
// The move operations and the destructor are defaulted here because the header only declares
// Parts, and unique_ptr needs the complete type to destroy it.
ShellAppBuilder::ShellAppBuilder(ShellAppBuilder&&) noexcept = default;
ShellAppBuilder& ShellAppBuilder::operator=(ShellAppBuilder&&) noexcept = default;
ShellAppBuilder::~ShellAppBuilder() = default;

ShellAppBuilder& ShellAppBuilder::add_plugin(std::unique_ptr<Plugin> plugin) {
    m_parts->plugins.push_back(std::move(plugin));
    return *this;
}

ShellAppBuilder& ShellAppBuilder::set_command_handler(CommandHandler handler) {
    m_parts->channel.command = std::move(handler);
    return *this;
}

ShellAppBuilder& ShellAppBuilder::set_setup_hook(SetupHook hook) {
    m_parts->setup_hook = std::move(hook);
    return *this;
}

ShellAppBuilder& ShellAppBuilder::set_plugin_call_gate(std::shared_ptr<const PluginCallGate> gate) {
    m_parts->channel.gate = std::move(gate);
    return *this;
}

ShellAppBuilder& ShellAppBuilder::set_plugin_command_handler(CommandHandler handler) {
    m_parts->channel.plugin_command = std::move(handler);
    return *this;
}

ShellAppBuilder& ShellAppBuilder::set_plugin_page_scripts(PluginPageScripts scripts) {
    m_parts->channel.page_scripts = std::move(scripts);
    return *this;
}

ShellAppBuilder& ShellAppBuilder::set_page_load_handler(PageLoadHandler handler) {
    m_parts->channel.page_loaded = std::move(handler);
    return *this;
}

std::expected<ShellApp, PlatformError> build_shell_app(ShellAppBuilder builder, AppDefinition definition) {
    if (auto toolkit = backend::init_toolkit(definition); !toolkit) return std::unexpected(toolkit.error());

    // Filled before definition is moved into make_app; reading the tray settings after that move
    // would find moved-from values.
    std::optional<TrayEntrySpec> configured_tray;
    if (definition.tray) {
        TrayEntrySpec entry;
        entry.id = definition.tray->id.value_or("main");
        if (definition.tray_image) entry.icon = *definition.tray_image;
        entry.tooltip = definition.tray->tooltip;
        entry.title = definition.tray->title;
        entry.menu_on_left_click = definition.tray->menu_on_left_click;
        entry.icon_as_template = definition.tray->icon_as_template;
        configured_tray = std::move(entry);
    }

    std::shared_ptr<PlatformApp> app = backend::make_app(std::move(definition), std::move(*builder.m_parts));
    if (configured_tray) {
        if (auto tray = app->add_tray(std::move(*configured_tray)); !tray)
            return std::unexpected(tray.error());
    }
    // In registration order; the single-instance plugin, registered last, ends a second start here.
    for (auto& plugin : PlatformApp::Internals::plugins(*app)) {
        if (auto ready = plugin->init(*app); !ready) {
            // Passed on unchanged so that the caller can tell a handed-over second start from a
            // failure. Any other error becomes PluginInit with the plugin's name in front, such as
            // "dialog: " and then the error's text.
            if (ready.error().kind == PlatformErrorKind::SecondaryInstance)
                return std::unexpected(ready.error());
            return std::unexpected(PlatformError{PlatformErrorKind::PluginInit,
                                                 std::string(plugin->name()) + ": " + ready.error().text()});
        }
    }
    return ShellApp(std::move(app));
}

// The app is taken by value: the run consumes it, and it ends with this call.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::expected<int, PlatformError> run_shell_app(ShellApp app, RunEventHandler on_event) {
    // The parameter holds a share of the app until the loop returns, so the reference stays valid
    // throughout; a copy taken through handle() can keep the object alive longer.
    return backend::run_app(*app.m_app, std::move(on_event));
}

}  // namespace brellwyn::platform
