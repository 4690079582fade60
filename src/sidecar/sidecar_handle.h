#pragma once
// The running kernel as the rest of the shell sees it, and its start: the command line, the two
// output reader threads, the READY handshake, the sidecar log and the hand-off file.
//
// The handle reads the kernel and cannot stop it: the process goes to the caller of spawn alone
// (the KernelSupervisor in the shell), so whoever finds the handle in the SharedStateMap can send
// requests but never end the kernel's life.
//
// Thread ownership: a SidecarHandle is immutable after spawn except `alive` (written once by the
// standard-output reader, read by any command).
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/http.h"
#include "sidecar/kernel_child.h"
#include "sidecar/kernel_contract.h"

namespace brellwyn::sidecar {

struct SpawnOptions {
    // Called with the child right after it has started, before the READY wait. Returning false asks
    // spawn to give up: the child is terminated and spawn fails with "sidecar start cancelled".
    std::function<bool(const std::shared_ptr<KernelChild>&)> on_child_started;
    // Tests shorten the READY wait; the shell keeps the default.
    std::chrono::milliseconds ready_wait = k_ready_wait;
};

struct StartedKernel;

struct SidecarHandle {
    std::string base_url;  // "http://127.0.0.1:" and the port, no trailing slash
    std::string token;
    std::shared_ptr<core::HttpClient> client;  // 30 s per request, never a proxy
    std::shared_ptr<std::atomic<bool>> alive;

    // Starts `exe --db-path <db> --seed-demo`, logs into `log`, waits up to 15 s for READY and
    // writes auth.json into data_dir. Error texts: "failed to spawn sidecar: {}", "sidecar stdout
    // missing", "sidecar did not emit READY marker in 15s", "malformed READY line: {}" (token
    // masked), "http client build: {}". On every failure after the start the kernel is terminated
    // and reaped.
    [[nodiscard]] static std::expected<StartedKernel, std::string> spawn(
        const std::filesystem::path& exe, const std::string& db, const std::filesystem::path& log,
        const std::filesystem::path& data_dir, const SpawnOptions& options = {});

    [[nodiscard]] bool is_alive() const { return alive && alive->load(); }
};

// What a successful start hands its caller: the handle to publish, and the process, which the
// caller keeps as the one way to stop the kernel (KernelChild::terminate kills it and waits).
struct StartedKernel {
    std::shared_ptr<SidecarHandle> handle;
    std::shared_ptr<KernelChild> process;
};

}  // namespace brellwyn::sidecar
