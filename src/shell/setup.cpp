/*
 * Runs the start-up steps in an order where each needs the one before: the log lies in the data
 * directory, and both background tasks get that directory and the one shared bootstrap state. A
 * tray or data directory failure returns before either task starts. After that setup always
 * succeeds, because the starters return nothing.
 */
#include "shell/setup.h"

#include <system_error>

#include "core/build_settings.h"
#include "core/json.h"
#include "core/paths.h"
#include "platform/plugin_commands.h"
#include "shell/tray.h"
#include "sidecar/watcher.h"

namespace brellwyn::shell {

SetupServices default_setup_services() {
    SetupServices services;
    services.release_server = build::k_release_server;
    services.public_key = build::k_public_key;
    services.start_bootstrap = [](bootstrap::BootstrapInputs inputs) {
        (void)bootstrap::start_bootstrap_run(std::move(inputs));
    };
    services.start_watcher = [](core::SharedStateMap& map, const std::filesystem::path& data_dir,
                                bootstrap::SharedBootstrapState state, core::SharedLog log,
                                std::function<void(const sidecar::WizardState&)> published) {
        (void)sidecar::spawn_watcher_task(map, data_dir, std::move(state), std::move(log),
                                          std::move(published));
    };
    return services;
}

std::expected<void, std::string> setup(platform::PlatformApp& app, const SetupServices& services) {
    if (auto tray = build_tray(app); !tray) return std::unexpected(tray.error());

    auto located = core::locate_data_dir();
    if (!located) return std::unexpected(std::string("unknown path"));
    const std::filesystem::path data_dir = std::move(*located);

    std::error_code error;
    // A directory that already exists leaves the error clear, so later starts pass here too.
    std::filesystem::create_directories(data_dir, error);
    if (error) return std::unexpected(error.message());

    // SharedLog::open creates the logs folder (a failure is left to the open) and empties the file.
    const core::SharedLog log = core::SharedLog::open(data_dir / "logs" / "bootstrap.log");
    core::setup_log(log, "setup() entered");

    auto state = bootstrap::make_shared_bootstrap_state();
    // Goes on with the state the app hands back, so the tasks and any later lookup use the same
    // object.
    state = app.put_shared_state(state);

    std::string manifest_url = bootstrap::manifest_url_for(services.release_server);
    // Derived before the next statement moves the manifest address away.
    std::string signature_url = bootstrap::signature_url_for(manifest_url);

    // The state is copied here, not moved, because the watcher below needs it too.
    services.start_bootstrap(bootstrap::BootstrapInputs{state, data_dir, std::move(manifest_url),
                                                        std::move(signature_url), services.public_key});
    core::setup_log(log, "bootstrap task spawned");

    // The page learns the kernel's record the moment it is stored, instead of asking on a timer;
    // the app outlives the watcher.
    services.start_watcher(app.state(), data_dir, state, log, [&app](const sidecar::WizardState& record) {
        // The record goes through its own JSON writer and back through the parser to become the
        // payload value; if that text does not parse, no event is sent.
        auto payload = core::parse_json(sidecar::write_wizard_state(record));
        if (payload) platform::emit_shell_event(app, k_wizard_state_event, *payload);
    });
    return {};
}

}  // namespace brellwyn::shell
