#pragma once
// Starts the dev-kernel as a real process through SidecarHandle::spawn, in a private folder.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "sidecar/sidecar_handle.h"

namespace brellwyn::commands::testing {

class DevKernelProcess {
public:
    DevKernelProcess() {
        static std::atomic<int> counter{0};
        m_dir = std::filesystem::temp_directory_path() /
                ("brellwyn-commands-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_dir);
    }
    ~DevKernelProcess() {
        if (m_process) m_process->terminate();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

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
    [[nodiscard]] std::string log_text() const {
        std::ifstream in(log_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The kernel's standard error reaches the log on the shell's own reader thread, so a line
    // can land after the reply it belongs to: wait for it, within a bound.
    [[nodiscard]] std::string log_text_once_it_holds(const std::string& needle) const {
        std::string text = log_text();
        for (int i = 0; i < 500 && text.find(needle) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = log_text();
        }
        return text;
    }
    [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
    std::shared_ptr<sidecar::SidecarHandle> m_handle;
    std::shared_ptr<sidecar::KernelChild> m_process;
};

}  // namespace brellwyn::commands::testing
