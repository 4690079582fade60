#pragma once
// Starts the dev-kernel as a real process through SidecarHandle::spawn, in a private folder.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "sidecar/sidecar_handle.h"
#include "support/files.h"

namespace brellwyn::commands::testing {

class DevKernelProcess {
public:
    DevKernelProcess() = default;
    ~DevKernelProcess() {
        if (m_process) m_process->terminate();
    }
    DevKernelProcess(const DevKernelProcess&) = delete;
    DevKernelProcess& operator=(const DevKernelProcess&) = delete;

    // The error text of a failed start, or empty.
    std::string start() {
#ifndef BRELLWYN_DEV_KERNEL
        return "the dev-kernel was not built";
#else
        auto started = sidecar::SidecarHandle::spawn(BRELLWYN_DEV_KERNEL, (m_dir / "brellwyn.db").string(),
                                                     log_path(), m_dir);
        if (!started) return started.error();
        m_handle = started->handle;
        m_process = started->process;
        return {};
#endif
    }
    [[nodiscard]] std::shared_ptr<sidecar::SidecarHandle> handle() const { return m_handle; }
    // Kills the kernel and waits for it, as the shell's supervisor does.
    void stop() const {
        if (m_process) m_process->terminate();
    }
    [[nodiscard]] std::filesystem::path log_path() const { return m_dir / "logs" / "sidecar.log"; }
    [[nodiscard]] std::string log_text() const { return test::read_file(log_path()); }
    // The kernel's standard error reaches the log on the shell's own reader thread, so a line
    // can land after the reply it belongs to: wait for it, within a bound.
    [[nodiscard]] std::string log_text_once_it_holds(const std::string& needle) const {
        std::string text;
        test::wait_until(
            [&] {
                text = log_text();
                return text.find(needle) != std::string::npos;
            },
            std::chrono::seconds(5));
        return text;
    }
    [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }

private:
    const test::TempDir m_temp{"brellwyn-commands"};
    const std::filesystem::path m_dir = m_temp.path();
    std::shared_ptr<sidecar::SidecarHandle> m_handle;
    std::shared_ptr<sidecar::KernelChild> m_process;
};

}  // namespace brellwyn::commands::testing
