/*
 * Parses a kernel READY line in parts and, in the same pass, produces its loggable text with token
 * values replaced by a mask. feed cuts each part into white space and pieces; piece_bytes
 * classifies and consumes a piece's bytes, and end_piece commits the outcome, so a piece may span
 * several parts. What feed and finish return is also gathered for the error text. The calls must
 * run feed, finish, result, because finish commits a piece that reaches the end of the line.
 * parse_ready_line and mask_ready_line drive the same parser over a whole line.
 */
#include "sidecar/ready_line.h"

#include <algorithm>

#include "core/text.h"
#include "sidecar/kernel_contract.h"

namespace brellwyn::sidecar {

namespace {

constexpr std::string_view k_port_key = "port=";
constexpr std::string_view k_token_key = "token=";

}  // namespace

bool is_ready_line(std::string_view line) { return line.starts_with(k_ready_marker); }

std::string ReadyLineParser::feed(std::string_view part) {
    std::string out;
    // The marker is passed through by length, not compared again; m_marker_left carries over when
    // a part ends inside it.
    const std::size_t marker = std::min(m_marker_left, part.size());
    out.append(part.substr(0, marker));
    part.remove_prefix(marker);
    m_marker_left -= marker;
    std::size_t pos = 0;
    for (std::string_view piece : core::split_white_space(part)) {
        const auto at = static_cast<std::size_t>(piece.data() - part.data());
        // White space before this piece ends one left open by the previous part; without a gap,
        // the bytes continue that piece. end_piece goes first so that held-back bytes come out
        // ahead of the space.
        if (at > pos) {
            end_piece(out);
            out.append(part.substr(pos, at - pos));
        }
        piece_bytes(piece, out);
        pos = at + piece.size();
    }
    if (pos < part.size()) {
        end_piece(out);
        out.append(part.substr(pos));
    }
    keep_for_error(out);
    return out;
}

std::string ReadyLineParser::finish() {
    std::string out;
    end_piece(out);
    keep_for_error(out);
    return out;
}

void ReadyLineParser::piece_bytes(std::string_view bytes, std::string& out) {
    if (!m_in_piece) {
        m_in_piece = true;
        m_kind = Piece::Undecided;
        m_head.clear();
    }
    // One byte at a time until a key is complete or ruled out: "to" stays undecided across parts,
    // "tox" turns Other and its three bytes come out together.
    while (m_kind == Piece::Undecided && !bytes.empty()) {
        m_head.push_back(bytes.front());
        bytes.remove_prefix(1);
        if (m_head == k_port_key) {
            m_kind = Piece::Port;
            m_port_value = 0;
            m_port_chars = 0;
            m_port_digits = 0;
            m_port_ok = true;
            out.append(m_head);
        } else if (m_head == k_token_key) {
            m_kind = Piece::Token;
            m_token_value.clear();
            m_token_too_long = false;
            out.append(m_head);
            // Written once, when the key completes, so the output shows neither the value's length
            // nor whether it is empty.
            out.append(k_token_mask);
        } else if (!k_port_key.starts_with(m_head) && !k_token_key.starts_with(m_head)) {
            m_kind = Piece::Other;
            out.append(m_head);
        }
    }
    switch (m_kind) {
        case Piece::Undecided:
            break;
        case Piece::Port:
            // "+"? digits, at most 65535; leading zeros allowed.
            for (char c : bytes) {
                if (c == '+' && m_port_chars == 0) {
                    // One sign, in front only.
                } else if (c >= '0' && c <= '9' && m_port_ok) {
                    m_port_value = m_port_value * 10 + static_cast<std::uint32_t>(c - '0');
                    ++m_port_digits;
                    // Checked after each digit, and a failed check stops the accumulation, so the
                    // value peaks at 655359 and cannot wrap.
                    if (m_port_value > 65535) m_port_ok = false;
                } else {
                    m_port_ok = false;
                }
                ++m_port_chars;
            }
            out.append(bytes);
            break;
        case Piece::Token: {
            // Cannot wrap: the append below keeps the stored value within the limit.
            const std::size_t room = k_max_token_size - m_token_value.size();
            if (bytes.size() > room) m_token_too_long = true;
            m_token_value.append(bytes.substr(0, room));
            break;
        }
        case Piece::Other:
            out.append(bytes);
            break;
    }
}

void ReadyLineParser::end_piece(std::string& out) {
    if (!m_in_piece) return;
    m_in_piece = false;
    switch (m_kind) {
        case Piece::Undecided:
            out.append(m_head);
            break;
        // "port=" and "port=+" have no digit and so give no port.
        case Piece::Port:
            // An invalid piece empties a port that an earlier one had set.
            m_port = m_port_ok && m_port_digits > 0 ? std::optional(static_cast<std::uint16_t>(m_port_value))
                                                    : std::nullopt;
            break;
        case Piece::Token:
            m_token = std::move(m_token_value);
            m_token_value.clear();
            // Overwritten by each token piece, so a later token that fits clears an earlier
            // overlong one.
            m_last_token_too_long = m_token_too_long;
            break;
        case Piece::Other:
            break;
    }
}

void ReadyLineParser::keep_for_error(std::string_view masked) {
    // After a cut nothing more is added, or later text would follow a gap.
    if (m_error_line_cut) return;
    const std::size_t room = k_max_error_line - m_error_line.size();
    if (masked.size() <= room) {
        m_error_line.append(masked);
        return;
    }
    // Cut between two UTF-8 characters.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80) --cut;
    m_error_line.append(masked.substr(0, cut));
    m_error_line_cut = true;
}

std::expected<ReadyInfo, std::string> ReadyLineParser::result() const {
    if (!m_port || !m_token || m_last_token_too_long) {
        return std::unexpected("malformed READY line: " + m_error_line + (m_error_line_cut ? "\u2026" : ""));
    }
    return ReadyInfo{*m_port, *m_token};
}

std::expected<ReadyInfo, std::string> parse_ready_line(std::string_view line) {
    // The pieces need code points: a line that is not UTF-8 has none.
    if (!is_ready_line(line) || !core::is_valid_utf8(line)) {
        return std::unexpected("malformed READY line: " + mask_ready_line(line));
    }
    ReadyLineParser parser;
    (void)parser.feed(line);
    (void)parser.finish();
    return parser.result();
}

std::string mask_ready_line(std::string_view line) {
    if (!is_ready_line(line)) return std::string(line);
    // A READY line that is not UTF-8 is masked in its repaired form, so a token in it never shows
    // either.
    if (!core::is_valid_utf8(line)) return mask_ready_line(core::utf8_lossy(line));
    ReadyLineParser parser;
    std::string masked = parser.feed(line);
    masked += parser.finish();
    return masked;
}

}  // namespace brellwyn::sidecar
