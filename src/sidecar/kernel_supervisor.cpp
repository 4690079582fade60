#include "sidecar/kernel_supervisor.h"

#include <fmt/format.h>

#include <utility>

#include "core/text.h"
#include "sidecar/kernel_client.h"
#include "sidecar/wizard_state.h"

namespace brellwyn::sidecar {

KernelSupervisor::KernelSupervisor(WatcherConfig config) : m_config(std::move(config)) {}

std::shared_ptr<KernelSupervisor> install_kernel_supervisor(core::SharedStateMap& map, WatcherConfig config) {
    config.state_map = &map;
    return map.put_shared_state(std::make_shared<KernelSupervisor>(std::move(config)));
}

bool KernelSupervisor::start_watcher() {
    {
        std::lock_guard lock(m_mutex);
        if (m_state != WatcherState::NotStarted || m_stopping) {
            return false;
        }
        m_state = WatcherState::Polling;
    }
    m_config.runtime->spawn_task([self = shared_from_this()] { self->run_watcher(); });
    return true;
}

RestartResult KernelSupervisor::restart_watcher_after_error() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return RestartResult::Stopping;
        }
        if (m_reporting_error) {
            // The watcher is on its way to the end; it starts the next one when it gets there.
            if (m_restart_pending) {
                return RestartResult::NotAfterInstallerError;
            }
            m_restart_pending = true;
            return RestartResult::Restarted;
        }
        if (m_state != WatcherState::EndedAtInstallerError) {
            return RestartResult::NotAfterInstallerError;
        }
        m_state = WatcherState::Polling;
    }
    m_config.runtime->spawn_task([self = shared_from_this()] { self->run_watcher(); });
    return RestartResult::Restarted;
}

void KernelSupervisor::stop_kernel() {
    std::shared_ptr<KernelChild> child;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_state = WatcherState::Stopped;
        child = m_child;
    }
    // Outside the lock: the kill waits for the kernel to end.
    if (child) {
        child->terminate();
    }
}

WatcherState KernelSupervisor::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool KernelSupervisor::holds_kernel() const {
    std::lock_guard lock(m_mutex);
    return m_child && m_child->has_child();
}

bool KernelSupervisor::set_state_unless_stopped(WatcherState next) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return false;
    }
    m_state = next;
    return true;
}

bool KernelSupervisor::register_child(const std::shared_ptr<KernelChild>& child) {
    std::lock_guard lock(m_mutex);
    // At most one kernel per process, and none once the process is stopping.
    if (m_stopping || m_child) {
        return false;
    }
    m_child = child;
    return true;
}

void KernelSupervisor::run_watcher() {
    const core::SharedLog& log = m_config.setup_log;
    core::setup_log(log, "spawn watcher task started");
    std::optional<bootstrap::BootstrapPhase> logged;
    for (;;) {
        bootstrap::BootstrapPhase phase;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            // The installer's writers never wait for this mutex, so holding it across the short
            // read cannot deadlock.
            phase =
                m_config.bootstrap_state->read([](const bootstrap::BootstrapState& s) { return s.phase; });
            m_reporting_error = phase == bootstrap::BootstrapPhase::Error;
        }
        if (!logged || *logged != phase) {
            core::setup_log(log, fmt::format("bootstrap phase = {}", bootstrap::phase_log_name(phase)));
            logged = phase;
        }
        if (phase == bootstrap::BootstrapPhase::Ready) {
            start_kernel();
            return;
        }
        if (phase == bootstrap::BootstrapPhase::Error) {
            report_installer_error();
            return;
        }
        // The sleep ends early when the installer gets to its end, so a ready pack starts its
        // kernel at once rather than at the next poll.
        m_config.clock->sleep_waiting(k_watcher_poll, [this](std::chrono::milliseconds duration) {
            (void)m_config.bootstrap_state->wait_for_value(duration, [](const bootstrap::BootstrapState& s) {
                return s.phase == bootstrap::BootstrapPhase::Ready ||
                       s.phase == bootstrap::BootstrapPhase::Error;
            });
        });
    }
}

void KernelSupervisor::report_installer_error() {
    auto [error, attempt] = m_config.bootstrap_state->read(
        [](const bootstrap::BootstrapState& s) { return std::make_pair(s.error, s.attempt); });
    if (m_config.on_installer_error_read) {
        m_config.on_installer_error_read();
    }
    std::string after =
        attempt ? fmt::format(" (after {}/{} attempts)", attempt->first, attempt->second) : "";
    std::string detail =
        error ? fmt::format("kind={} message={}", bootstrap::error_kind_log_name(error->kind), error->message)
              : std::string("no error detail recorded");
    core::setup_log(m_config.setup_log,
                    fmt::format("bootstrap reached Error phase{}; {}; sidecar will not be spawned "
                                "(BootstrapWindow shows the error)",
                                after, detail));
    bool again = false;
    {
        std::lock_guard lock(m_mutex);
        m_reporting_error = false;
        if (m_stopping) {
            return;
        }
        // A retry that came during the report follows its own run from the start (the state
        // stays Polling); otherwise the watcher has ended here.
        again = std::exchange(m_restart_pending, false);
        if (!again) {
            m_state = WatcherState::EndedAtInstallerError;
        }
    }
    if (again) {
        m_config.runtime->spawn_task([self = shared_from_this()] { self->run_watcher(); });
    }
}

void KernelSupervisor::start_kernel() {
    const core::SharedLog& log = m_config.setup_log;
    if (!set_state_unless_stopped(WatcherState::StartingKernel)) {
        return;
    }
    const std::filesystem::path db = m_config.data_dir / k_database_name;
    const std::filesystem::path exe = m_config.data_dir / kernel_exe_relative_path();
    const std::filesystem::path sidecar_log = m_config.data_dir / "logs" / "sidecar.log";
    core::setup_log(log, fmt::format("calling SidecarHandle::spawn (exe={})", exe.string()));

    SpawnOptions options;
    options.ready_wait = m_config.ready_wait;
    options.on_child_started = [this](const std::shared_ptr<KernelChild>& child) {
        return register_child(child);
    };
    auto started =
        SidecarHandle::spawn(exe, core::utf8_lossy(db.string()), sidecar_log, m_config.data_dir, options);
    if (!started) {
        core::setup_log(log, fmt::format("sidecar failed to start: {}", started.error()));
        publish_wizard_state(default_wizard_state());
        set_state_unless_stopped(WatcherState::KernelFailed);
        return;
    }
    // The process was registered before the READY wait; only the read-only handle is published.
    std::shared_ptr<SidecarHandle> handle = std::move(started->handle);
    core::setup_log(log, fmt::format("sidecar ready at {}", handle->base_url));
    auto wizard = kernel_get<WizardState>(*handle, k_wizard_state_route);
    if (!wizard) {
        core::write_stderr(fmt::format("[brellwyn] wizard-state fetch failed: {}\n", wizard.error()));
    }
    // The handle first, then the wizard state: a command that sees the wizard state finds the kernel.
    m_config.state_map->put_shared_state(handle);
    publish_wizard_state(wizard ? std::move(*wizard) : default_wizard_state());
    set_state_unless_stopped(WatcherState::KernelStarted);
}

void KernelSupervisor::publish_wizard_state(WizardState record) {
    const auto stored =
        m_config.state_map->put_shared_state(std::make_shared<WizardState>(std::move(record)));
    if (m_config.on_wizard_state_published) m_config.on_wizard_state_published(*stored);
}

}  // namespace brellwyn::sidecar
