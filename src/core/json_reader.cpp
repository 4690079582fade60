// The strict reader: one document, RFC 8259 grammar, valid UTF-8 in strings, bounded nesting.
#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "core/json_record_impl.h"
#include "core/text.h"

namespace brellwyn::core {

namespace {

// Takes an int rather than a char so that the -1 which stands for the end of the input can be
// passed straight in and simply is not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15, or -1 for a byte that is no hex digit; scan_hex4 tests the sign before it uses
// the value.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Moves past blanks but leaves the byte it returns unread. The cast to unsigned char keeps bytes
// from 0x80 up positive, so none of them can be taken for the -1 that means the end of the input.
int JsonReader::skip_blanks_and_peek() {
    while (m_index < m_bytes.size()) {
        const char c = m_bytes[m_index];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
        ++m_index;
    }
    return -1;
}

JsonError JsonReader::to_error(const JsonFailure& failure) const {
    // Line from 1; the column counts the bytes between the start of the line and the position.
    const std::size_t at =
        failure.at.value_or(m_index) <= m_bytes.size() ? failure.at.value_or(m_index) : m_bytes.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at; ++i) {
        if (m_bytes[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return JsonError{fmt::format("{} at line {} column {}", failure.message, line, at - line_start)};
}

// Input that stops inside the word ("nul") is an EOF error, while a wrong byte ("nulx") is
// consumed and then reported. What follows a complete word is not looked at: in "nullx" the x is
// left for whoever reads next to refuse.
JsonStatus JsonReader::read_literal(std::string_view word) {
    // The first byte has been peeked as the word's first letter.
    eat();
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (m_index >= m_bytes.size()) return std::unexpected(error_here("EOF while parsing a value"));
        const char c = m_bytes[m_index++];
        if (c != word[i]) return std::unexpected(error_here("expected ident"));
    }
    return {};
}

// The caller must have peeked a minus sign or a digit; other input ends in an error from the scan.
JsonStatus JsonReader::read_number(JsonNumber& out) { return scan_number(true, &out); }

// Checks the grammar by hand first and converts afterwards, because from_chars alone would accept
// forms that JSON forbids, such as "01". With `keep` false it stops after the grammar check and
// `out` may be null, so a skipped 1e999 passes although reading it fails as out of range.
JsonStatus JsonReader::scan_number(bool keep, JsonNumber* out) {
    const std::size_t start = m_index;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        eat();
    }
    // Kept apart from `start` because the unsigned conversion below needs the digits without their
    // sign, while the conversion to double wants the sign too.
    const std::size_t int_start = m_index;
    if (m_index >= m_bytes.size()) return std::unexpected(error_here("EOF while parsing a value"));
    const int first = static_cast<unsigned char>(m_bytes[m_index++]);
    if (first == '0') {
        // A zero may only stand alone before the point or the exponent: "0" and "0.5" pass, "01"
        // and "-01" do not.
        if (is_digit(peek())) return std::unexpected(error_at_next("invalid number"));
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek())) eat();
    } else {
        return std::unexpected(error_here("invalid number"));
    }
    const std::size_t int_end = m_index;
    bool is_float = false;
    // Where the first significant digit stands relative to the decimal point, for telling an
    // overflow from an underflow when the value is out of the double's range.
    std::int64_t magnitude = 0;
    bool nonzero = false;
    // Magnitude is the power of ten in the form 0.ddd x 10^magnitude with a nonzero first digit:
    // 1500 is 0.15 x 10^4, so it becomes 4. When all integer digits are zero it stays undecided
    // and the fraction settles it.
    for (std::size_t i = int_start; i < int_end; ++i) {
        if (m_bytes[i] != '0') {
            magnitude = static_cast<std::int64_t>(int_end - i);
            nonzero = true;
            break;
        }
    }
    if (peek() == '.') {
        eat();
        // At least one digit must follow the point. Input that ends there ("1.") is told apart
        // from input that goes on with something else ("1.x").
        if (!is_digit(peek())) {
            if (peek() < 0) return std::unexpected(error_at_next("EOF while parsing a value"));
            return std::unexpected(error_at_next("invalid number"));
        }
        const std::size_t frac_start = m_index;
        while (is_digit(peek())) {
            // Reached with `nonzero` unset only if the integer part was zero. In 0.0015 the 1
            // stands at offset 2 of the fraction, giving -2, which matches 0.15 x 10^-2.
            if (!nonzero && m_bytes[m_index] != '0') {
                magnitude = -static_cast<std::int64_t>(m_index - frac_start);
                nonzero = true;
            }
            eat();
        }
        is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        bool exp_negative = false;
        if (peek() == '+' || peek() == '-') {
            exp_negative = peek() == '-';
            eat();
        }
        if (m_index >= m_bytes.size()) return std::unexpected(error_here("EOF while parsing a value"));
        if (!is_digit(static_cast<unsigned char>(m_bytes[m_index]))) {
            eat();
            return std::unexpected(error_here("invalid number"));
        }
        std::int64_t exponent = 0;
        while (is_digit(peek())) {
            // Stops accumulating once the exponent has reached a billion, so it stays below ten
            // billion and cannot overflow 64 bits however many digits come. The remaining digits
            // are still consumed, and an exponent that large keeps its direction for the range
            // test.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (m_bytes[m_index] - '0');
            eat();
        }
        // The written exponent shifts the position of the first digit: 1e400 gives 1 + 400 = 401,
        // and 1e-400 gives 1 - 400 = -399.
        magnitude += exp_negative ? -exponent : exponent;
        is_float = true;
    }
    // The index already stands behind the number here, so a skipping caller can go on without any
    // conversion.
    if (!keep) return {};

    const char* begin = m_bytes.data() + start;
    const char* end = m_bytes.data() + m_index;
    if (!is_float) {
        std::uint64_t u = 0;
        // All bytes up to `end` are digits in this branch, so the conversion can only fail through
        // overflow. 18446744073709551616, one beyond the unsigned range, fails here and goes on to
        // the double conversion below.
        auto [ptr, ec] = std::from_chars(m_bytes.data() + int_start, end, u);
        if (ec == std::errc() && ptr == end) {
            if (!negative) {
                out->value = u;
                return {};
            }
            // Negative zero and magnitudes beyond the signed range are floating point.
            if (u != 0 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                // The subtraction wraps in unsigned arithmetic, which is defined, and the cast
                // then yields the negative value. It also covers the lowest one: for 2^63 the
                // result is again 2^63, which as a signed number is -2^63, whereas negating a
                // signed 2^63 would be impossible.
                out->value = static_cast<std::int64_t>(0 - u);
                return {};
            }
            if (u == 0) {
                // An integer zero has no sign, so "-0" is kept as a double. As a consequence
                // number_to_integer refuses it as floating point.
                out->value = -0.0;
                return {};
            }
        }
        // An integer beyond 64 bits reads as the nearest double.
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(begin, end, d);
    // from_chars reports overflow and underflow with the same code and leaves `d` without a usable
    // result, so the magnitude has to decide. 1e400 (401) is an error, while 1e-400 (-399) reads
    // as zero and keeps the sign of the input.
    if (ec == std::errc::result_out_of_range) {
        if (nonzero && magnitude > 0) return std::unexpected(error_here("number out of range"));
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != end) {
        return std::unexpected(error_here("invalid number"));
    }
    out->value = d;
    return {};
}

// The caller must have peeked the quotation mark, which is skipped unchecked. Clearing matters
// because scan_string only appends, and callers pass buffers such as m_key and m_scratch that
// still hold earlier text.
JsonStatus JsonReader::read_string(std::string& out) {
    eat();  // the opening quotation mark
    out.clear();
    return scan_string(out);
}

std::expected<unsigned, JsonFailure> JsonReader::scan_hex4() {
    if (m_bytes.size() - m_index < 4) {
        // The index moves to the end of the input so that the EOF error is not placed at the start
        // of the cut escape.
        m_index = m_bytes.size();
        return std::unexpected(error_here("EOF while parsing a string"));
    }
    unsigned value = 0;
    bool ok = true;
    // A bad digit is only noted in the loop. All four bytes are consumed before the error is made,
    // so its position does not depend on which digit was wrong.
    for (int i = 0; i < 4; ++i) {
        const int h = hex_value(static_cast<unsigned char>(m_bytes[m_index + i]));
        if (h < 0) ok = false;
        value = value * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
    }
    m_index += 4;
    if (!ok) return std::unexpected(error_here("invalid escape"));
    return value;
}

// Called with the backslash and the u already consumed. Appends exactly one character, which may
// take two escapes; a surrogate without its partner is an error and is not replaced by U+FFFD.
JsonStatus JsonReader::scan_unicode_escape(std::string& out) {
    auto first = scan_hex4();
    if (!first) return std::unexpected(std::move(first.error()));
    const unsigned n1 = *first;
    // A trailing surrogate cannot come first, so DC00 to DFFF is refused before the pair logic
    // starts.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF)
        return std::unexpected(error_here("lone leading surrogate in hex escape"));
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(out, n1);
        return {};
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (peek() < 0) return std::unexpected(error_here("EOF while parsing a string"));
    if (peek() != '\\') {
        eat();
        return std::unexpected(error_here("unexpected end of hex escape"));
    }
    eat();
    if (peek() < 0) return std::unexpected(error_here("EOF while parsing a string"));
    if (peek() != 'u') {
        eat();
        return std::unexpected(error_here("unexpected end of hex escape"));
    }
    eat();
    auto second = scan_hex4();
    if (!second) return std::unexpected(std::move(second.error()));
    const unsigned n2 = *second;
    if (n2 < 0xDC00 || n2 > 0xDFFF)
        return std::unexpected(error_here("lone leading surrogate in hex escape"));
    append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return {};
}

// Alternates between copying a run of plain bytes in one append and handling the one byte that
// ended it. `out` must be empty or valid UTF-8 on entry, because the check at the closing
// quotation mark covers all of it. Bad UTF-8 is therefore reported at the end of the string, and a
// control character or broken escape further on is reported first.
JsonStatus JsonReader::scan_string(std::string& out) {
    for (;;) {
        const std::size_t run = m_index;
        while (m_index < m_bytes.size()) {
            const auto c = static_cast<unsigned char>(m_bytes[m_index]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++m_index;
        }
        out.append(m_bytes.data() + run, m_index - run);
        if (m_index >= m_bytes.size()) return std::unexpected(error_here("EOF while parsing a string"));
        const char c = m_bytes[m_index++];
        if (c == '"') {
            // Escapes only add whole characters, so checking the result checks the raw bytes.
            if (!is_valid_utf8(out)) return std::unexpected(error_here("invalid unicode code point"));
            return {};
        }
        if (c != '\\') {
            return std::unexpected(
                error_here("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (m_index >= m_bytes.size()) return std::unexpected(error_here("EOF while parsing a string"));
        const char e = m_bytes[m_index++];
        switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u':
                if (auto s = scan_unicode_escape(out); !s) return s;
                break;
            default:
                return std::unexpected(error_here("invalid escape"));
        }
    }
}

// The counter drops before the test, so a start of N admits N - 1 open levels: 128 gives the 127
// of the reading rule. The bracket is consumed only when the level is granted.
JsonStatus JsonReader::enter() {
    if (--m_depth_left == 0) return std::unexpected(error_at_next("recursion limit exceeded"));
    eat();
    return {};
}

// Tells whether another element follows and leaves the index at its first byte. The closing
// bracket is not consumed; that is left to end_array. `first` belongs to the caller, must start as
// true for each array, and is what makes a comma compulsory from the second element on.
std::expected<bool, JsonFailure> JsonReader::next_element(bool& first) {
    int c = skip_blanks_and_peek();
    if (c == ']') return false;
    if (c == ',' && !first) {
        eat();
        c = skip_blanks_and_peek();
    } else if (c >= 0) {
        if (!first) return std::unexpected(error_at_next("expected `,` or `]`"));
        // A leading comma also comes through here: for "[,1]" the result is true, and reading the
        // value then fails at the comma with "expected value".
        first = false;
    } else {
        return std::unexpected(error_at_next("EOF while parsing a list"));
    }
    if (c == ']') return std::unexpected(error_at_next("trailing comma"));
    if (c < 0) return std::unexpected(error_at_next("EOF while parsing a value"));
    return true;
}

// Works like next_element, but also reads the key into m_key. That buffer is shared by the whole
// reader, so a caller that needs the key must copy it before reading a value, which may hold an
// object with keys of its own.
std::expected<bool, JsonFailure> JsonReader::next_key(bool& first) {
    int c = skip_blanks_and_peek();
    if (c == '}') return false;
    if (c == ',' && !first) {
        eat();
        c = skip_blanks_and_peek();
    } else if (c >= 0) {
        if (!first) return std::unexpected(error_at_next("expected `,` or `}`"));
        first = false;
    } else {
        return std::unexpected(error_at_next("EOF while parsing an object"));
    }
    if (c == '"') {
        if (auto s = read_string(m_key); !s) return std::unexpected(std::move(s.error()));
        return true;
    }
    if (c == '}') return std::unexpected(error_at_next("trailing comma"));
    if (c < 0) return std::unexpected(error_at_next("EOF while parsing a value"));
    // Covers unquoted keys and also a leading comma, as in "{,", since a comma is only accepted as
    // a separator after the first member.
    return std::unexpected(error_at_next("key must be a string"));
}

JsonStatus JsonReader::read_colon() {
    const int c = skip_blanks_and_peek();
    if (c == ':') {
        eat();
        return {};
    }
    if (c < 0) return std::unexpected(error_at_next("EOF while parsing an object"));
    return std::unexpected(error_at_next("expected `:`"));
}

// Consumes the bracket that next_element left standing. The other branches serve a caller that
// stopped before the end of the array: after reading only the 1 of "[1,2]" it finds the comma,
// looks behind it and reports "trailing characters", whereas "[1,]" gives "trailing comma".
JsonStatus JsonReader::end_array() {
    const int c = skip_blanks_and_peek();
    if (c == ']') {
        eat();
        return {};
    }
    if (c == ',') {
        eat();
        if (skip_blanks_and_peek() == ']') return std::unexpected(error_at_next("trailing comma"));
        return std::unexpected(error_at_next("trailing characters"));
    }
    if (c < 0) return std::unexpected(error_at_next("EOF while parsing a list"));
    return std::unexpected(error_at_next("trailing characters"));
}

// The counterpart for objects; here a comma is reported as "trailing comma" without a look at what
// comes after it.
JsonStatus JsonReader::end_object() {
    const int c = skip_blanks_and_peek();
    if (c == '}') {
        eat();
        return {};
    }
    if (c == ',') return std::unexpected(error_at_next("trailing comma"));
    if (c < 0) return std::unexpected(error_at_next("EOF while parsing an object"));
    return std::unexpected(error_at_next("trailing characters"));
}

// Blanks after the value are fine, but "1 2" fails at the 2.
JsonStatus JsonReader::end_document() {
    if (skip_blanks_and_peek() >= 0) return std::unexpected(error_at_next("trailing characters"));
    return {};
}

JsonStatus JsonReader::read_value(JsonValue& out) { return read_or_skip(&out); }

// A skipped value must still be well formed, with valid strings and bounded nesting; only the
// numeric range and the limit on values go unchecked.
JsonStatus JsonReader::skip_value() { return read_or_skip(nullptr); }

// One routine for reading and skipping keeps the two from drifting apart; recursion is bounded
// by the nesting limit.
JsonStatus JsonReader::read_or_skip(JsonValue* out) {
    // A null `out` means skip. `*out` is assigned only after the value has been read whole, so a
    // failure leaves the caller's value as it was.
    const int c = skip_blanks_and_peek();
    // Only values that are kept take memory.
    if (out && c >= 0 && m_values++ == m_limits.values) {
        // The count runs through the whole document, nested values included. With a limit of 3,
        // "[1,2]" passes (the array and two elements), while "[1,2,3]" fails at the 3, where the
        // count before the increment is already 3. A limit of 0 refuses every value.
        return std::unexpected(error_at_next(fmt::format("more than {} values", m_limits.values)));
    }
    switch (c) {
        case -1:
            return std::unexpected(error_at_next("EOF while parsing a value"));
        case 'n':
            if (auto s = read_literal("null"); !s) return s;
            if (out) *out = JsonValue();
            return {};
        case 't':
            if (auto s = read_literal("true"); !s) return s;
            if (out) *out = JsonValue(true);
            return {};
        case 'f':
            if (auto s = read_literal("false"); !s) return s;
            if (out) *out = JsonValue(false);
            return {};
        case '"':
            if (out) {
                std::string text;
                if (auto s = read_string(text); !s) return s;
                *out = JsonValue(std::move(text));
                return {};
            }
            // The text is not wanted but must be checked, so it goes to a buffer that the next
            // skipped string overwrites.
            return read_string(m_scratch);
        case '[': {
            JsonArray items;
            auto s = read_array([&]() -> JsonStatus {
                bool first = true;
                for (;;) {
                    auto more = next_element(first);
                    if (!more) return std::unexpected(std::move(more.error()));
                    if (!*more) return {};
                    if (out) {
                        // The element is read in place. The reference stays good during the
                        // recursion because nested arrays grow their own local vector, not this
                        // one.
                        items.emplace_back();
                        if (auto r = read_or_skip(&items.back()); !r) return r;
                    } else if (auto r = read_or_skip(nullptr); !r) {
                        return r;
                    }
                }
            });
            if (!s) return s;
            if (out) *out = JsonValue(std::move(items));
            return {};
        }
        case '{': {
            JsonObject members;
            auto s = read_object([&]() -> JsonStatus {
                bool first = true;
                for (;;) {
                    auto more = next_key(first);
                    if (!more) return std::unexpected(std::move(more.error()));
                    if (!*more) return {};
                    // Copied before the value is read, since a nested object would overwrite
                    // m_key; when skipping, no copy is made.
                    std::string key = out ? m_key : std::string();
                    if (auto r = read_colon(); !r) return r;
                    if (out) {
                        JsonValue item;
                        if (auto r = read_or_skip(&item); !r) return r;
                        // Assigning rather than inserting makes the last of a repeated key win:
                        // {"a":1,"a":2} keeps 2. Both members still count towards the limit.
                        members.insert_or_assign(std::move(key), std::move(item));
                    } else if (auto r = read_or_skip(nullptr); !r) {
                        return r;
                    }
                }
            });
            if (!s) return s;
            if (out) *out = JsonValue(std::move(members));
            return {};
        }
        default:
            if (c == '-' || is_digit(c)) {
                if (!out) return scan_number(false, nullptr);
                JsonNumber number;
                if (auto s = scan_number(true, &number); !s) return s;
                *out = JsonValue(number);
                return {};
            }
            return std::unexpected(error_at_next("expected value"));
    }
}

// Consumes a scalar in order to name it in the message. If that scalar is itself malformed, its
// syntax error is returned instead, so a caller expecting a boolean gets "number out of range" for
// 1e999. Arrays and objects are named from their first byte without being read.
JsonFailure JsonReader::invalid_type(std::string_view expected) {
    const int c = skip_blanks_and_peek();
    std::string found;
    switch (c) {
        case 'n':
            if (auto s = read_literal("null"); !s) return std::move(s.error());
            found = "null";
            break;
        case 't':
            if (auto s = read_literal("true"); !s) return std::move(s.error());
            found = "boolean `true`";
            break;
        case 'f':
            if (auto s = read_literal("false"); !s) return std::move(s.error());
            found = "boolean `false`";
            break;
        case '"': {
            std::string text;
            if (auto s = read_string(text); !s) return std::move(s.error());
            found = describe_json_value(JsonValue(std::move(text)));
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (c == '-' || is_digit(c)) {
                JsonNumber number;
                if (auto s = read_number(number); !s) return std::move(s.error());
                found = json_detail::describe_number(number);
                break;
            }
            // The end of the input would land here too, so the codecs test for it first in order
            // to give their EOF message.
            return error_at_next("expected value");
    }
    // The position is added only now, after the scalar has been consumed.
    return placed(json_detail::unplaced(json_detail::invalid_type_text(found, expected)));
}

// ---- Codecs of the scalar types ----

JsonStatus JsonCodec<bool>::read(JsonReader& in, bool& out) {
    // The peeked letter picks both the word to check and the result; a misspelt "tru" fails as a
    // syntax error, not as a wrong type.
    const int c = in.skip_blanks_and_peek();
    if (c < 0) return std::unexpected(in.error_at_next("EOF while parsing a value"));
    if (c == 't' || c == 'f') {
        if (auto s = in.read_literal(c == 't' ? "true" : "false"); !s) return s;
        out = c == 't';
        return {};
    }
    return std::unexpected(in.invalid_type("a boolean"));
}

// Works on a parsed value, so the failure carries no position. `out` is untouched when the type
// does not match, and nothing is converted: the number 1 is not accepted as true.
JsonStatus JsonCodec<bool>::from_value(const JsonValue& value, bool& out) {
    if (!value.is_bool()) {
        return std::unexpected(
            json_detail::unplaced(json_detail::invalid_type_text(describe_json_value(value), "a boolean")));
    }
    out = value.as_bool();
    return {};
}

JsonStatus JsonCodec<std::string>::read(JsonReader& in, std::string& out) {
    const int c = in.skip_blanks_and_peek();
    if (c < 0) return std::unexpected(in.error_at_next("EOF while parsing a value"));
    if (c == '"') return in.read_string(out);
    return std::unexpected(in.invalid_type("a string"));
}

JsonStatus JsonCodec<std::string>::from_value(const JsonValue& value, std::string& out) {
    if (!value.is_string()) {
        return std::unexpected(
            json_detail::unplaced(json_detail::invalid_type_text(describe_json_value(value), "a string")));
    }
    out = value.as_string();
    return {};
}

namespace {
// Integers above 2^53 may lose their last digits here, since 2^53 + 1, for one, has no double of
// its own.
double number_as_double(const JsonNumber& number) {
    if (auto* u = std::get_if<std::uint64_t>(&number.value)) return static_cast<double>(*u);
    if (auto* i = std::get_if<std::int64_t>(&number.value)) return static_cast<double>(*i);
    return std::get<double>(number.value);
}
}  // namespace

// Any JSON number reads as a double; integers are numbers too.
JsonStatus JsonCodec<double>::read(JsonReader& in, double& out) {
    const int c = in.skip_blanks_and_peek();
    if (c < 0) return std::unexpected(in.error_at_next("EOF while parsing a value"));
    // This test comes first so that a string or an array gets the wrong-type message and not a
    // complaint about number syntax.
    if (c != '-' && !is_digit(c)) return std::unexpected(in.invalid_type("f64"));
    JsonNumber number;
    if (auto s = in.read_number(number); !s) return s;
    out = number_as_double(number);
    return {};
}

JsonStatus JsonCodec<double>::from_value(const JsonValue& value, double& out) {
    if (!value.is_number()) {
        return std::unexpected(
            json_detail::unplaced(json_detail::invalid_type_text(describe_json_value(value), "f64")));
    }
    out = number_as_double(value.as_number());
    return {};
}

namespace json_detail {

// Shared by integer types of different widths: the caller passes the range and gets the value back
// as 64 bits, with negatives in two's complement, so -5 arrives as 2^64 - 5 and must be cast back.
// `min` is compared only with signed numbers, which the reader stores only when negative, so they
// need no check against `max`.
JsonStatus number_to_integer(const JsonNumber& number, bool is_signed, std::int64_t min, std::uint64_t max,
                             std::string_view type, std::uint64_t& bits) {
    if (auto* u = std::get_if<std::uint64_t>(&number.value)) {
        if (*u > max) return std::unexpected(unplaced(invalid_value_text(describe_number(number), type)));
        bits = *u;
        return {};
    }
    if (auto* i = std::get_if<std::int64_t>(&number.value)) {
        // For an unsigned target a negative number is a wrong value, not a wrong type, whatever
        // `min` says.
        if (!is_signed || *i < min)
            return std::unexpected(unplaced(invalid_value_text(describe_number(number), type)));
        bits = static_cast<std::uint64_t>(*i);
        return {};
    }
    // Only doubles are left, and they are refused even when whole: 1.0 is an invalid type, and so
    // is an integer too long for 64 bits.
    return std::unexpected(unplaced(invalid_type_text(describe_number(number), type)));
}

// Leaves the position empty; if none is added later, to_error falls back to the reader's current
// index.
JsonFailure unplaced(std::string message) { return JsonFailure{std::move(message), std::nullopt}; }

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

// Only a count of one takes the singular: "1 element", but "0 elements" and "2 elements".
std::string struct_length_text(std::string_view name, std::size_t fields) {
    return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

std::string struct_expected(std::string_view name) { return fmt::format("struct {}", name); }

std::string missing_field_text(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field_text(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

// The wording follows the number of names: two are joined by "or", three or more become "expected
// one of `a`, `b`, `c`". `names` must point to at least `count` entries and is not read when that
// is zero.
std::string unknown_variant_text(std::string_view found, const std::string_view* names, std::size_t count) {
    std::string text = fmt::format("unknown variant `{}`, ", found);
    if (count == 0) return text + "there are no variants";
    if (count == 1) return text + fmt::format("expected `{}`", names[0]);
    if (count == 2) return text + fmt::format("expected `{}` or `{}`", names[0], names[1]);
    text += "expected one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("`{}`", names[i]);
    }
    return text;
}

}  // namespace json_detail

std::expected<JsonValue, JsonError> parse_json(std::string_view bytes) { return parse_json(bytes, {}); }

// The trailing check runs only after a good value, so the first error is the one reported. The
// reader must outlive the failure, as to_error needs its bytes and index for line and column. The
// returned value owns its strings, so `bytes` may go away afterwards.
std::expected<JsonValue, JsonError> parse_json(std::string_view bytes, const JsonReadLimits& limits) {
    JsonReader in(bytes, limits);
    JsonValue value;
    JsonStatus s = in.read_value(value);
    if (s) s = in.end_document();
    if (!s) return std::unexpected(in.to_error(in.placed(std::move(s.error()))));
    return value;
}

}  // namespace brellwyn::core
