#pragma once
// Finding the running kernel, or the one sentence that explains why there is none, and the
// encoding of query values in kernel routes.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bootstrap/state.h"
#include "core/shared_state.h"
#include "sidecar/sidecar_handle.h"

namespace brellwyn::commands {

// The user-facing sentence for each installer error kind ("signature" and "hash" share one).
[[nodiscard]] std::string_view bootstrap_error_hint(bootstrap::BootstrapErrorKind kind);

// The fixed explanations; the data directory is spelled as the platform's user texts spell it.
[[nodiscard]] const std::string& kernel_exited_text();
[[nodiscard]] const std::string& kernel_failed_no_detail_text();
[[nodiscard]] const std::string& kernel_not_running_text();
[[nodiscard]] std::string kernel_failed_text(const bootstrap::BootstrapError& error);

// The running kernel's handle, or the explanation. Waits for nothing but the map's own lock:
// the installer's record is only tried for reading.
[[nodiscard]] std::expected<std::shared_ptr<sidecar::SidecarHandle>, std::string> require_kernel(
    const core::SharedStateMap& map);

// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%" and two upper-case hex digits.
[[nodiscard]] std::string percent_encode_segment(std::string_view text);

}  // namespace brellwyn::commands
