#pragma once
// The setup hook: the tray, the data directory, the setup log, the shared bootstrap state, and the
// two tasks that bring the kernel up (the installer run, then the watcher). Waits for neither.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "bootstrap/run.h"
#include "bootstrap/state.h"
#include "core/log.h"
#include "core/shared_state.h"
#include "platform/platform_app.h"
#include "sidecar/wizard_state.h"

namespace brellwyn::shell {

// What setup starts and with which release settings. The defaults are the shell's own; tests
// replace the two starters to watch the order, and the end-to-end build names its own server.
struct SetupServices {
    std::string release_server;  // base address, no trailing slash
    std::string public_key;      // the trusted Minisign public key
    std::function<void(bootstrap::BootstrapInputs)> start_bootstrap;
    // The last argument tells the page of the stored wizard state; the watcher calls it.
    std::function<void(core::SharedStateMap&, const std::filesystem::path& data_dir,
                       bootstrap::SharedBootstrapState, core::SharedLog,
                       std::function<void(const sidecar::WizardState&)>)>
        start_watcher;
};

// The page event that carries the wizard state once the watcher has stored it.
inline constexpr std::string_view k_wizard_state_event = "wizard-state";

// The compiled-in release settings and the real installer and watcher.
[[nodiscard]] SetupServices default_setup_services();

// Main thread, once, when the loop is ready. The error text is what the framework reports.
[[nodiscard]] std::expected<void, std::string> setup(platform::PlatformApp& app,
                                                     const SetupServices& services);

}  // namespace brellwyn::shell
