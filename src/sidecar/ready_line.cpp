#include "sidecar/ready_line.h"

#include <optional>

#include "core/text.h"
#include "sidecar/kernel_contract.h"

namespace brellwyn::sidecar {

namespace {

// "+"? digits, at most 65535; leading zeros allowed.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(value);
}

// The pieces after the marker, as views into `line`. Empty when the line is no READY line or not
// valid UTF-8 (the white-space rules need code points).
std::vector<std::string_view> ready_pieces(std::string_view line) {
    if (!is_ready_line(line) || !core::is_valid_utf8(line)) {
        return {};
    }
    return core::split_white_space(line.substr(k_ready_marker.size()));
}

constexpr std::string_view k_port_key = "port=";
constexpr std::string_view k_token_key = "token=";

}  // namespace

bool is_ready_line(std::string_view line) { return line.starts_with(k_ready_marker); }

std::expected<ReadyInfo, std::string> parse_ready_line(std::string_view line) {
    std::optional<std::uint16_t> port;
    std::optional<std::string_view> token;
    for (std::string_view piece : ready_pieces(line)) {
        if (piece.starts_with(k_port_key)) {
            port = parse_port(piece.substr(k_port_key.size()));
        } else if (piece.starts_with(k_token_key)) {
            token = piece.substr(k_token_key.size());
        }
    }
    if (!port || !token) {
        return std::unexpected("malformed READY line: " + mask_ready_line(line));
    }
    return ReadyInfo{*port, std::string(*token)};
}

std::string mask_ready_line(std::string_view line) {
    // The pieces need code points; a READY line that is not UTF-8 is masked in its repaired form,
    // so a token in it never shows either.
    if (is_ready_line(line) && !core::is_valid_utf8(line)) {
        return mask_ready_line(core::utf8_lossy(line));
    }
    std::string masked;
    std::size_t copied = 0;
    for (std::string_view piece : ready_pieces(line)) {
        if (!piece.starts_with(k_token_key)) {
            continue;
        }
        std::size_t value_at = static_cast<std::size_t>(piece.data() - line.data()) + k_token_key.size();
        masked.append(line.substr(copied, value_at - copied));
        masked.append(k_token_mask);
        copied = static_cast<std::size_t>(piece.data() - line.data()) + piece.size();
    }
    masked.append(line.substr(copied));
    return masked;
}

}  // namespace brellwyn::sidecar
