#pragma once
// The watcher task: waits for the installer, starts the kernel once, fetches its wizard state and
// publishes the SidecarHandle and then the WizardState in the SharedStateMap. Its state and the
// kernel it starts belong to the KernelSupervisor (sidecar/kernel_supervisor.h).
#include <filesystem>
#include <functional>
#include <memory>

#include "bootstrap/state.h"
#include "core/log.h"
#include "core/shared_state.h"
#include "sidecar/kernel_supervisor.h"

namespace brellwyn::sidecar {

// As setup starts it: installs the supervisor in the map (see install_kernel_supervisor) and
// starts its watcher on the process-wide runtime. Never waits. `on_wizard_state_published` as in
// WatcherConfig.
std::shared_ptr<KernelSupervisor> spawn_watcher_task(
    core::SharedStateMap& map, const std::filesystem::path& data_dir,
    bootstrap::SharedBootstrapState bootstrap_state, core::SharedLog setup_log,
    std::function<void(const WizardState&)> on_wizard_state_published = {});

}  // namespace brellwyn::sidecar
