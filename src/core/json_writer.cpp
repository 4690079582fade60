// The writers, string escaping and the descriptions of values in the reader's messages.
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/json_record_impl.h"

namespace brellwyn::core {

namespace {

constexpr char k_hex[] = "0123456789abcdef";

// The shortest digits that read back as the same double, and the decimal exponent of the first.
struct ShortestDigits {
    std::string digits;  // without sign or point, no leading zero
    int exponent = 0;    // value = 0.d1d2d3... * 10^(exponent + 1)
    bool negative = false;
};

// Takes the digits and exponent out of the scientific form that to_chars gives: 1234.5 becomes
// "1.2345e+03", so digits is "12345" and exponent is 3. Zero gives digits "0" and exponent 0. The
// value must be finite, since the text for infinity or NaN has letters that would land in digits.
ShortestDigits shortest_digits(double value) {
    char buf[64];
    // The shortest scientific form of a double has at most 24 characters, so the buffer has room
    // to spare.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, ec == std::errc() ? static_cast<std::size_t>(ptr - buf) : 0);
    ShortestDigits out;
    if (!text.empty() && text.front() == '-') {
        out.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.') out.digits += c;
    }
    if (e != std::string_view::npos) {
        std::string_view exp = text.substr(e + 1);
        bool neg = false;
        // from_chars rejects a leading plus sign, so the sign is taken off first and applied at
        // the end: "+03" gives 3 and "-07" gives -7.
        if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
            neg = exp.front() == '-';
            exp.remove_prefix(1);
        }
        int n = 0;
        std::from_chars(exp.data(), exp.data() + exp.size(), n);
        out.exponent = neg ? -n : n;
    }
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    return out;
}

// Spreads arrays and objects over several lines, two spaces per level, by calling itself for the
// items with depth + 1. The caller has already placed the indentation or the key before the value,
// so only the inner lines and the closing bracket are indented here; that bracket lines up with
// depth.
void append_pretty(std::string& out, const JsonValue& value, std::size_t depth) {
    auto indent = [&](std::size_t level) { out.append(level * 2, ' '); };
    switch (value.kind()) {
        case JsonValue::Kind::Array: {
            const JsonArray& items = value.as_array();
            // An empty array stays "[]" on one line; without this case it would become brackets
            // around a blank line.
            if (items.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i > 0) out += ",\n";
                indent(depth + 1);
                append_pretty(out, items[i], depth + 1);
            }
            out += '\n';
            indent(depth);
            out += ']';
            return;
        }
        case JsonValue::Kind::Object: {
            const JsonObject& members = value.as_object();
            if (members.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            bool first = true;
            for (const auto& [key, item] : members) {
                if (!first) out += ",\n";
                first = false;
                indent(depth + 1);
                append_json_quoted(out, key);
                out += ": ";
                append_pretty(out, item, depth + 1);
            }
            out += '\n';
            indent(depth);
            out += '}';
            return;
        }
        case JsonValue::Kind::Null:
        case JsonValue::Kind::Bool:
        case JsonValue::Kind::Number:
        case JsonValue::Kind::String:
            append_json(out, value);
            return;
    }
}

// An integer gets no point, while a finite double has a point or an exponent, so 1 and 1.0 stay
// distinct in the output as "1" and "1.0".
void append_number(std::string& out, const JsonNumber& number) {
    if (auto* u = std::get_if<std::uint64_t>(&number.value)) {
        out += std::to_string(*u);
    } else if (auto* i = std::get_if<std::int64_t>(&number.value)) {
        out += std::to_string(*i);
    } else {
        json_detail::append_double(out, std::get<double>(number.value));
    }
}

// A string as the reader's messages quote it: in double quotes, with quotation marks,
// backslashes and control characters (C0, DEL and the C1 range) escaped.
std::string quoted_for_message(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", next);
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

// Copies text in stretches: run marks the first byte not yet written, and a byte that needs an
// escape first flushes the stretch before it. For a"b the quote at index 1 flushes "a" and moves
// run to 2, and the "b" follows after the loop.
void append_json_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass as they are, which leaves UTF-8 sequences whole. The cast to
        // unsigned matters here: where char is signed they would be negative and fall below 0x20.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += k_hex[c >> 4];
                out += k_hex[c & 0xF];
        }
    }
    // Writes what follows the last escape, or the whole text if nothing was escaped; the length is
    // 0 when text ends in an escaped byte.
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_quoted(out, text);
    return out;
}

// Writes the compact form, with no spaces or line breaks between tokens, and recurses once per
// nesting level. Output is added to the end of out, so the whole tree is built in one string.
void append_json(std::string& out, const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::Null:
            out += "null";
            return;
        case JsonValue::Kind::Bool:
            out += value.as_bool() ? "true" : "false";
            return;
        case JsonValue::Kind::Number:
            append_number(out, value.as_number());
            return;
        case JsonValue::Kind::String:
            append_json_quoted(out, value.as_string());
            return;
        case JsonValue::Kind::Array: {
            out += '[';
            bool first = true;
            for (const JsonValue& item : value.as_array()) {
                if (!first) out += ',';
                first = false;
                append_json(out, item);
            }
            out += ']';
            return;
        }
        case JsonValue::Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.as_object()) {
                if (!first) out += ',';
                first = false;
                append_json_quoted(out, key);
                out += ':';
                append_json(out, item);
            }
            out += '}';
            return;
        }
    }
}

std::string write_json(const JsonValue& value) {
    std::string out;
    append_json(out, value);
    return out;
}

std::string write_json_pretty(const JsonValue& value) {
    std::string out;
    append_pretty(out, value, 0);
    return out;
}

// Scalars are described with their value, arrays and objects by a word alone, so their contents
// don't reach the message: [1,2] is just "sequence".
std::string describe_json_value(const JsonValue& value) {
    switch (value.kind()) {
        case JsonValue::Kind::Null:
            return "null";
        case JsonValue::Kind::Bool:
            return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case JsonValue::Kind::Number:
            return json_detail::describe_number(value.as_number());
        case JsonValue::Kind::String:
            return "string " + quoted_for_message(value.as_string());
        case JsonValue::Kind::Array:
            return "sequence";
        case JsonValue::Kind::Object:
            return "map";
    }
    return "null";
}

namespace json_detail {

// Written as the shortest text that reads back as the same double, always with a point or an
// exponent so that it reads back as floating point and not as an integer. JSON has no infinity
// or NaN; they are written as null.
void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a format argument to_chars picks the shorter of fixed and scientific notation, and
    // fixed on a tie: 10000.0 gives "10000", 100000.0 gives "1e+05".
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, ec == std::errc() ? static_cast<std::size_t>(ptr - buf) : 0);
    const std::size_t e = text.find('e');
    if (e == std::string_view::npos) {
        out += text;
        // A whole number has no point yet: 3.0 arrives as "3" and leaves as "3.0".
        if (text.find('.') == std::string_view::npos) out += ".0";
        return;
    }
    // "1e+21" becomes "1e21" and "1e-07" becomes "1e-7".
    out += text.substr(0, e + 1);
    std::string_view exp = text.substr(e + 1);
    if (!exp.empty() && exp.front() == '-') {
        out += '-';
        exp.remove_prefix(1);
    } else if (!exp.empty() && exp.front() == '+') {
        exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out += exp;
}

// Floating point numbers are described in plain decimal notation with at least one digit after
// the point ("1.0", "1000.0", "0.0000001").
std::string describe_number(const JsonNumber& number) {
    if (auto* u = std::get_if<std::uint64_t>(&number.value)) return fmt::format("integer `{}`", *u);
    if (auto* i = std::get_if<std::int64_t>(&number.value)) return fmt::format("integer `{}`", *i);
    const double d = std::get<double>(number.value);
    if (std::isnan(d)) return "floating point `NaN`";
    if (std::isinf(d)) return d > 0 ? "floating point `inf`" : "floating point `-inf`";
    const ShortestDigits s = shortest_digits(d);
    std::string text = s.negative ? "-" : "";
    const int point = s.exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        // 0.05 has digits "5" and point -1, so one zero goes between "0." and the digit.
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += s.digits;
    } else if (static_cast<std::size_t>(point) >= s.digits.size()) {
        // All digits come before the point, padded with zeros: 1000.0 has digits "1" and point 4,
        // which adds three zeros. Zero has point 1 and becomes "0.0".
        text += s.digits;
        text.append(static_cast<std::size_t>(point) - s.digits.size(), '0');
        text += ".0";
    } else {
        // The point falls inside the digits: 12.5 has digits "125" and point 2, giving "12", the
        // point and "5".
        text += s.digits.substr(0, static_cast<std::size_t>(point));
        text += '.';
        text += s.digits.substr(static_cast<std::size_t>(point));
    }
    return fmt::format("floating point `{}`", text);
}

}  // namespace json_detail

}  // namespace brellwyn::core
