#include "commands/setup_window_commands.h"

#include <fmt/format.h>

#include "bootstrap/run.h"
#include "core/text.h"
#include "sidecar/kernel_supervisor.h"

namespace brellwyn::commands {

CommandAnswer get_bootstrap_state(CommandContext& ctx) {
    const bootstrap::BootstrapState copy =
        ctx.bootstrap->read([](const bootstrap::BootstrapState& s) { return s; });
    return bootstrap::bootstrap_state_json(copy);
}

CommandAnswer retry_bootstrap(CommandContext& ctx) {
    // One run at a time: a second Retry while a run works on the part file and the record would
    // corrupt both, so it is answered as done without touching anything.
    auto ticket = bootstrap::try_begin_run(ctx.bootstrap);
    if (!ticket) return null_answer();
    bootstrap::reset_bootstrap_state(ctx.bootstrap);
    auto data_dir = ctx.app.app_data_dir();
    if (!data_dir) return std::unexpected(fmt::format("app_data_dir: {}", data_dir.error()));
    const ReleaseSettings release = ctx.app.release_settings();
    std::string manifest_url = bootstrap::manifest_url_for(release.release_server);
    std::string signature_url = bootstrap::signature_url_for(manifest_url);
    bootstrap::BootstrapOptions options;
    options.runtime = &ctx.app.runtime();
    bootstrap::spawn_bootstrap_run(
        std::move(*ticket),
        bootstrap::BootstrapInputs{ctx.bootstrap, std::move(*data_dir), std::move(manifest_url),
                                   std::move(signature_url), release.public_key},
        core::real_clock(), std::move(options));
    // The record was reset before this, so a restarted watcher follows the new run from idle.
    if (auto supervisor = ctx.app.state_map().find_shared_state<sidecar::KernelSupervisor>()) {
        (void)supervisor->restart_watcher_after_error();
    }
    return null_answer();
}

CommandAnswer open_bootstrap_logs(CommandContext& ctx) {
    auto data_dir = ctx.app.app_data_dir();
    if (!data_dir) return std::unexpected(fmt::format("app_data_dir: {}", data_dir.error()));
    const std::filesystem::path log = *data_dir / "logs" / "bootstrap.log";
    auto opened = ctx.app.system_open_path(core::utf8_lossy(log.string()));
    if (!opened) return std::unexpected(fmt::format("open: {}", opened.error()));
    return null_answer();
}

}  // namespace brellwyn::commands
