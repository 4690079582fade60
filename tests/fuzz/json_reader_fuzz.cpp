// The JSON reader and the record reader over arbitrary bytes. Besides crashes, leaks and undefined
// behaviour, it stops on a broken promise: an accepted document must write and read back as the
// same value, and every failure must end with its position.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_record.h"

namespace fuzz_records {

enum class Mode { Off, On };

struct Inner {
    std::uint32_t count = 0;
    std::optional<std::string> label;
};

// Every kind of field and codec that the shell's records use.
struct Outer {
    bool flag = false;
    std::optional<std::string> note;
    std::string name;
    std::int64_t delta = 0;
    double ratio = 0;
    bool defaulted = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> attempt;
    std::map<std::string, Inner> inner;
    std::vector<std::uint64_t> sizes;
    Mode mode = Mode::Off;
    brellwyn::core::JsonValue any;
};

}  // namespace fuzz_records

namespace brellwyn::core {

template <>
struct JsonRecord<fuzz_records::Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto fields = std::make_tuple(json_field("count", &fuzz_records::Inner::count),
                                                   json_optional_field("label", &fuzz_records::Inner::label));
};

template <>
struct JsonEnumNames<fuzz_records::Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr std::array<std::pair<fuzz_records::Mode, std::string_view>, 2> names{
        {{fuzz_records::Mode::Off, "off"}, {fuzz_records::Mode::On, "on"}}};
};

template <>
struct JsonRecord<fuzz_records::Outer> {
    using O = fuzz_records::Outer;
    static constexpr std::string_view name = "Outer";
    static constexpr auto fields = std::make_tuple(
        json_field("flag", &O::flag), json_optional_field("note", &O::note), json_field("name", &O::name),
        json_field("delta", &O::delta), json_field("ratio", &O::ratio),
        json_defaulted_field("defaulted", &O::defaulted), json_defaulted_field("attempt", &O::attempt),
        json_defaulted_field("inner", &O::inner), json_defaulted_field("sizes", &O::sizes),
        json_defaulted_field("mode", &O::mode), json_defaulted_field("any", &O::any));
};

}  // namespace brellwyn::core

namespace {

// True when the message ends with " at line L column C".
bool positioned(const brellwyn::core::JsonError& error) {
    std::string_view m = error.message;
    auto strip_number = [&m] {
        std::size_t digits = 0;
        while (digits < m.size() && m[m.size() - 1 - digits] >= '0' && m[m.size() - 1 - digits] <= '9')
            ++digits;
        m.remove_suffix(digits);
        return digits > 0;
    };
    auto strip = [&m](std::string_view suffix) {
        if (!m.ends_with(suffix)) return false;
        m.remove_suffix(suffix.size());
        return true;
    };
    return strip_number() && strip(" column ") && strip_number() && strip(" at line ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brellwyn::core;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    auto value = parse_json(bytes);
    if (value) {
        auto again = parse_json(write_json(*value));
        if (!again || !(*again == *value)) __builtin_trap();
        auto pretty = parse_json(write_json_pretty(*value));
        if (!pretty || !(*pretty == *value)) __builtin_trap();
        // The value converter must agree with itself; its failures carry no position.
        auto from_value = record_from_value<fuzz_records::Outer>(*value);
        if (!from_value && positioned(from_value.error())) __builtin_trap();
    } else if (!positioned(value.error())) {
        __builtin_trap();
    }

    auto record = read_record<fuzz_records::Outer>(bytes);
    if (record) {
        // What the record writer gives reads back as the same record text.
        const std::string text = write_record(*record);
        auto back = read_record<fuzz_records::Outer>(text);
        if (!back || write_record(*back) != text) __builtin_trap();
        // The byte reader and the value converter agree on every document both can read.
        if (value) {
            auto converted = record_from_value<fuzz_records::Outer>(*value);
            if (!converted || write_record(*converted) != text) __builtin_trap();
        }
    } else if (!positioned(record.error())) {
        __builtin_trap();
    }
    return 0;
}
