#pragma once
// The one owner of the kernel's lifetime in the process: the watcher's state, the kernel being
// started, the published handle and its stop. At most one kernel runs per process.
//
// Where it lives: the setup step creates it through spawn_watcher_task() (sidecar/watcher.h), which
// puts it into the SharedStateMap with install_kernel_supervisor(); everyone else finds it there:
//   setup:            spawn_watcher_task(map, data_dir, bootstrap_state, setup_log);
//   retry_bootstrap:  map.find_shared_state<KernelSupervisor>()->restart_watcher_after_error();
//   on_run_event, tray quit:  map.find_shared_state<KernelSupervisor>()->stop_kernel();
// Commands find the SidecarHandle and the WizardState in the map once the watcher has published them;
// the handle carries no process, so the supervisor is the only way to stop the kernel.
//
// Thread ownership: every method may be called from any thread. One mutex guards the state and the
// registered child; it is never held across a kernel start, a request, a sleep, a log write or a
// kill. The watcher holds it while it copies the installer's phase, so that a restart is ordered
// with that read: a restart that comes after the watcher has seen the error takes effect once the
// error has been reported. The watcher itself runs on an AsyncRuntime worker.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "bootstrap/state.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/shared_state.h"
#include "sidecar/kernel_child.h"
#include "sidecar/sidecar_handle.h"
#include "sidecar/wizard_state.h"

namespace brellwyn::sidecar {

struct WatcherConfig {
    core::SharedStateMap* state_map = nullptr;  // lives for the process
    bootstrap::SharedBootstrapState bootstrap_state;
    core::SharedLog setup_log;
    std::filesystem::path data_dir;
    core::Clock* clock = &core::real_clock();
    core::AsyncRuntime* runtime = &core::AsyncRuntime::global();
    // Tests shorten the READY wait; the shell keeps the default.
    std::chrono::milliseconds ready_wait = k_ready_wait;
    // Called once the watcher has read the installer's error and before it reports it; tests land
    // a retry there. Empty in the shell.
    std::function<void()> on_installer_error_read;
    // Called on the watcher's thread once the wizard state is stored, with the stored record; the
    // shell tells the page of it.
    std::function<void(const WizardState&)> on_wizard_state_published;
};

enum class WatcherState {
    NotStarted,
    Polling,
    EndedAtInstallerError,
    StartingKernel,
    KernelStarted,  // the handle and the wizard state are published
    KernelFailed,   // the start failed; the default wizard state is published
    Stopped,        // stop_kernel() was called; nothing starts any more
};

enum class RestartResult { Restarted, NotAfterInstallerError, Stopping };

class KernelSupervisor : public std::enable_shared_from_this<KernelSupervisor> {
public:
    explicit KernelSupervisor(WatcherConfig config);

    // Starts the watcher as a task, once: a second call does nothing and returns false.
    bool start_watcher();
    // Starts the watcher again, only when it ended at the installer's error (or is reporting it:
    // the new watcher then starts after the report); keeps the setup log.
    RestartResult restart_watcher_after_error();
    // Stops whatever kernel exists (published or still waiting for READY), waits for it to end and
    // marks the process as stopping, so that no kernel starts afterwards.
    void stop_kernel();

    [[nodiscard]] WatcherState state() const;
    // Whether a kernel process is held: started, and neither stopped nor reaped after its own end.
    [[nodiscard]] bool holds_kernel() const;
    // The task body: polls, starts the kernel once, publishes. Runs on the calling thread.
    void run_watcher();

private:
    // Steps of run_watcher.
    void report_installer_error();
    void start_kernel();
    bool register_child(const std::shared_ptr<KernelChild>& child);
    // Moves to `next` unless stop_kernel() came first; false then.
    bool set_state_unless_stopped(WatcherState next);
    // Stores the snapshot (after the handle, when there is one) and tells the shell of it.
    void publish_wizard_state(WizardState record);

    const WatcherConfig m_config;
    mutable std::mutex m_mutex;
    WatcherState m_state = WatcherState::NotStarted;
    bool m_stopping = false;
    bool m_reporting_error = false;  // the watcher has seen the installer's error and not yet ended
    bool m_restart_pending = false;  // a restart came while it was reporting
    std::shared_ptr<KernelChild> m_child;
};

// Creates the supervisor and puts it into the map (the first one stored stays); returns the stored one.
std::shared_ptr<KernelSupervisor> install_kernel_supervisor(core::SharedStateMap& map, WatcherConfig config);

}  // namespace brellwyn::sidecar
