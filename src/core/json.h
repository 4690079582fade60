#pragma once
// JSON value, the strict reader and the two writers. One module for every JSON text of the shell.
//
// Reading rule (every reader): exactly one document; only blank, tab, LF and CR around it;
// 127 nested levels accepted, the 128th fails with "recursion limit exceeded"; every message of a
// reader that works on bytes ends with " at line L column C". Converting an already parsed value
// (command arguments) gives the same messages without line and column.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brellwyn::core {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// One value per key (the last of a repeated key wins), written in ascending byte order of keys.
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// A JSON number as read: unsigned, signed (negative only) or floating point kept apart.
struct JsonNumber {
    std::variant<std::uint64_t, std::int64_t, double> value;
    friend bool operator==(const JsonNumber&, const JsonNumber&) = default;
};

// A value is not locked: copies may be used on different threads, each value by one thread at a
// time (copies share containers only until one of them writes).
class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    JsonValue() = default;  // null
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : m_data(b) {}
    JsonValue(std::uint64_t u) : m_data(JsonNumber{u}) {}
    JsonValue(std::int64_t i);  // a non-negative value is stored as unsigned
    JsonValue(int i) : JsonValue(static_cast<std::int64_t>(i)) {}
    JsonValue(unsigned u) : JsonValue(static_cast<std::uint64_t>(u)) {}
    JsonValue(double d) : m_data(JsonNumber{d}) {}
    JsonValue(JsonNumber n);  // a non-negative signed value is stored as unsigned
    JsonValue(std::string s) : m_data(std::move(s)) {}
    JsonValue(std::string_view s) : m_data(std::string(s)) {}
    JsonValue(const char* s) : m_data(std::string(s)) {}
    JsonValue(JsonArray a) : m_data(std::make_shared<JsonArray>(std::move(a))) {}
    JsonValue(JsonObject o) : m_data(std::make_shared<JsonObject>(std::move(o))) {}

    [[nodiscard]] Kind kind() const;
    [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
    [[nodiscard]] bool is_bool() const { return kind() == Kind::Bool; }
    [[nodiscard]] bool is_number() const { return kind() == Kind::Number; }
    [[nodiscard]] bool is_string() const { return kind() == Kind::String; }
    [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
    [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }

    // Accessors; calling the wrong one is a programming error (asserts).
    [[nodiscard]] bool as_bool() const;
    [[nodiscard]] const JsonNumber& as_number() const;
    [[nodiscard]] const std::string& as_string() const;
    [[nodiscard]] const JsonArray& as_array() const;
    [[nodiscard]] const JsonObject& as_object() const;
    [[nodiscard]] JsonArray& as_array();
    [[nodiscard]] JsonObject& as_object();

    // Object member lookup; nullptr when this is not an object or the key is absent.
    [[nodiscard]] const JsonValue* find(std::string_view key) const;

    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    // Arrays and objects are held through shared_ptr so that the type is complete here; copies
    // share until written through the mutable accessors, which copy first when shared.
    std::variant<std::monostate, bool, JsonNumber, std::string, std::shared_ptr<JsonArray>,
                 std::shared_ptr<JsonObject>>
        m_data;
};

// The reader's and converter's error: the display text is the whole message.
struct JsonError {
    std::string message;
    [[nodiscard]] const std::string& text() const { return message; }
};

// Bounds for a document from outside, beyond the reading rule.
struct JsonReadLimits {
    // The most values that the document may hold (each array, object, member and element counts
    // one); the next fails with "more than N values" at its first byte.
    std::size_t values = SIZE_MAX;
};

// Strict reader over bytes (need not be valid UTF-8 outside strings; strings must be).
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json(std::string_view bytes);
[[nodiscard]] std::expected<JsonValue, JsonError> parse_json(std::string_view bytes,
                                                             const JsonReadLimits& limits);

// Writers. Compact: no blanks; object keys ascending. Indented: two blanks per level, ": " after
// keys, no final line feed. Numbers keep their value: integers as digits, doubles as the shortest
// form that reads back the same.
[[nodiscard]] std::string write_json(const JsonValue& value);
[[nodiscard]] std::string write_json_pretty(const JsonValue& value);
void append_json(std::string& out, const JsonValue& value);
// The quoted, escaped form of one string (", \\, \b \f \n \r \t, other controls as \u00XX).
[[nodiscard]] std::string json_quote(std::string_view text);
void append_json_quoted(std::string& out, std::string_view text);

// Description of a value for "invalid type: {found}, expected ..." messages, as the reader words
// it: `null`, `boolean `true``, `integer `5``, `integer `-5``, `floating point `1.5``,
// `string "x"`, `sequence`, `map`.
[[nodiscard]] std::string describe_json_value(const JsonValue& value);

}  // namespace brellwyn::core
