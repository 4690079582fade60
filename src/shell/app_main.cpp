/*
 * Takes the process from an empty builder to a running application and decides its exit status.
 * The builder collects plugins, the command handler and the setup hook; the context then supplies
 * the access list for the plugin commands and, after that, the application definition. Values are
 * handed on by move, so the order of the steps matters: each one is read before the step that
 * takes it away. Failures are written to standard error and end with 101.
 */
#include "shell/app_main.h"

#include <fmt/format.h>

#include <utility>

#include "core/log.h"
#include "platform/page_scripts.h"
#include "platform/plugin_commands.h"
#include "platform/plugins.h"
#include "platform/shell_app.h"
#include "shell/app_context.h"
#include "shell/asset_table.h"
#include "shell/command_bridge.h"
#include "shell/context_thread.h"
#include "shell/process_exit.h"
#include "shell/run_events.h"

namespace brellwyn::shell {

void run_brellwyn(SetupServices services, BenchHooks bench) {
    platform::ShellAppBuilder builder;
    builder.add_plugin(platform::SystemOpenPlugin{});
    builder.add_plugin(
        platform::UrlOpenerPlugin{platform::UrlOpenerPlugin::Options{.link_click_script = true}});
    builder.add_plugin(platform::FileDialogPlugin{});
    builder.add_plugin(platform::GlobalShortcutPlugin{{}, nullptr});
    builder.add_plugin(platform::NotificationPlugin{});
    builder.add_plugin(platform::SecretVaultPlugin{vault_key_function()});
    builder.add_plugin(platform::AutoStartPlugin{platform::AutoStartPlugin::LauncherKind::LaunchAgent, {}});
    builder.add_plugin(platform::SingleInstancePlugin{on_second_instance});

    // Reads the server and the key from services, so it has to come before the setup hook below
    // takes services by move.
    platform::CommandHandler handler =
        page_command_handler(commands::ReleaseSettings{services.release_server, services.public_key});
    // The wrapper reports the name first and then returns the inner handler's own result, so a
    // watched call is answered as an unwatched one is.
    if (bench.on_page_call) {
        handler = [handler = std::move(handler), seen = std::move(bench.on_page_call)](
                      platform::PlatformApp& app, platform::PageCall& call) {
            seen(call.name);
            return handler(app, call);
        };
    }
    builder.set_command_handler(std::move(handler));
    builder.set_setup_hook(
        [services = std::move(services)](platform::PlatformApp& app) { return setup(app, services); });

    std::unique_ptr<platform::AssetTable> assets = make_asset_table();

    std::optional<AppContext> context;
    std::string context_error;
    // The lambda fills context and context_error by reference and the code below reads them
    // without a lock, which relies on run_on_own_thread waiting for the thread to end.
    auto ran = run_on_own_thread("brellwyn-context", k_context_stack_size, [&] {
        auto made = make_app_context(std::move(assets));
        if (made) {
            context.emplace(std::move(*made));
        } else {
            context_error = made.error();
        }
    });
    // Only a thread that could not start is reported here; another failed run falls through to the
    // next check.
    if (!ran && ran.error().kind == ThreadRunError::CannotStart) {
        core::write_stderr(fmt::format("unable to create thread with 8MiB stack: {}\n", ran.error().detail));
        exit_process(101);
    }
    if (!ran || !context) {
        // If the thread ran, make_app_context gave the error kept in context_error; otherwise the
        // run's own failure has the detail. Past this block context holds a value, which the
        // dereferences below need.
        const std::string detail = ran ? context_error : ran.error().detail;
        core::write_stderr(fmt::format("failed to create the generated application context: {}\n", detail));
        exit_process(101);
    }

    // The page's "plugin:" calls pass the resolved grant before any plugin command runs.
    platform::install_plugin_commands(
        builder, std::make_shared<const platform::CommandAccessList>(std::move(context->access_list)),
        platform::PluginAppInfo{
            context->config.product_name, context->config.version, context->config.identifier, {}});
    if (!bench.page_script.empty()) {
        // Asked once per plugin in order: the first plugin's script carries it.
        builder.set_plugin_page_scripts(
            [script = std::move(bench.page_script)](const platform::Plugin& plugin) {
                std::string text = platform::plugin_page_script(plugin);
                if (dynamic_cast<const platform::SystemOpenPlugin*>(&plugin) != nullptr) text += script;
                return text;
            });
    }

    // The access list has already been moved out of the context, so app_definition must not depend
    // on it.
    auto built = platform::build_shell_app(std::move(builder), app_definition(*context));
    context.reset();
    if (!built) {
        // The second start has handed over to the running instance: a normal end.
        if (built.error().kind == platform::PlatformErrorKind::SecondaryInstance) exit_process(0);
        core::write_stderr(fmt::format("error while building Brellwyn: {}\n", built.error().text()));
        exit_process(101);
    }

    auto ran_app = platform::run_shell_app(std::move(*built), on_run_event);
    if (!ran_app) {
        if (ran_app.error().kind == platform::PlatformErrorKind::SetupHook) {
            core::write_stderr(fmt::format("Failed to setup app: error encountered during setup hook: {}\n",
                                           ran_app.error().detail));
        } else {
            core::write_stderr(fmt::format("error while running Brellwyn: {}\n", ran_app.error().text()));
        }
        exit_process(101);
    }
    // A normal run ends with the status that the application returned.
    exit_process(*ran_app);
}

}  // namespace brellwyn::shell
