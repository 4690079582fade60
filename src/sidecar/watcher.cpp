/*
 * Packs the caller's state, log, directory and callback into one configuration, installs a
 * supervisor built on it in the shared map and starts its watcher.
 */
#include "sidecar/watcher.h"

namespace brellwyn::sidecar {

std::shared_ptr<KernelSupervisor> spawn_watcher_task(
    core::SharedStateMap& map, const std::filesystem::path& data_dir,
    bootstrap::SharedBootstrapState bootstrap_state, core::SharedLog setup_log,
    std::function<void(const WizardState&)> on_wizard_state_published) {
    WatcherConfig config;
    config.bootstrap_state = std::move(bootstrap_state);
    config.setup_log = std::move(setup_log);
    config.data_dir = data_dir;
    config.on_wizard_state_published = std::move(on_wizard_state_published);
    auto supervisor = install_kernel_supervisor(map, std::move(config));
    // Started only once installed; the caller gets the same supervisor that runs the watcher.
    supervisor->start_watcher();
    return supervisor;
}

}  // namespace brellwyn::sidecar
