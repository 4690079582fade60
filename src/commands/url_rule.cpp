#include "commands/url_rule.h"

#include <array>
#include <cstdint>
#include <vector>

#include "commands/idna.h"
#include "core/build_settings.h"
#include "core/text.h"

namespace brellwyn::commands {

std::string_view url_parse_error_text(UrlParseError error) {
    switch (error) {
        case UrlParseError::NoScheme:
            return "not an absolute URL";
        case UrlParseError::HostMissing:
            return "host missing";
        case UrlParseError::InvalidIpv6:
            return "invalid IPv6 address";
        case UrlParseError::InvalidIpv4:
            return "invalid IPv4 address";
        case UrlParseError::InvalidDomain:
            return "invalid domain";
        case UrlParseError::IdnaRefused:
            return "domain refused by UTS 46 processing";
        case UrlParseError::InvalidPort:
            return "invalid port";
    }
    return "invalid URL";
}

namespace {
std::unexpected<UrlParseFailure> failure(UrlParseError kind, std::string detail = {}) {
    return std::unexpected(UrlParseFailure{kind, std::move(detail)});
}
}  // namespace

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
using core::ascii_lower;
using core::ascii_lowercase;
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

bool is_special_scheme(std::string_view s) {
    return s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss" || s == "file";
}

// Leading and trailing C0 controls and blanks go; tabs and line breaks go everywhere.
std::string preprocess(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        out.push_back(c);
    }
    return out;
}

// Decodes in one pass and copies a malformed escape as it stands. "%41" becomes "A", while "%2541"
// becomes "%41" and is not decoded again; the percent sign left over makes parse_special_host
// refuse the domain.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Applied after decoding and mapping, so a delimiter written as an escape, such as "%2F" for a
// slash, is refused instead of becoming part of the host.
bool is_forbidden_domain_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;  // C0 controls, blank, DELETE
    switch (c) {
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Returns at least one part, so callers may use back() unchecked: an empty text gives one empty
// part, and "a.b." gives "a", "b" and "". The parts are views into the caller's text and must not
// outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// The IPv4 number parser: decimal, "0x" hexadecimal or leading-zero octal; values saturate above
// 2^32 so that huge numbers still fail the range checks.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    // The cap stops overflow: from 2^40 the next step reaches at most 2^40 * 16 + 15, far below
    // 2^64. It also lies above 2^32, the largest limit in parse_ipv4, so a capped number still
    // fails there.
    constexpr std::uint64_t cap = std::uint64_t{1} << 40;
    for (const char c : part) {
        int digit = 0;
        if (radix == 16) {
            if (!is_ascii_hex(c)) return std::nullopt;
            digit = hex_value(c);
        } else {
            if (!is_ascii_digit(c) || c - '0' >= radix) return std::nullopt;
            digit = c - '0';
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > cap) value = cap;
    }
    return value;
}

// Looks at the last label only, ignoring one trailing dot. A label of digits counts even when
// parse_ipv4_number would refuse it, so "a.09" goes to parse_ipv4 and fails there instead of
// passing as a domain.
bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (const char c : last) digits = digits && is_ascii_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, UrlParseFailure> parse_ipv4(std::string_view domain) {
    std::vector<std::string_view> parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return failure(UrlParseError::InvalidIpv4);
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto n = parse_ipv4_number(part);
        if (!n) return failure(UrlParseError::InvalidIpv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return failure(UrlParseError::InvalidIpv4);
    }
    const std::size_t n = numbers.size();
    // The last number fills the bytes that the earlier ones leave: with n = 4 it must be below
    // 2^8, with n = 2 below 2^24 and with n = 1 below 2^32. The check on the parts keeps n within
    // 1 to 4.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - n));
    if (numbers.back() >= limit) return failure(UrlParseError::InvalidIpv4);
    std::uint64_t address = numbers.back();
    // Each earlier number takes one byte from the top: "127.1" gives 1 + (127 << 24), which is
    // written as 127.0.0.1.
    for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out.push_back('.');
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// Takes the text between the brackets and returns the address with brackets, in lower case.
// piece_index is the next 16-bit piece to fill, and compress remembers the piece after "::", or -1
// while none was seen; a second "::" is refused.
std::expected<std::string, UrlParseFailure> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
    };
    const auto fail = [] { return failure(UrlParseError::InvalidIpv6); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail();
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return fail();
        if (at(p) == ':') {
            if (compress != -1) return fail();
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail();
            // The digits just read as hexadecimal begin a dotted IPv4 tail, so the position goes
            // back to read them as decimal. The tail fills two pieces, hence piece_index may be at
            // most 6.
            p -= static_cast<std::size_t>(length);
            if (piece_index > 6) return fail();
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return fail();
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return fail();
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const int number = at(p) - '0';
                    // A 0 followed by another digit is refused, so "01" fails here, unlike in
                    // parse_ipv4, which reads it as octal.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return fail();
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return fail();
                    ++p;
                }
                // Two decimal numbers share one piece: 1 and 2 give 1 * 0x100 + 2 = 0x0102, and
                // piece_index moves on after the second and the fourth.
                address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(
                    address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return fail();
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return fail();
        } else if (at(p) != -1) {
            return fail();
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces after "::" to the end and leaves zeros in the gap. For "::1" the 1 sits
        // in piece 1, with compress 1 and piece_index 2, so swaps is 1 and the 1 goes to piece 7.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece_index)],
                      address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return fail();
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best_start = -1;
    int best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // Inside the address the previous piece has already written one colon, so one more
            // completes the "::"; at piece 0 both are needed.
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const unsigned v = address[static_cast<std::size_t>(i)];
        std::string hex;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (v >> shift) & 0xF;
            if (hex.empty() && d == 0 && shift != 0) continue;
            hex.push_back(digits[d]);
        }
        out += hex;
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// Labels that begin with "xn--" hold encoded Unicode, so parse_special_host sends such a domain
// through the UTS 46 mapping although it is plain ASCII.
bool has_alabel_prefix(std::string_view domain) {
    for (const std::string_view label : split_dots(domain)) {
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
    }
    return false;
}

// The host parser for a special scheme.
std::expected<std::string, UrlParseFailure> parse_special_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return failure(UrlParseError::InvalidIpv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Decoding comes first because the later steps must see the real bytes: "%6Cocalhost" is
    // localhost and has to compare as such. The UTF-8 check follows, since escapes can produce
    // arbitrary bytes.
    const std::string domain = percent_decode(input);
    if (!core::is_valid_utf8(domain)) return failure(UrlParseError::InvalidDomain);
    bool ascii = true;
    for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string ascii_domain;
    if (ascii && !has_alabel_prefix(domain)) {
        ascii_domain = ascii_lowercase(domain);
    } else {
        auto mapped = domain_to_ascii_uts46(domain);
        if (!mapped) return failure(UrlParseError::IdnaRefused, mapped.error().detail);
        ascii_domain = std::move(*mapped);
    }
    if (ascii_domain.empty()) return failure(UrlParseError::InvalidDomain);
    for (const char c : ascii_domain) {
        // Anything outside ASCII after UTS 46 is refused as well: the rule compares ASCII hosts only.
        if (static_cast<unsigned char>(c) >= 0x80 ||
            is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
            return failure(UrlParseError::InvalidDomain);
        }
    }
    // Runs on the mapped text, since UTS 46 turns full-width digits into ASCII ones. A number at
    // the end commits to IPv4: if parse_ipv4 fails, the host is not tried again as a domain.
    if (ends_in_a_number(ascii_domain)) return parse_ipv4(ascii_domain);
    return ascii_domain;
}

bool is_port_end(char c) { return c == '/' || c == '?' || c == '#' || c == '\\'; }

}  // namespace

// Returns the scheme in lower case and, for the special schemes other than file, the canonical
// host. User information, port, path and query are not returned, though a port that is not a
// number up to 65535 fails the parse.
std::expected<ParsedUrlHost, UrlParseFailure> parse_url_host(std::string_view text) {
    const std::string input = preprocess(text);
    std::size_t p = 0;
    if (input.empty() || !is_ascii_alpha(input[0])) return failure(UrlParseError::NoScheme);
    std::string scheme;
    while (p < input.size() && input[p] != ':') {
        const char c = input[p];
        if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
            return failure(UrlParseError::NoScheme);
        }
        scheme.push_back(ascii_lower(c));
        ++p;
    }
    if (p == input.size()) return failure(UrlParseError::NoScheme);
    ++p;  // the colon
    ParsedUrlHost result{scheme, std::nullopt};
    if (!is_special_scheme(scheme) || scheme == "file") return result;

    // Special authority: any run of slashes and backslashes, then the authority up to the first
    // slash, backslash, question mark or number sign; user information ends at its last "@".
    while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;
    std::size_t end = p;
    while (end < input.size() && !is_port_end(input[end])) ++end;
    std::string_view authority = std::string_view(input).substr(p, end - p);
    // Searching from the end matters: in "a@b@c" the host is "c", and stopping at the first sign
    // would leave "b@c".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
        if (authority.empty()) return failure(UrlParseError::HostMissing);
    }
    // Host state: a colon outside square brackets starts the port.
    std::size_t colon = std::string_view::npos;
    bool inside_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        const char c = authority[i];
        if (c == ':' && !inside_brackets) {
            colon = i;
            break;
        }
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
    }
    const std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty()) return failure(UrlParseError::HostMissing);
    auto host = parse_special_host(host_text);
    if (!host) return std::unexpected(host.error());
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        // The range is checked after each digit, so value cannot overflow however long the port
        // is. An empty port, as in "host:", passes.
        std::uint32_t value = 0;
        for (const char c : port) {
            if (!is_ascii_digit(c)) return failure(UrlParseError::InvalidPort);
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) return failure(UrlParseError::InvalidPort);
        }
    }
    result.host = std::move(*host);
    return result;
}

// The scheme must already be lower case, as parse_url_host returns it; the host is lowered here.
// Plain http passes only for the two exact loopback names, while https also admits the configured
// hosts and names below localhost, so "a.localhost" needs https.
bool url_rule_admits(std::string_view scheme, std::string_view host,
                     std::span<const std::string> oauth_hosts) {
    const std::string lowered = ascii_lowercase(host);
    const bool loopback = lowered == "localhost" || lowered == "127.0.0.1";
    if (scheme == "http") {
        if (!loopback) return false;
    } else if (scheme != "https") {
        return false;
    }
    const auto matches = [&](std::string_view entry) {
        if (lowered == entry) return true;
        // The byte before the suffix must be a dot. With the entry "site.test" of 9 characters,
        // "a.site.test" has 11, and index 11 - 9 - 1 = 1 is the dot; in "mysite.test" that index
        // holds "y", so it does not match.
        return lowered.size() > entry.size() && lowered.ends_with(entry) &&
               lowered[lowered.size() - entry.size() - 1] == '.';
    };
    for (const std::string& entry : oauth_hosts) {
        // An empty entry would match each host that ends in a dot, so it is skipped.
        if (!entry.empty() && matches(entry)) return true;
    }
    return matches("localhost") || matches("127.0.0.1");
}

// Splits the build setting at semicolons once, on first use; the list is static and unchanged
// afterwards, so the returned span stays valid. Entries are lowered because url_rule_admits
// compares them with a lowered host, but blanks around them are kept.
std::span<const std::string> configured_oauth_hosts() {
    static const std::vector<std::string> hosts = [] {
        std::vector<std::string> out;
        const std::string_view all = build::k_oauth_hosts;
        std::size_t start = 0;
        while (start <= all.size()) {
            std::size_t semi = all.find(';', start);
            if (semi == std::string_view::npos) semi = all.size();
            if (semi > start) out.push_back(ascii_lowercase(all.substr(start, semi - start)));
            start = semi + 1;
        }
        return out;
    }();
    return hosts;
}

// Answers false for a failed parse as well as a refused host; parse_url_host tells the two apart.
bool is_safe_url(std::string_view url) {
    const auto parsed = parse_url_host(url);
    if (!parsed) return false;
    const auto& host = parsed->host;
    if (!host) return false;
    return url_rule_admits(parsed->scheme, *host, configured_oauth_hosts());
}

}  // namespace brellwyn::commands
