#pragma once
// The kernel's READY line: "BRELLWYN_SIDECAR_READY" followed by pieces split at Unicode white space,
// of which "port=" and "token=" count (the last of each wins).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brellwyn::sidecar {

struct ReadyInfo {
    std::uint16_t port = 0;
    std::string token;  // may be empty
    friend bool operator==(const ReadyInfo&, const ReadyInfo&) = default;
};

// True for a line of at least 22 bytes that begins with the marker.
[[nodiscard]] bool is_ready_line(std::string_view line);

// The port and the token. The error is the whole text "malformed READY line: {line}", the line with
// every token value masked.
[[nodiscard]] std::expected<ReadyInfo, std::string> parse_ready_line(std::string_view line);

// The line with the value of every "token=" piece replaced by the mask; other bytes unchanged.
// Only READY lines are masked, so a line that is not one comes back as it is.
[[nodiscard]] std::string mask_ready_line(std::string_view line);

}  // namespace brellwyn::sidecar
