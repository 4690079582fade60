#pragma once
// Starts the dev-kernel as a real process through SidecarHandle::spawn, in a private folder.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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
        if (m_handle) m_handle->shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // The error text of a failed start, or empty.
    std::string start() {
#ifndef BRELLWYN_DEV_KERNEL
        return "the dev-kernel was not built";
#else
        auto handle = sidecar::SidecarHandle::spawn(BRELLWYN_DEV_KERNEL, (m_dir / "brellwyn.db").string(), log_path(),
                                                    m_dir);
        if (!handle) return handle.error();
        m_handle = *handle;
        return {};
#endif
    }
    [[nodiscard]] std::shared_ptr<sidecar::SidecarHandle> handle() const { return m_handle; }
    [[nodiscard]] std::filesystem::path log_path() const { return m_dir / "logs" / "sidecar.log"; }
    [[nodiscard]] std::string log_text() const {
        std::ifstream in(log_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
    std::shared_ptr<sidecar::SidecarHandle> m_handle;
};

}  // namespace brellwyn::commands::testing
