#pragma once
// Shared pieces of the sidecar's functional tests: a private temporary folder, the dev-kernel
// installed where the watcher looks for the kernel, environment switches and file reading.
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

namespace brellwyn::sidecar::test {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "sidecar-it-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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

// Sets an environment variable for the life of the object. Each test runs in a process of its
// own under CTest, and the child started inside the scope inherits the value.
struct ScopedEnv {
    std::string name;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

// Waits until `done` holds, up to `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace brellwyn::sidecar::test
