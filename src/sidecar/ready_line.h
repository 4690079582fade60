#pragma once
// The kernel's READY line: "BRELLWYN_SIDECAR_READY" followed by pieces split at Unicode white space,
// of which "port=" and "token=" count (the last of each wins).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sidecar/kernel_contract.h"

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

// Reads one READY line in the parts that the line reader hands out, so that a line of any length is
// parsed as one line while only what the parse needs is kept: the port so far, the last token (at
// most `k_max_token_size` bytes; a longer one makes the line malformed) and the start of the masked
// line for the error text. Each part must consist of whole UTF-8 characters; the first must begin
// with the marker.
class ReadyLineParser {
public:
    static constexpr std::size_t k_max_token_size = std::size_t{1024} * 1024;
    // The error text carries at most this many bytes of the masked line, then an ellipsis.
    static constexpr std::size_t k_max_error_line = std::size_t{1024} * 1024;

    // Takes the next part; returns its masked form, to be logged in place of it. The first bytes of
    // a piece that could still become "token=" are held back until they decide.
    [[nodiscard]] std::string feed(std::string_view part);
    // The end of the line: the masked bytes still held back.
    [[nodiscard]] std::string finish();
    // After finish: the port and the token, or "malformed READY line: {masked line}".
    [[nodiscard]] std::expected<ReadyInfo, std::string> result() const;

private:
    enum class Piece { Undecided, Port, Token, Other };
    void piece_bytes(std::string_view bytes, std::string& out);
    void end_piece(std::string& out);
    void keep_for_error(std::string_view masked);

    std::size_t m_marker_left = k_ready_marker.size();
    bool m_in_piece = false;
    Piece m_kind = Piece::Undecided;
    std::string m_head;  // the undecided start of the current piece, at most 6 bytes
    // The current "port=" piece.
    std::uint32_t m_port_value = 0;
    std::size_t m_port_chars = 0;
    std::size_t m_port_digits = 0;
    bool m_port_ok = true;
    // The current "token=" piece.
    std::string m_token_value;
    bool m_token_too_long = false;
    // What the pieces so far decided.
    std::optional<std::uint16_t> m_port;
    std::optional<std::string> m_token;
    bool m_last_token_too_long = false;
    std::string m_error_line;
    bool m_error_line_cut = false;
};

// The line with the value of every "token=" piece replaced by the mask; other bytes unchanged.
// Only READY lines are masked, so a line that is not one comes back as it is.
[[nodiscard]] std::string mask_ready_line(std::string_view line);

}  // namespace brellwyn::sidecar
