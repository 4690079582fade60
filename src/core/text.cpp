#include "core/text.h"

#include <cstdint>
#include <optional>

namespace brellwyn::core {

namespace {

struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;  // bytes consumed; for an invalid sequence, the maximal subpart (at least 1)
    bool valid = false;
};

// Decodes one UTF-8 sequence at the start of `bytes` (not empty). An invalid sequence reports the
// length of its maximal subpart, the unit that the WHATWG decoder replaces by one U+FFFD.
Decoded decode_one(std::string_view bytes) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need = 0;
    char32_t code = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        code = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        code = b0 & 0x0F;
        if (b0 == 0xE0) lower = 0xA0;  // no overlong forms
        if (b0 == 0xED) upper = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        code = b0 & 0x07;
        if (b0 == 0xF0) lower = 0x90;  // no overlong forms
        if (b0 == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0, 1, false};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= bytes.size()) return {0, i, false};
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < lower || b > upper) return {0, i, false};
        lower = 0x80;
        upper = 0xBF;
        code = (code << 6) | (b & 0x3F);
    }
    return {code, need + 1, true};
}

// The white-space code point at the start of `text` and its length, if there is one there.
std::size_t white_space_length_at(std::string_view text) {
    const Decoded d = decode_one(text);
    return d.valid && is_unicode_white_space(d.code) ? d.length : 0;
}

// The length of a white-space code point that ends exactly at the end of `text`, or 0.
std::size_t white_space_length_before_end(std::string_view text) {
    // A code point is at most four bytes; look for its first byte.
    for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
        const std::string_view tail = text.substr(text.size() - len);
        const auto first = static_cast<unsigned char>(tail[0]);
        if ((first & 0xC0) == 0x80) continue;  // a continuation byte: look one further back
        const Decoded d = decode_one(tail);
        return d.valid && d.length == len && is_unicode_white_space(d.code) ? len : 0;
    }
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Decoded d = decode_one(bytes);
        if (!d.valid) return false;
        bytes.remove_prefix(d.length);
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Valid runs are copied whole; only an invalid sequence breaks one.
    std::size_t run = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const Decoded d = decode_one(bytes.substr(at));
        if (!d.valid) {
            out.append(bytes.substr(run, at - run));
            out.append("\xEF\xBF\xBD");
            run = at + d.length;
        }
        at += d.length;
    }
    out.append(bytes.substr(run));
    return out;
}

bool is_unicode_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    switch (c) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = white_space_length_at(text);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const std::size_t n = white_space_length_before_end(text);
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = white_space_length_at(text.substr(i));
        if (n > 0) {
            if (i > start) pieces.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            i += decode_one(text.substr(i)).length;
        }
    }
    if (i > start) pieces.push_back(text.substr(start, i - start));
    return pieces;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::string_view trim_blanks_and_tabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace brellwyn::core
