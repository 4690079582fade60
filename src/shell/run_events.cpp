/*
 * Turns framework callbacks into shell actions: a stopping event ends the kernel through its
 * supervisor, and a second start raises the main window.
 */
#include "shell/run_events.h"

#include "shell/kernel_stop.h"
#include "shell/tray.h"
#include "sidecar/kernel_supervisor.h"

namespace brellwyn::shell {

// Does nothing while the shared state holds no supervisor.
void stop_kernel(platform::PlatformApp& app) {
    if (auto supervisor = app.find_shared_state<sidecar::KernelSupervisor>()) supervisor->stop_kernel();
}

void on_run_event(platform::PlatformApp& app, const platform::ShellRunEvent& event) {
    if (!event.is_stopping()) return;
    stop_kernel(app);
}

void on_second_instance(platform::PlatformApp& app, const std::vector<std::string>& /*args*/,
                        const std::string& /*cwd*/) {
    show_main_window(app);
}

}  // namespace brellwyn::shell
