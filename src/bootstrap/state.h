#pragma once
// The installer's shared progress record, its phases and error kinds, and its JSON form.
//
// Thread ownership: the one BootstrapState of the process lives behind an AsyncRwLock. The run,
// its progress updates and retry_bootstrap write it; the watcher, get_bootstrap_state and
// require_kernel read it. Every change is one short critical section: take the write lock, change
// the named fields, release. No writer holds the lock across a request, a file operation or a sleep.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/runtime.h"

namespace brellwyn::bootstrap {

enum class BootstrapPhase {
    Idle,
    Checking,
    Manifest,
    DownloadingCore,
    VerifyingCore,
    UnpackingCore,
    Ready,
    Error,
};

enum class BootstrapErrorKind {
    Network,
    Signature,
    Hash,
    Disk,
    VersionMismatch,
};

// The JSON names ("downloading_core", "version_mismatch") and the log names ("DownloadingCore",
// "VersionMismatch") that the watcher prints.
[[nodiscard]] std::string_view phase_json_name(BootstrapPhase phase);
[[nodiscard]] std::string_view phase_log_name(BootstrapPhase phase);
[[nodiscard]] std::string_view error_kind_json_name(BootstrapErrorKind kind);
[[nodiscard]] std::string_view error_kind_log_name(BootstrapErrorKind kind);

struct BootstrapError {
    BootstrapErrorKind kind = BootstrapErrorKind::Network;
    std::string message;
    friend bool operator==(const BootstrapError&, const BootstrapError&) = default;
};

// The try under way and the maximum number of tries.
using BootstrapAttempt = std::pair<std::uint32_t, std::uint32_t>;
inline constexpr std::uint32_t k_max_attempts = 3;

struct BootstrapState {
    BootstrapPhase phase = BootstrapPhase::Idle;
    std::uint64_t bytes_downloaded = 0;
    std::optional<std::uint64_t> bytes_total;
    std::optional<BootstrapError> error;
    std::optional<BootstrapAttempt> attempt;
    friend bool operator==(const BootstrapState&, const BootstrapState&) = default;
};

using SharedBootstrapState = std::shared_ptr<core::AsyncRwLock<BootstrapState>>;

// A new shared record in its initial form (phase idle, nothing downloaded, no total, error or attempt).
[[nodiscard]] SharedBootstrapState make_shared_bootstrap_state();

// The compact JSON forms, keys in declaration order:
// {"phase":"idle","bytes_downloaded":0,"bytes_total":null,"error":null,"attempt":null}.
[[nodiscard]] std::string phase_json(BootstrapPhase phase);
[[nodiscard]] std::string error_kind_json(BootstrapErrorKind kind);
[[nodiscard]] std::string bootstrap_error_json(const BootstrapError& error);
[[nodiscard]] std::string bootstrap_state_json(const BootstrapState& state);

// Puts the record back into its initial form in one write (what retry_bootstrap does).
void reset_bootstrap_state(const SharedBootstrapState& state);

// One progress update: takes the write lock (waiting as long as it takes), sets bytes_total and
// bytes_downloaded and nothing else.
void update_download_progress(const SharedBootstrapState& state, std::optional<std::uint64_t> bytes_total,
                              std::uint64_t bytes_downloaded);

}  // namespace brellwyn::bootstrap
