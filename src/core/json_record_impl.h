#pragma once
// Implementation of the declared records: the streaming reader that every codec reads through,
// the codecs of the common types, and the record templates. Include "core/json_record.h".
//
// Positions follow one rule: a syntax failure carries the position where it was found; a failure
// about a value (invalid type, invalid value, missing or duplicate field, invalid length) is
// created without one and takes the reader's position when the construct that holds it ends.
// A codec's read therefore ends with `in.placed(...)` on its failure.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"

namespace brellwyn::core {

// A failure while reading. `at` is the byte offset whose line and column complete the message;
// unset while the failure still waits for a position.
struct JsonFailure {
    std::string message;
    std::optional<std::size_t> at;
};
using JsonStatus = std::expected<void, JsonFailure>;

// The byte reader behind parse_json and every record reader. One reader per document, used by
// one thread.
class JsonReader {
public:
    // Objects and arrays may nest 127 levels; the 128th fails.
    static constexpr int k_depth_limit = 128;

    explicit JsonReader(std::string_view bytes) : m_bytes(bytes) {}
    JsonReader(std::string_view bytes, const JsonReadLimits& limits) : m_bytes(bytes), m_limits(limits) {}

    // Skips blanks, tabs, LF and CR; gives the next byte without taking it, or -1 at the end.
    [[nodiscard]] int skip_blanks_and_peek();
    [[nodiscard]] int peek() const {
        return m_index < m_bytes.size() ? static_cast<unsigned char>(m_bytes[m_index]) : -1;
    }
    void eat() { ++m_index; }
    [[nodiscard]] std::size_t offset() const { return m_index; }

    // A failure at the bytes taken so far, and one at the next byte (capped at the end).
    [[nodiscard]] JsonFailure error_here(std::string message) const { return {std::move(message), m_index}; }
    [[nodiscard]] JsonFailure error_at_next(std::string message) const {
        return {std::move(message), m_index < m_bytes.size() ? m_index + 1 : m_bytes.size()};
    }
    // A failure without a position gets the reader's current one.
    [[nodiscard]] JsonFailure placed(JsonFailure failure) const {
        if (!failure.at) failure.at = m_index;
        return failure;
    }
    [[nodiscard]] JsonStatus placed(JsonStatus status) const {
        if (status) return status;
        return std::unexpected(placed(std::move(status.error())));
    }
    // The final message: the failure, then " at line L column C".
    [[nodiscard]] JsonError to_error(const JsonFailure& failure) const;

    // Tokens. Each expects the reader on the token's first byte, as skip_blanks_and_peek left it.
    // read_number takes the sign itself; read_string takes the opening quotation mark.
    [[nodiscard]] JsonStatus read_literal(std::string_view word);  // "null", "true" or "false"
    [[nodiscard]] JsonStatus read_number(JsonNumber& out);
    [[nodiscard]] JsonStatus read_string(std::string& out);
    // The key most recently read by next_key; valid until the next string is read.
    [[nodiscard]] std::string_view key() const { return m_key; }

    // Any value, blanks before it included (JsonValue's reader).
    [[nodiscard]] JsonStatus read_value(JsonValue& out);
    // Any value, checked like read_value but not kept; number ranges are not checked.
    [[nodiscard]] JsonStatus skip_value();

    // "invalid type: {found}, expected {expected}" for the value at the reader, taking a scalar so
    // that it can be described; "expected value" when no value starts here.
    [[nodiscard]] JsonFailure invalid_type(std::string_view expected);

    // Containers. read_array and read_object take the opening bracket (checking the nesting
    // limit), run the body and then check the closing bracket; a failure of the body wins.
    template <class Body>
    [[nodiscard]] JsonStatus read_array(Body&& body) {
        if (auto s = enter(); !s) return s;
        JsonStatus ret = body();
        leave();
        JsonStatus end = end_array();
        if (!ret) return ret;
        return end;
    }
    template <class Body>
    [[nodiscard]] JsonStatus read_object(Body&& body) {
        if (auto s = enter(); !s) return s;
        JsonStatus ret = body();
        leave();
        JsonStatus end = end_object();
        if (!ret) return ret;
        return end;
    }
    // Inside an array: true when another element follows (the reader is then on it).
    [[nodiscard]] std::expected<bool, JsonFailure> next_element(bool& first);
    // Inside an object: true when another member follows; its key is then in key() and the
    // reader is before the colon.
    [[nodiscard]] std::expected<bool, JsonFailure> next_key(bool& first);
    [[nodiscard]] JsonStatus read_colon();
    // After the document: only blanks may follow.
    [[nodiscard]] JsonStatus end_document();

private:
    [[nodiscard]] JsonStatus enter();
    void leave() { ++m_depth_left; }
    [[nodiscard]] JsonStatus end_array();
    [[nodiscard]] JsonStatus end_object();
    [[nodiscard]] JsonStatus scan_number(bool keep, JsonNumber* out);
    [[nodiscard]] JsonStatus scan_string(std::string& out);
    [[nodiscard]] JsonStatus scan_unicode_escape(std::string& out);
    [[nodiscard]] std::expected<unsigned, JsonFailure> scan_hex4();
    [[nodiscard]] JsonStatus read_or_skip(JsonValue* out);

    std::string_view m_bytes;
    JsonReadLimits m_limits;
    std::size_t m_values = 0;  // read, not skipped
    std::size_t m_index = 0;
    int m_depth_left = k_depth_limit;
    std::string m_key;
    std::string m_scratch;
};

namespace json_detail {
// "integer `5`", "integer `-5`", "floating point `1.5`".
[[nodiscard]] std::string describe_number(const JsonNumber& number);
// The compact written form of a double (shortest that reads back; null when not finite).
void append_double(std::string& out, double value);
[[nodiscard]] std::string invalid_type_text(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_value_text(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_length_text(std::size_t length, std::string_view expected);
// "struct X with K elements" ("1 element").
[[nodiscard]] std::string struct_length_text(std::string_view name, std::size_t fields);
[[nodiscard]] JsonFailure unplaced(std::string message);
}  // namespace json_detail

// The codec of one value type. Specialise it for your own type with three static functions:
//   static JsonStatus read(JsonReader& in, T& out);               // from bytes
//   static JsonStatus from_value(const JsonValue& value, T& out); // from a parsed value; failures unplaced
//   static void write(std::string& out, const T& value);          // compact
// Enumerations written as strings: specialise JsonEnumNames<E> instead (below).
template <class T>
struct JsonCodec;

// ---- Scalars ----

template <>
struct JsonCodec<bool> {
    static JsonStatus read(JsonReader& in, bool& out);
    static JsonStatus from_value(const JsonValue& value, bool& out);
    static void write(std::string& out, bool value) { out += value ? "true" : "false"; }
};

template <>
struct JsonCodec<std::string> {
    static JsonStatus read(JsonReader& in, std::string& out);
    static JsonStatus from_value(const JsonValue& value, std::string& out);
    static void write(std::string& out, const std::string& value) { append_json_quoted(out, value); }
};

template <>
struct JsonCodec<double> {
    static JsonStatus read(JsonReader& in, double& out);
    static JsonStatus from_value(const JsonValue& value, double& out);
    static void write(std::string& out, double value) { json_detail::append_double(out, value); }
};

template <>
struct JsonCodec<JsonValue> {
    static JsonStatus read(JsonReader& in, JsonValue& out) { return in.read_value(out); }
    static JsonStatus from_value(const JsonValue& value, JsonValue& out) {
        out = value;
        return {};
    }
    static void write(std::string& out, const JsonValue& value) { append_json(out, value); }
};

namespace json_detail {
// Range-checked conversion of a read number to an integer type named `type` ("u32", "i64").
[[nodiscard]] JsonStatus number_to_integer(const JsonNumber& number, bool is_signed, std::int64_t min,
                                           std::uint64_t max, std::string_view type, std::uint64_t& bits);

template <class I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}

template <class I>
JsonStatus integer_from_number(const JsonNumber& number, I& out) {
    std::uint64_t bits = 0;
    auto s = number_to_integer(
        number, std::is_signed_v<I>, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
        static_cast<std::uint64_t>(std::numeric_limits<I>::max()), integer_name<I>(), bits);
    if (s) out = static_cast<I>(bits);
    return s;
}
}  // namespace json_detail

template <class I>
concept JsonInteger =
    std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char8_t> &&
    !std::same_as<I, char16_t> && !std::same_as<I, char32_t> && !std::same_as<I, wchar_t>;

template <JsonInteger I>
struct JsonCodec<I> {
    static JsonStatus read(JsonReader& in, I& out) {
        const int c = in.skip_blanks_and_peek();
        if (c < 0) return std::unexpected(in.error_at_next("EOF while parsing a value"));
        if (c != '-' && (c < '0' || c > '9'))
            return std::unexpected(in.invalid_type(json_detail::integer_name<I>()));
        JsonNumber number;
        if (auto s = in.read_number(number); !s) return s;
        return in.placed(json_detail::integer_from_number(number, out));
    }
    static JsonStatus from_value(const JsonValue& value, I& out) {
        if (!value.is_number()) {
            return std::unexpected(json_detail::unplaced(
                json_detail::invalid_type_text(describe_json_value(value), json_detail::integer_name<I>())));
        }
        return json_detail::integer_from_number(value.as_number(), out);
    }
    static void write(std::string& out, I value) {
        if constexpr (std::is_signed_v<I>) {
            out += std::to_string(static_cast<long long>(value));
        } else {
            out += std::to_string(static_cast<unsigned long long>(value));
        }
    }
};

// ---- Containers ----

// Null reads as none; anything else as the inner type.
template <class T>
struct JsonCodec<std::optional<T>> {
    static JsonStatus read(JsonReader& in, std::optional<T>& out) {
        if (in.skip_blanks_and_peek() == 'n') {
            if (auto s = in.read_literal("null"); !s) return s;
            out.reset();
            return {};
        }
        T inner{};
        if (auto s = JsonCodec<T>::read(in, inner); !s) return s;
        out = std::move(inner);
        return {};
    }
    static JsonStatus from_value(const JsonValue& value, std::optional<T>& out) {
        if (value.is_null()) {
            out.reset();
            return {};
        }
        T inner{};
        if (auto s = JsonCodec<T>::from_value(value, inner); !s) return s;
        out = std::move(inner);
        return {};
    }
    static void write(std::string& out, const std::optional<T>& value) {
        if (value) {
            JsonCodec<T>::write(out, *value);
        } else {
            out += "null";
        }
    }
};

template <class T>
struct JsonCodec<std::vector<T>> {
    static JsonStatus read(JsonReader& in, std::vector<T>& out) {
        const int c = in.skip_blanks_and_peek();
        if (c < 0) return std::unexpected(in.error_at_next("EOF while parsing a value"));
        if (c != '[') return std::unexpected(in.invalid_type("a sequence"));
        out.clear();
        return in.placed(in.read_array([&]() -> JsonStatus {
            bool first = true;
            for (;;) {
                auto more = in.next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                T item{};
                if (auto s = JsonCodec<T>::read(in, item); !s) return s;
                out.push_back(std::move(item));
            }
        }));
    }
    static JsonStatus from_value(const JsonValue& value, std::vector<T>& out) {
        if (!value.is_array()) {
            return std::unexpected(json_detail::unplaced(
                json_detail::invalid_type_text(describe_json_value(value), "a sequence")));
        }
        out.clear();
        for (const JsonValue& element : value.as_array()) {
            T item{};
            if (auto s = JsonCodec<T>::from_value(element, item); !s) return s;
            out.push_back(std::move(item));
        }
        return {};
    }
    static void write(std::string& out, const std::vector<T>& value) {
        out += '[';
        bool first = true;
        for (const T& item : value) {
            if (!first) out += ',';
            first = false;
            JsonCodec<T>::write(out, item);
        }
        out += ']';
    }
};

// A JSON object keyed by text; when a key repeats, the later value replaces the earlier.
template <class T, class Less>
struct JsonCodec<std::map<std::string, T, Less>> {
    using Map = std::map<std::string, T, Less>;
    static JsonStatus read(JsonReader& in, Map& out) {
        const int c = in.skip_blanks_and_peek();
        if (c < 0) return std::unexpected(in.error_at_next("EOF while parsing a value"));
        if (c != '{') return std::unexpected(in.invalid_type("a map"));
        out.clear();
        return in.placed(in.read_object([&]() -> JsonStatus {
            bool first = true;
            for (;;) {
                auto more = in.next_key(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) return {};
                std::string key(in.key());
                if (auto s = in.read_colon(); !s) return s;
                T item{};
                if (auto s = JsonCodec<T>::read(in, item); !s) return s;
                out.insert_or_assign(std::move(key), std::move(item));
            }
        }));
    }
    static JsonStatus from_value(const JsonValue& value, Map& out) {
        if (!value.is_object()) {
            return std::unexpected(
                json_detail::unplaced(json_detail::invalid_type_text(describe_json_value(value), "a map")));
        }
        out.clear();
        for (const auto& [key, element] : value.as_object()) {
            T item{};
            if (auto s = JsonCodec<T>::from_value(element, item); !s) return s;
            out.insert_or_assign(key, std::move(item));
        }
        return {};
    }
    static void write(std::string& out, const Map& value) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value) {
            if (!first) out += ',';
            first = false;
            append_json_quoted(out, key);
            out += ':';
            JsonCodec<T>::write(out, item);
        }
        out += '}';
    }
};

// A pair as a two-element array.
template <class A, class B>
struct JsonCodec<std::pair<A, B>> {
    static constexpr std::string_view k_expected = "a tuple of size 2";
    static JsonStatus read(JsonReader& in, std::pair<A, B>& out) {
        const int c = in.skip_blanks_and_peek();
        if (c < 0) return std::unexpected(in.error_at_next("EOF while parsing a value"));
        if (c != '[') return std::unexpected(in.invalid_type(k_expected));
        return in.placed(in.read_array([&]() -> JsonStatus {
            bool first = true;
            for (std::size_t i = 0; i < 2; ++i) {
                auto more = in.next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more)
                    return std::unexpected(
                        json_detail::unplaced(json_detail::invalid_length_text(i, k_expected)));
                auto s = i == 0 ? JsonCodec<A>::read(in, out.first) : JsonCodec<B>::read(in, out.second);
                if (!s) return s;
            }
            return {};
        }));
    }
    static JsonStatus from_value(const JsonValue& value, std::pair<A, B>& out) {
        if (!value.is_array()) {
            return std::unexpected(json_detail::unplaced(
                json_detail::invalid_type_text(describe_json_value(value), k_expected)));
        }
        const JsonArray& items = value.as_array();
        if (items.size() != 2) {
            return std::unexpected(
                json_detail::unplaced(json_detail::invalid_length_text(items.size(), k_expected)));
        }
        if (auto s = JsonCodec<A>::from_value(items[0], out.first); !s) return s;
        return JsonCodec<B>::from_value(items[1], out.second);
    }
    static void write(std::string& out, const std::pair<A, B>& value) {
        out += '[';
        JsonCodec<A>::write(out, value.first);
        out += ',';
        JsonCodec<B>::write(out, value.second);
        out += ']';
    }
};

// ---- Enumerations written as strings ----
//
//   template <> struct brellwyn::core::JsonEnumNames<Phase> {
//       static constexpr std::string_view name = "Phase";
//       static constexpr std::array<std::pair<Phase, std::string_view>, 2> names{{{Phase::Idle, "idle"},
//       ...}};
//   };
template <class E>
struct JsonEnumNames;

namespace json_detail {
// "unknown variant `x`, expected one of `a`, `b`".
[[nodiscard]] std::string unknown_variant_text(std::string_view found, const std::string_view* names,
                                               std::size_t count);
}  // namespace json_detail

template <class E>
    requires std::is_enum_v<E> && requires { JsonEnumNames<E>::names; }
struct JsonCodec<E> {
    static std::string expected() { return "enum " + std::string(JsonEnumNames<E>::name); }
    static JsonStatus from_text(std::string_view text, E& out) {
        std::array<std::string_view, JsonEnumNames<E>::names.size()> words{};
        std::size_t i = 0;
        for (const auto& [value, word] : JsonEnumNames<E>::names) {
            if (word == text) {
                out = value;
                return {};
            }
            words[i++] = word;
        }
        return std::unexpected(
            json_detail::unplaced(json_detail::unknown_variant_text(text, words.data(), words.size())));
    }
    static JsonStatus read(JsonReader& in, E& out) {
        const int c = in.skip_blanks_and_peek();
        if (c < 0) return std::unexpected(in.error_at_next("EOF while parsing a value"));
        if (c != '"') return std::unexpected(in.invalid_type(expected()));
        std::string text;
        if (auto s = in.read_string(text); !s) return s;
        return in.placed(from_text(text, out));
    }
    static JsonStatus from_value(const JsonValue& value, E& out) {
        if (!value.is_string()) {
            return std::unexpected(json_detail::unplaced(
                json_detail::invalid_type_text(describe_json_value(value), expected())));
        }
        return from_text(value.as_string(), out);
    }
    static void write(std::string& out, E value) {
        for (const auto& [v, word] : JsonEnumNames<E>::names) {
            if (v == value) {
                append_json_quoted(out, word);
                return;
            }
        }
        out += "null";  // A value outside the table has no name to write.
    }
};

// ---- Records ----

enum class JsonFieldKind { Required, Optional, Defaulted };

template <class T, class M>
struct JsonField {
    using Record = T;
    using Member = M;
    std::string_view name;
    M T::* member;
    JsonFieldKind kind;
};

template <class T>
struct JsonRecord;

template <class T>
concept JsonRecordType = requires {
    JsonRecord<T>::name;
    JsonRecord<T>::fields;
};

// Required: present in either form (null only where the member's type takes it).
template <class T, class M>
constexpr JsonField<T, M> json_field(std::string_view name, M T::* member) {
    return {name, member, JsonFieldKind::Required};
}

namespace json_detail {
template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};
}  // namespace json_detail

// A std::optional member: null reads as none; absent from the object form reads as none; must be
// present in the array form.
template <class T, class M>
constexpr JsonField<T, M> json_optional_field(std::string_view name, M T::* member) {
    static_assert(json_detail::IsOptional<M>::value, "json_optional_field needs a std::optional member");
    return {name, member, JsonFieldKind::Optional};
}

// Absent in either form: the member keeps the value a value-initialised record gives it (its
// default member initialiser), so it may be left off at the end of the array form. Null is
// refused unless the member is itself optional.
template <class T, class M>
constexpr JsonField<T, M> json_defaulted_field(std::string_view name, M T::* member) {
    return {name, member, JsonFieldKind::Defaulted};
}

namespace json_detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(JsonRecord<T>::fields)>>;

template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_names(std::index_sequence<I...>) {
    return {std::get<I>(JsonRecord<T>::fields).name...};
}

template <class T>
inline constexpr auto k_field_names = field_names<T>(std::make_index_sequence<field_count<T>>{});

template <class T>
constexpr std::size_t find_field(std::string_view key) {
    for (std::size_t i = 0; i < k_field_names<T>.size(); ++i) {
        if (k_field_names<T>[i] == key) return i;
    }
    return k_field_names<T>.size();
}

[[nodiscard]] std::string struct_expected(std::string_view name);
[[nodiscard]] std::string missing_field_text(std::string_view name);
[[nodiscard]] std::string duplicate_field_text(std::string_view name);

template <class T, std::size_t I>
using FieldMember = typename std::remove_cvref_t<decltype(std::get<I>(JsonRecord<T>::fields))>::Member;

template <class T, std::size_t I>
JsonStatus read_field(JsonReader& in, T& out) {
    constexpr auto field = std::get<I>(JsonRecord<T>::fields);
    return JsonCodec<FieldMember<T, I>>::read(in, out.*(field.member));
}

template <class T, std::size_t I>
JsonStatus field_from_value(const JsonValue& value, T& out) {
    constexpr auto field = std::get<I>(JsonRecord<T>::fields);
    return JsonCodec<FieldMember<T, I>>::from_value(value, out.*(field.member));
}

// The rule for a field the object form left out.
template <class T, std::size_t I>
JsonStatus absent_field(T& out) {
    constexpr auto field = std::get<I>(JsonRecord<T>::fields);
    if constexpr (field.kind == JsonFieldKind::Required) {
        (void)out;
        return std::unexpected(unplaced(missing_field_text(field.name)));
    } else if constexpr (field.kind == JsonFieldKind::Optional) {
        (out.*(field.member)).reset();
        return {};
    } else {
        (void)out;
        return {};
    }
}

template <class T, std::size_t... I>
JsonStatus read_field_at(JsonReader& in, T& out, std::size_t index, std::index_sequence<I...>) {
    JsonStatus status;
    (void)((I == index ? (status = read_field<T, I>(in, out), true) : false) || ...);
    return status;
}

template <class T, std::size_t... I>
JsonStatus field_from_value_at(const JsonValue& value, T& out, std::size_t index, std::index_sequence<I...>) {
    JsonStatus status;
    (void)((I == index ? (status = field_from_value<T, I>(value, out), true) : false) || ...);
    return status;
}

// Missing fields are reported in declaration order.
template <class T, std::size_t... I>
JsonStatus check_absent(T& out, const std::array<bool, sizeof...(I)>& seen, std::index_sequence<I...>) {
    JsonStatus status;
    (void)((seen[I] ? true : (status = absent_field<T, I>(out), status.has_value())) && ...);
    return status;
}

template <class T>
JsonStatus read_object_form(JsonReader& in, T& out) {
    constexpr std::size_t count = field_count<T>;
    std::array<bool, count> seen{};
    bool first = true;
    for (;;) {
        auto more = in.next_key(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        const std::size_t index = find_field<T>(in.key());
        if (index == count) {
            if (auto s = in.read_colon(); !s) return s;
            if (auto s = in.skip_value(); !s) return s;
            continue;
        }
        if (seen[index]) return std::unexpected(unplaced(duplicate_field_text(k_field_names<T>[index])));
        seen[index] = true;
        if (auto s = in.read_colon(); !s) return s;
        if (auto s = read_field_at(in, out, index, std::make_index_sequence<count>{}); !s) return s;
    }
    return check_absent(out, seen, std::make_index_sequence<count>{});
}

template <class T, std::size_t I>
JsonStatus read_array_element(JsonReader& in, T& out, bool& first) {
    constexpr auto field = std::get<I>(JsonRecord<T>::fields);
    auto more = in.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return read_field<T, I>(in, out);
    if constexpr (field.kind == JsonFieldKind::Defaulted) {
        return {};
    } else {
        return std::unexpected(
            unplaced(invalid_length_text(I, struct_length_text(JsonRecord<T>::name, field_count<T>))));
    }
}

template <class T, std::size_t... I>
JsonStatus read_array_form(JsonReader& in, T& out, std::index_sequence<I...>) {
    bool first = true;
    JsonStatus status;
    (void)((status = read_array_element<T, I>(in, out, first), status.has_value()) && ...);
    return status;
}

template <class T, std::size_t... I>
JsonStatus array_form_from_value(const JsonArray& items, T& out, std::index_sequence<I...>) {
    JsonStatus status;
    auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) -> JsonStatus {
        constexpr auto field = std::get<N>(JsonRecord<T>::fields);
        if (N < items.size()) return field_from_value<T, N>(items[N], out);
        if constexpr (field.kind == JsonFieldKind::Defaulted) {
            return {};
        } else {
            return std::unexpected(unplaced(
                invalid_length_text(items.size(), struct_length_text(JsonRecord<T>::name, field_count<T>))));
        }
    };
    (void)((status = one(std::integral_constant<std::size_t, I>{}), status.has_value()) && ...);
    if (status && items.size() > sizeof...(I)) {
        return std::unexpected(unplaced(invalid_length_text(items.size(), "fewer elements in array")));
    }
    return status;
}

template <class T, std::size_t... I>
void write_fields(std::string& out, const T& value, std::index_sequence<I...>) {
    auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        constexpr auto field = std::get<N>(JsonRecord<T>::fields);
        if constexpr (N > 0) out += ',';
        append_json_quoted(out, field.name);
        out += ':';
        JsonCodec<FieldMember<T, N>>::write(out, value.*(field.member));
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
}

}  // namespace json_detail

// A declared record: a JSON object of its fields (unknown keys skipped, each key once, missing
// fields checked at the closing brace) or an array of its fields in declaration order.
template <JsonRecordType T>
struct JsonCodec<T> {
    static JsonStatus read(JsonReader& in, T& out) {
        const int c = in.skip_blanks_and_peek();
        if (c < 0) return std::unexpected(in.error_at_next("EOF while parsing a value"));
        if (c == '[') {
            return in.placed(in.read_array([&] {
                return json_detail::read_array_form(in, out,
                                                    std::make_index_sequence<json_detail::field_count<T>>{});
            }));
        }
        if (c == '{') {
            return in.placed(in.read_object([&] { return json_detail::read_object_form(in, out); }));
        }
        return std::unexpected(in.invalid_type(json_detail::struct_expected(JsonRecord<T>::name)));
    }
    static JsonStatus from_value(const JsonValue& value, T& out) {
        constexpr std::size_t count = json_detail::field_count<T>;
        if (value.is_array()) {
            return json_detail::array_form_from_value(value.as_array(), out,
                                                      std::make_index_sequence<count>{});
        }
        if (!value.is_object()) {
            return std::unexpected(json_detail::unplaced(json_detail::invalid_type_text(
                describe_json_value(value), json_detail::struct_expected(JsonRecord<T>::name))));
        }
        std::array<bool, count> seen{};
        for (const auto& [key, element] : value.as_object()) {
            const std::size_t index = json_detail::find_field<T>(key);
            if (index == count) continue;
            seen[index] = true;
            auto s = json_detail::field_from_value_at(element, out, index, std::make_index_sequence<count>{});
            if (!s) return s;
        }
        return json_detail::check_absent(out, seen, std::make_index_sequence<count>{});
    }
    static void write(std::string& out, const T& value) {
        out += '{';
        json_detail::write_fields(out, value, std::make_index_sequence<json_detail::field_count<T>>{});
        out += '}';
    }
};

// ---- Entry points ----

// Reads one document of type T (a record or any type with a codec) from bytes; messages end with
// " at line L column C".
template <class T>
[[nodiscard]] std::expected<T, JsonError> read_record(std::string_view bytes) {
    JsonReader in(bytes);
    T out{};
    JsonStatus s = JsonCodec<T>::read(in, out);
    if (s) s = in.end_document();
    if (!s) return std::unexpected(in.to_error(in.placed(std::move(s.error()))));
    return out;
}

// Converts an already parsed value; messages without line and column.
template <class T>
[[nodiscard]] std::expected<T, JsonError> value_from_json(const JsonValue& value) {
    T out{};
    JsonStatus s = JsonCodec<T>::from_value(value, out);
    if (!s) return std::unexpected(JsonError{std::move(s.error().message)});
    return out;
}

template <JsonRecordType T>
[[nodiscard]] std::expected<T, JsonError> record_from_value(const JsonValue& value) {
    return value_from_json<T>(value);
}

// Compact text; a record's fields in declaration order, a none as null.
template <class T>
[[nodiscard]] std::string write_record(const T& value) {
    std::string out;
    JsonCodec<T>::write(out, value);
    return out;
}

// The value of a record or other codec type as a JsonValue (its objects then sort their keys).
template <class T>
[[nodiscard]] JsonValue to_json_value(const T& value) {
    auto parsed = parse_json(write_record(value));
    return parsed ? std::move(*parsed) : JsonValue();
}

}  // namespace brellwyn::core
