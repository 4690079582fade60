#pragma once
// What the shell fixes of the kernel: where its executable lies, how it is started, its READY line,
// its authentication header and the deadlines the shell gives it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/system_names.h"

namespace brellwyn::sidecar {

// The first 22 bytes of the READY line on the kernel's standard output.
inline constexpr std::string_view k_ready_marker = "BRELLWYN_SIDECAR_READY";
// The header that carries the per-launch token on every kernel request.
inline constexpr std::string_view k_token_header = "X-Brellwyn-Token";
// What stands in the logs in place of every "token=" value.
inline constexpr std::string_view k_token_mask = "<redacted>";

inline constexpr std::chrono::seconds k_ready_wait{15};
// The start's failure when no READY line came within k_ready_wait; the text names that wait.
[[nodiscard]] inline std::string ready_timeout_text() {
    return "sidecar did not emit READY marker in " + std::to_string(k_ready_wait.count()) + "s";
}
inline constexpr std::chrono::seconds k_request_timeout{30};
inline constexpr std::chrono::milliseconds k_watcher_poll{500};
// The longest kernel reply body the shell reads; far above any card list or catalogue.
inline constexpr std::uint64_t k_max_reply_bytes = std::uint64_t{64} << 20;
// The most that all kernel replies being read at once hold together: four replies at the cap, and
// thousands of times what an honest kernel sends at once (a deck is tens of kilobytes).
inline constexpr std::uint64_t k_max_replies_bytes = std::uint64_t{256} << 20;
inline constexpr std::size_t k_line_buffer_size = 8192;
// Longer kernel output lines are logged in parts of this size.
inline constexpr std::size_t k_max_line_size = std::size_t{1024} * 1024;

// Relative to the data directory; the executable carries the platform's suffix.
inline constexpr std::string_view k_kernel_dir = "runtime/brellwyn-core";
inline constexpr std::string_view k_kernel_program = "brellwyn-sidecar";
inline constexpr std::string_view k_database_name = "brellwyn.db";
inline constexpr std::string_view k_auth_file_name = "auth.json";
inline constexpr std::string_view k_wizard_state_route = "ipc/wizard/state";

// "runtime/brellwyn-core/brellwyn-sidecar" (with ".exe" on Windows), forward slashes kept.
[[nodiscard]] inline std::string kernel_exe_relative_path() {
    std::string path(k_kernel_dir);
    path += '/';
    path += k_kernel_program;
    path += os::k_executable_suffix;
    return path;
}

// Log tags of logs/sidecar.log.
inline constexpr std::string_view k_tag_shell = "brellwyn";
inline constexpr std::string_view k_tag_stdout = "sidecar";
inline constexpr std::string_view k_tag_stderr = "sidecar/err";

}  // namespace brellwyn::sidecar
