#include "core/http_charset.h"

#include "core/text.h"

namespace brellwyn::core {

namespace {

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252 };

// The charset parameter of a media type, lower-cased, without quotes.
std::optional<std::string> charset_parameter(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        content_type.remove_prefix(pos + 1);
        pos = content_type.find(';');
        std::string_view param = trim_blanks_and_tabs(content_type.substr(0, pos));
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (ascii_lowercase(trim_blanks_and_tabs(param.substr(0, eq))) != "charset") continue;
        std::string_view value = trim_blanks_and_tabs(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return ascii_lowercase(value);
    }
    return std::nullopt;
}

std::optional<Charset> charset_from_label(std::string_view label) {
    // Labels as the WHATWG Encoding Standard groups them; the Latin-1 family decodes as windows-1252.
    static constexpr std::pair<std::string_view, Charset> k_labels[] = {
        {"utf-8", Charset::Utf8},
        {"utf8", Charset::Utf8},
        {"unicode-1-1-utf-8", Charset::Utf8},
        {"utf-16", Charset::Utf16Le},
        {"utf-16le", Charset::Utf16Le},
        {"unicode", Charset::Utf16Le},
        {"ucs-2", Charset::Utf16Le},
        {"utf-16be", Charset::Utf16Be},
        {"iso-8859-1", Charset::Windows1252},
        {"iso8859-1", Charset::Windows1252},
        {"iso_8859-1", Charset::Windows1252},
        {"latin1", Charset::Windows1252},
        {"l1", Charset::Windows1252},
        {"us-ascii", Charset::Windows1252},
        {"ascii", Charset::Windows1252},
        {"windows-1252", Charset::Windows1252},
        {"cp1252", Charset::Windows1252},
        {"cp819", Charset::Windows1252},
        {"ibm819", Charset::Windows1252},
        {"x-cp1252", Charset::Windows1252},
    };
    for (const auto& [name, charset] : k_labels) {
        if (name == label) return charset;
    }
    return std::nullopt;
}

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit_at = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        const char32_t unit = unit_at(i);
        i += 2;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                const char32_t low = unit_at(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            append_utf8(out, 0xFFFD);  // a high surrogate without its low half
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);  // a lone low surrogate
        } else {
            append_utf8(out, unit);
        }
    }
    if (i < bytes.size()) append_utf8(out, 0xFFFD);  // an odd byte at the end
    return out;
}

std::string decode_windows1252(std::string_view bytes) {
    // 0x80-0x9F differ from Latin-1; the five unassigned ones map to the C1 controls.
    static constexpr char16_t k_high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        append_utf8(out, b >= 0x80 && b <= 0x9F ? k_high[b - 0x80] : static_cast<char32_t>(b));
    }
    return out;
}

}  // namespace

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
    Charset charset = Charset::Utf8;
    if (content_type) {
        if (auto label = charset_parameter(*content_type))
            charset = charset_from_label(*label).value_or(Charset::Utf8);
    }
    switch (charset) {
        case Charset::Utf8:
            return utf8_lossy(bytes);
        case Charset::Utf16Le:
            return decode_utf16(bytes, true);
        case Charset::Utf16Be:
            return decode_utf16(bytes, false);
        case Charset::Windows1252:
            return decode_windows1252(bytes);
    }
    return utf8_lossy(bytes);
}

}  // namespace brellwyn::core
