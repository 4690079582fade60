// A small application on the platform layer with the shell's resolved grant, the plugins in the
// shell's order, the plugin commands and their page scripts (not shipped). Two windows, "morning"
// and "another", show the checking page; every plugin call that passes the check and every page
// report is printed on standard output. It ends after both reports (with --dialog: one window, one
// report).

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>

#include "acl_demo_page.h"
#include "demo_support.h"
#include "platform/acl_gate.h"
#include "platform/page_scripts.h"
#include "platform/plugin_commands.h"
#include "platform/plugins.h"
#include "platform/shell_app.h"
#include "shell/permissions.h"

namespace {

using namespace brellwyn;
using namespace brellwyn::platform;

using brellwyn::testing::brotli_compress;
using brellwyn::testing::say;

class DemoAssets final : public AssetTable {
public:
    DemoAssets() {
        m_files["/index.html"] = brotli_compress(acl_demo::k_index_html);
        m_files["/assets/app.js"] = brotli_compress(acl_demo::k_app_js);
        m_files["/frame.html"] = brotli_compress(acl_demo::k_frame_html);
        m_files["/assets/frame.js"] = brotli_compress(acl_demo::k_frame_js);
    }

protected:
    std::optional<AssetEntry> find_impl(std::string_view key) const override {
        auto it = m_files.find(std::string(key));
        if (it == m_files.end()) return std::nullopt;
        return AssetEntry{it->second, {}};
    }
    std::span<const std::string_view> script_digests_impl() const override { return {}; }
    std::span<const std::string_view> page_script_digests_impl(std::string_view) const override { return {}; }

private:
    std::map<std::string, std::vector<std::uint8_t>> m_files;
};

WindowSpec window(std::string label) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.title = "Brellwyn " + spec.label;
    spec.width = 720;
    spec.height = 800;
    return spec;
}

}  // namespace

int main(int argc, char** argv) {
    // --dialog: one window whose page opens the file dialog twice.
    const bool dialog = argc > 1 && std::string_view(argv[1]) == "--dialog";

    auto resolved = shell::resolve_grants(shell::build_permission_catalogs(), shell::page_grants());
    if (!resolved) {
        (void)std::fputs(fmt::format("the grant does not resolve: {}\n", resolved.error()).c_str(), stderr);
        return 101;
    }

    ShellAppBuilder builder;
    builder.add_plugin(SystemOpenPlugin{});
    builder.add_plugin(UrlOpenerPlugin{UrlOpenerPlugin::Options{.link_click_script = true}});
    builder.add_plugin(FileDialogPlugin{});
    builder.add_plugin(GlobalShortcutPlugin{{}, nullptr});
    builder.add_plugin(NotificationPlugin{});
    builder.add_plugin(AutoStartPlugin{AutoStartPlugin::LauncherKind::LaunchAgent, {}});

    // The shell's wiring, with every admitted plugin call printed on its way in.
    auto gate = std::make_shared<const AclPluginCallGate>(
        std::make_shared<const CommandAccessList>(std::move(*resolved)));
    auto commands = std::make_shared<PluginCommands>(
        gate, PluginAppInfo{"Brellwyn", "0.7.3", "com.brellwyn.acl-demo", {}});
    builder.set_plugin_call_gate(gate);
    builder.set_plugin_command_handler([commands](PlatformApp& app, PageCall& call) {
        const auto* args = std::get_if<core::JsonValue>(&call.args);
        std::string shown = args ? core::write_json(*args) : "bytes";
        // The test's long link would fill the output; its start is enough to see it arrive.
        if (shown.size() > 400) shown = shown.substr(0, 400) + "...";
        say(fmt::format("PLUGIN-CALL {} {} {}", call.window_label, call.name, shown));
        return commands->handle(app, call);
    });
    builder.set_plugin_page_scripts([](const Plugin& plugin) { return plugin_page_script(plugin); });
    builder.set_page_load_handler(
        [commands](PlatformApp&, const std::string& window_label) { commands->page_loaded(window_label); });

    int reports = 0;
    const int expected_reports = dialog ? 1 : 2;
    builder.set_command_handler([&reports, expected_reports](PlatformApp& app, PageCall& call) {
        if (call.name != "report") return false;
        const auto* args = std::get_if<core::JsonValue>(&call.args);
        say(fmt::format("REPORT {} {}", call.window_label, args ? core::write_json(*args) : "bytes"));
        call.reply.answer(nullptr);
        if (++reports == expected_reports) app.request_exit(0);
        return true;
    });

    AppDefinition definition;
    definition.product_name = "Brellwyn";
    definition.identifier = "com.brellwyn.acl-demo";
    definition.windows.push_back(window("morning"));
    if (dialog) {
        definition.windows.back().url = "index.html?dialog";
    } else {
        definition.windows.push_back(window("another"));
    }
    // A sandboxed frame's own origin is opaque, so its script is allowed by address.
    definition.content_policy = ContentPolicy{
        "default-src 'self'; script-src 'self' brellwyn://app; style-src 'self' 'unsafe-inline'; img-src "
        "'self' "
        "data:"};
    definition.assets = std::make_shared<DemoAssets>();

    auto built = build_shell_app(std::move(builder), std::move(definition));
    if (!built) {
        (void)std::fputs(fmt::format("error while building the demo: {}\n", built.error().text()).c_str(),
                         stderr);
        return 101;
    }
    auto ran = run_shell_app(std::move(*built), [](PlatformApp&, const ShellRunEvent&) {});
    if (!ran) {
        (void)std::fputs(fmt::format("the demo failed: {}\n", ran.error().text()).c_str(), stderr);
        return 101;
    }
    return *ran;
}
