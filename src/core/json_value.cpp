/*
 * Holds one JSON value in a variant and gives typed access to it. The variant's index decides the
 * kind, each accessor checks that kind before it unpacks the value, and lookup and equality go
 * through the accessors. Arrays and objects sit behind shared pointers, so const access reads the
 * shared container while mutable access may first replace it with a private copy.
 */
#include <cassert>

#include "core/json.h"

namespace brellwyn::core {

JsonValue::JsonValue(std::int64_t i) {
    // Zero and above go in as unsigned, so 5 is held as uint64 5 and only a number such as -5
    // stays signed.
    if (i >= 0) {
        m_data = JsonNumber{static_cast<std::uint64_t>(i)};
    } else {
        m_data = JsonNumber{i};
    }
}

// One kind per integer value, so that equal numbers compare equal and read back alike.
JsonValue::JsonValue(JsonNumber n) {
    if (auto* i = std::get_if<std::int64_t>(&n.value); i && *i >= 0) n.value = static_cast<std::uint64_t>(*i);
    m_data = n;
}

JsonValue::Kind JsonValue::kind() const {
    // The numbers follow the order of the variant's alternatives; reordering or adding one there
    // means changing this switch too.
    switch (m_data.index()) {
        case 0:
            return Kind::Null;
        case 1:
            return Kind::Bool;
        case 2:
            return Kind::Number;
        case 3:
            return Kind::String;
        case 4:
            return Kind::Array;
        default:
            return Kind::Object;
    }
}

bool JsonValue::as_bool() const {
    // The assert vanishes when NDEBUG is defined; std::get then throws std::bad_variant_access on
    // a wrong kind.
    assert(is_bool());
    return std::get<bool>(m_data);
}

const JsonNumber& JsonValue::as_number() const {
    assert(is_number());
    return std::get<JsonNumber>(m_data);
}

const std::string& JsonValue::as_string() const {
    assert(is_string());
    return std::get<std::string>(m_data);
}

const JsonArray& JsonValue::as_array() const {
    assert(is_array());
    return *std::get<std::shared_ptr<JsonArray>>(m_data);
}

const JsonObject& JsonValue::as_object() const {
    assert(is_object());
    return *std::get<std::shared_ptr<JsonObject>>(m_data);
}

// Copies share their containers; a write through a shared one copies it first, so no other
// value sees the change.
JsonArray& JsonValue::as_array() {
    assert(is_array());
    auto& ptr = std::get<std::shared_ptr<JsonArray>>(m_data);
    // A count of 1 means this value is the sole owner and is written in place. The copy is one
    // level deep: nested containers stay shared until they are written themselves.
    if (ptr.use_count() > 1) ptr = std::make_shared<JsonArray>(*ptr);
    return *ptr;
}

JsonObject& JsonValue::as_object() {
    assert(is_object());
    auto& ptr = std::get<std::shared_ptr<JsonObject>>(m_data);
    if (ptr.use_count() > 1) ptr = std::make_shared<JsonObject>(*ptr);
    return *ptr;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    const JsonObject& object = as_object();
    auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case JsonValue::Kind::Null:
            return true;
        case JsonValue::Kind::Bool:
            return a.as_bool() == b.as_bool();
        case JsonValue::Kind::Number:
            return a.as_number() == b.as_number();
        case JsonValue::Kind::String:
            return a.as_string() == b.as_string();
        case JsonValue::Kind::Array:
            return a.as_array() == b.as_array();
        case JsonValue::Kind::Object:
            return a.as_object() == b.as_object();
    }
    return false;
}

}  // namespace brellwyn::core
