#pragma once
// Shared pieces of the sidecar's functional tests: the dev-kernel installed where the watcher looks
// for the kernel, environment switches, and the common folder, file and wait helpers.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sidecar/kernel_contract.h"
#include "support/env.h"
#include "support/files.h"

namespace brellwyn::sidecar::test {

namespace fs = std::filesystem;

using brellwyn::test::read_file;
using brellwyn::test::ScopedEnv;
using brellwyn::test::TempDir;
using brellwyn::test::wait_until;

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Links the dev-kernel into data_dir as runtime/brellwyn-core/brellwyn-sidecar; returns its path.
inline fs::path install_dev_kernel(const fs::path& data_dir) {
    fs::path exe = data_dir / kernel_exe_relative_path();
    fs::create_directories(exe.parent_path());
    fs::create_symlink(BRELLWYN_DEV_KERNEL, exe);
    return exe;
}

}  // namespace brellwyn::sidecar::test
