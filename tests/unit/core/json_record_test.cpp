// Declared records: object and array forms, strict types, field kinds, messages with positions,
// conversion from parsed values, and the compact writer.
#include "core/json_record.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_records {

// One required u32 is enough to try both input forms and the integer range. There is no equality
// operator, so tests compare count itself.
struct CountBody {
    std::uint32_t count = 0;
};

// Shaped like the kernel's wizard record: required, optional and defaulted fields.
struct Wizard {
    bool completed = false;
    std::optional<std::string> completed_at;
    // The initial value shows up when a default Wizard is written, but it doesn't make the key
    // optional on reading: a missing current_step is an error.
    std::string current_step = "welcome";
    std::string updated_at;
    bool demo_mode = false;
    std::optional<std::string> files_root;
    std::optional<std::string> demo_deck;
    // Lets the tests compare a whole record after reading, including the fields that the input
    // left out.
    friend bool operator==(const Wizard&, const Wizard&) = default;
};

// Used as the value type of a map, so that errors from inside a nested record can be checked.
struct Pack {
    std::string version;
    bool required = false;
    std::string platform;
    std::string url;
    std::string sha256;
    std::uint64_t size_bytes = 0;
    std::string unpack_dir;
};

struct Release {
    std::uint32_t manifest_version = 0;
    std::string shell_version;
    // Keyed by pack name. The keys are data here and not declared fields, so unknown names are
    // accepted and repeated ones aren't an error.
    std::map<std::string, Pack> packs;
};

enum class Phase { Idle, DownloadingCore, Error };

// Collects the kinds of field that the other records lack: an enum, an optional pair, a vector and
// a value of any JSON type.
struct Progress {
    Phase phase = Phase::Idle;
    // Written as an array of two numbers, or as null when there is none.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> attempt;
    std::vector<std::int64_t> deltas;
    brellwyn::core::JsonValue detail;
};

}  // namespace test_records

namespace brellwyn::core {

// The specialisations stand in the namespace of the primary template and ahead of the tests,
// because each must be visible before the first read or write that would instantiate it.
template <>
struct JsonRecord<test_records::CountBody> {
    static constexpr std::string_view name = "CountBody";
    static constexpr auto fields = std::make_tuple(json_field("count", &test_records::CountBody::count));
};

template <>
struct JsonRecord<test_records::Wizard> {
    using W = test_records::Wizard;
    // Error messages use this name, not the C++ type's: a short array is reported against struct
    // WizardState.
    static constexpr std::string_view name = "WizardState";
    // The order here is the order of the array form and of the written keys. A json_field must be
    // present. A json_optional_field may be missing from an object but keeps its place in an
    // array. A json_defaulted_field may be missing from an object or from the end of an array,
    // which is why those three come last. Defaulting covers absence only: null is still refused
    // for demo_mode, whose type is bool, and accepted for files_root, whose type is optional.
    static constexpr auto fields = std::make_tuple(
        json_field("completed", &W::completed), json_optional_field("completed_at", &W::completed_at),
        json_field("current_step", &W::current_step), json_field("updated_at", &W::updated_at),
        json_defaulted_field("demo_mode", &W::demo_mode), json_defaulted_field("files_root", &W::files_root),
        json_defaulted_field("demo_deck", &W::demo_deck));
};

template <>
struct JsonRecord<test_records::Pack> {
    using P = test_records::Pack;
    static constexpr std::string_view name = "PackEntry";
    static constexpr auto fields = std::make_tuple(
        json_field("version", &P::version), json_field("required", &P::required),
        json_field("platform", &P::platform), json_field("url", &P::url), json_field("sha256", &P::sha256),
        json_field("size_bytes", &P::size_bytes), json_field("unpack_dir", &P::unpack_dir));
};

template <>
struct JsonRecord<test_records::Release> {
    using R = test_records::Release;
    static constexpr std::string_view name = "Manifest";
    static constexpr auto fields =
        std::make_tuple(json_field("manifest_version", &R::manifest_version),
                        json_field("shell_version", &R::shell_version), json_field("packs", &R::packs));
};

template <>
struct JsonEnumNames<test_records::Phase> {
    using P = test_records::Phase;
    static constexpr std::string_view name = "Phase";
    // The texts are matched exactly on reading and listed in this order when an unknown one is
    // reported.
    static constexpr std::array<std::pair<P, std::string_view>, 3> names{
        {{P::Idle, "idle"}, {P::DownloadingCore, "downloading_core"}, {P::Error, "error"}}};
};

template <>
struct JsonRecord<test_records::Progress> {
    using P = test_records::Progress;
    static constexpr std::string_view name = "Progress";
    // attempt is a required field of an optional type: null is accepted, but leaving the key out
    // is an error. deltas and detail may be left out and then read as an empty list and null.
    static constexpr auto fields = std::make_tuple(
        json_field("phase", &P::phase), json_field("attempt", &P::attempt),
        json_defaulted_field("deltas", &P::deltas), json_defaulted_field("detail", &P::detail));
};

namespace {

using test_records::CountBody;
using test_records::Phase;
using test_records::Progress;
using test_records::Release;
using test_records::Wizard;

// Returns a text of its own when the input is accepted, so that a case which wrongly succeeds
// fails with a readable difference instead of touching a missing error.
template <class T>
std::string error_of(std::string_view text) {
    auto r = read_record<T>(text);
    if (r) return "(accepted)";
    return r.error().message;
}

struct ErrorCase {
    std::string input;
    std::string message;
};

TEST(JsonRecord, CountBodyReadsEitherForm) {
    for (std::string_view text : {R"({"count":3,"other":[1,{"x":null}]})", "[3]", "{\"count\":3}\n",
                                  R"({"co\u0075nt":3})", " [ 3 ] "}) {
        auto r = read_record<CountBody>(text);
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message;
        EXPECT_EQ(r->count, 3u) << text;
    }
    // 4294967295 is 2^32 - 1, the largest u32. The failure table below refuses the next number.
    auto max = read_record<CountBody>(R"({"count":4294967295})");
    ASSERT_TRUE(max.has_value());
    EXPECT_EQ(max->count, 4294967295u);
}

TEST(JsonRecord, CountBodyFailures) {
    // The columns follow a pattern. A scalar of the wrong type is reported at its last character,
    // so 1.0 in columns 10 to 12 gives 12. An array or map of the wrong type is reported just
    // before it opens, so [] at column 10 gives 9. A syntax error points at the offending
    // character, and a missing field at the closing brace. A duplicate is reported just before its
    // colon, hence 18, or 20 when a space follows the key. Only the exact key matches, so Count is
    // unknown.
    const ErrorCase cases[] = {
        {"{}", "missing field `count` at line 1 column 2"},
        {R"({"Count":1})", "missing field `count` at line 1 column 11"},
        {R"({"count":1,"count":2})", "duplicate field `count` at line 1 column 18"},
        {R"({"count":1, "count" :2})", "duplicate field `count` at line 1 column 20"},
        {"[]", "invalid length 0, expected struct CountBody with 1 element at line 1 column 2"},
        {"[3,4]", "trailing characters at line 1 column 4"},
        {"[3,]", "trailing comma at line 1 column 4"},
        {"[3 4]", "trailing characters at line 1 column 4"},
        {R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
        {R"({"count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
        {R"({"count":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 12"},
        {R"({"count":"3"})", "invalid type: string \"3\", expected u32 at line 1 column 12"},
        {R"({"count":true})", "invalid type: boolean `true`, expected u32 at line 1 column 13"},
        {R"({"count":null})", "invalid type: null, expected u32 at line 1 column 13"},
        {R"({"count":[]})", "invalid type: sequence, expected u32 at line 1 column 9"},
        {R"({"count":})", "expected value at line 1 column 10"},
        {R"({"count":1}x)", "trailing characters at line 1 column 12"},
        {R"({"count":1,})", "trailing comma at line 1 column 12"},
        {"null", "invalid type: null, expected struct CountBody at line 1 column 4"},
        {"\"3\"", "invalid type: string \"3\", expected struct CountBody at line 1 column 3"},
        {"3", "invalid type: integer `3`, expected struct CountBody at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{\"count\":1}", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<CountBody>(c.input), c.message) << "input: " << c.input;
}

TEST(JsonRecord, WizardShapedRecordReadsAndWritesBack) {
    // All seven fields are present in declaration order without spaces, so reading and writing
    // must give back the same bytes, including the escaped quote in demo_deck.
    const std::string full =
        R"({"completed":true,"completed_at":"2026-01-02T03:04:05Z","current_step":"done","updated_at":"u",)"
        R"("demo_mode":true,"files_root":"/home/a b","demo_deck":"deck\"1"})";
    auto r = read_record<Wizard>(full);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(write_record(*r), full);

    // Keys in another order, absent optional and defaulted fields, an unknown key with a nested
    // value: read, and written back in declaration order with nulls and without the unknown key.
    auto sparse = read_record<Wizard>(
        R"({"updated_at":"u","x":{"y":[1,{"z":null}]},"current_step":"model","completed":false})");
    ASSERT_TRUE(sparse.has_value()) << sparse.error().message;
    // The output is longer than the input because absent fields are written as well, as null or
    // false.
    EXPECT_EQ(
        write_record(*sparse),
        R"({"completed":false,"completed_at":null,"current_step":"model","updated_at":"u","demo_mode":false,)"
        R"("files_root":null,"demo_deck":null})");

    // The array form: the first four must be present, the last three may be left off.
    auto four = read_record<Wizard>(R"([true,null,"s","u"])");
    // The second element is null and not left out: completed_at may be missing from an object, but
    // an array needs something in its place.
    ASSERT_TRUE(four.has_value()) << four.error().message;
    EXPECT_EQ(*four, (Wizard{true, std::nullopt, "s", "u", false, std::nullopt, std::nullopt}));
    auto seven = read_record<Wizard>(R"([true,"at","s","u",true,null,"d"])");
    ASSERT_TRUE(seven.has_value()) << seven.error().message;
    EXPECT_EQ(*seven, (Wizard{true, "at", "s", "u", true, std::nullopt, "d"}));

    // Optional texts take null as none in the object form too.
    auto nulls = read_record<Wizard>(
        R"({"completed":true,"completed_at":null,"current_step":"s","updated_at":"u","files_root":null,"demo_deck":null})");
    ASSERT_TRUE(nulls.has_value()) << nulls.error().message;
    // demo_mode is absent from this input and is read as false, while the explicit nulls count as
    // no text.
    EXPECT_FALSE(nulls->files_root.has_value());
}

TEST(JsonRecord, WizardShapedRecordFailures) {
    const ErrorCase cases[] = {
        {R"({"completed":true,"current_step":"s","updated_at":"u","demo_mode":null})",
         "invalid type: null, expected a boolean at line 1 column 70"},
        {R"({"completed":true})", "missing field `current_step` at line 1 column 18"},
        {R"({"completed":true,"completed":true,"current_step":"s","updated_at":"u"})",
         "duplicate field `completed` at line 1 column 29"},
        {R"({"completed":true,"current_step":"s","updated_at":"u","demo_deck":5})",
         "invalid type: integer `5`, expected a string at line 1 column 67"},
        {R"({"completed":true,"current_step":"s","updated_at":"u","demo_deck":{}})",
         "invalid type: map, expected a string at line 1 column 66"},
        {R"({"completed":"yes","current_step":"s","updated_at":"u"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 18"},
        {R"({"completed":null,"current_step":"s","updated_at":"u"})",
         "invalid type: null, expected a boolean at line 1 column 17"},
        {R"({"completed":1,"current_step":"s","updated_at":"u"})",
         "invalid type: integer `1`, expected a boolean at line 1 column 14"},
        {R"({"completed":true,"current_step":null,"updated_at":"u"})",
         "invalid type: null, expected a string at line 1 column 37"},
        {R"([true,null,"s"])",
         "invalid length 3, expected struct WizardState with 7 elements at line 1 column 15"},
        {R"([true])", "invalid length 1, expected struct WizardState with 7 elements at line 1 column 6"},
        {R"([true,null,"s","u",false,null,null,1])", "trailing characters at line 1 column 36"},
        {R"([true,null,"s","u",false,null,null,])", "trailing comma at line 1 column 36"},
        {R"([true,null,"s","u",])", "trailing comma at line 1 column 20"},
        {R"(["s",null,"s","u"])", "invalid type: string \"s\", expected a boolean at line 1 column 4"},
        {"null", "invalid type: null, expected struct WizardState at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected struct WizardState at line 1 column 4"},
        {"{\n  \"completed\": true,\n  \"current_step\": \"s\"\n}",
         "missing field `updated_at` at line 4 column 1"},
        {"{\"completed\":true,\"current_step\":\"s\",\"updated_at\":\"u\"}\n{}",
         "trailing characters at line 2 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Wizard>(c.input), c.message) << "input: " << c.input;
}

TEST(JsonRecord, NestedRecordsInMapsAndArrayForms) {
    // The note key isn't a declared field, so a nested record must skip unknown values just as the
    // outermost one does.
    const std::string pack_object =
        R"({"version":"1.2.0","required":true,"platform":"linux-x86_64","url":"https://x/p.zip","sha256":"ab",)"
        R"("size_bytes":1024,"unpack_dir":"runtime/brellwyn-core","note":[[[{}]]]})";
    const std::string pack_array = R"(["1.2.1",false,"p","u","cd",7,"d"])";
    // The two packs use different forms in the same map, and the top-level keys come in reverse
    // order after an unknown one.
    auto r =
        read_record<Release>(R"({"extra":{"a":1},"packs":{"sidecar-core":)" + pack_object + R"(,"other":)" +
                             pack_array + R"(},"shell_version":"0.7.3","manifest_version":1})");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->manifest_version, 1u);
    ASSERT_EQ(r->packs.size(), 2u);
    EXPECT_EQ(r->packs.at("sidecar-core").size_bytes, 1024u);
    EXPECT_EQ(r->packs.at("other").version, "1.2.1");

    // The whole manifest as an array; a repeated pack name keeps the later entry.
    auto a = read_record<Release>(R"([1,"0.7.3",{"p":)" + pack_object + R"(,"p":)" + pack_array + "}]");
    ASSERT_TRUE(a.has_value()) << a.error().message;
    // Version 1.2.1 comes from the second entry. A repeated key is an error only among the
    // declared fields of a record.
    EXPECT_EQ(a->packs.at("p").version, "1.2.1");
    auto empty = read_record<Release>(R"({"manifest_version":1,"shell_version":"0.7.3","packs":{}})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->packs.empty());

    // Errors inside a pack keep their position in the whole document: a missing required is
    // reported at the pack's own closing brace, column 74, not at the end of the text. The length
    // message names PackEntry and its 7 elements, since the pack is the record that came up short.
    // 1e3 is a whole number but is written as floating point, so u64 refuses it.
    const ErrorCase cases[] = {
        {R"({"manifest_version":1,"shell_version":"0.7.3","packs":[]})",
         "invalid type: sequence, expected a map at line 1 column 54"},
        {R"({"manifest_version":1.0,"shell_version":"0.7.3","packs":{}})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
        {R"({"manifest_version":-1,"shell_version":"0.7.3","packs":{}})",
         "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {R"({"manifest_version":"1","shell_version":"0.7.3","packs":{}})",
         "invalid type: string \"1\", expected u32 at line 1 column 23"},
        {R"({"manifest_version":1,"shell_version":"0.7.3","packs":{"p":["v",1,"p","u","s",1,"d"]}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 65"},
        {R"({"manifest_version":1,"shell_version":"0.7.3","packs":{"p":["v",true,"p","u","s",1]}})",
         "invalid length 6, expected struct PackEntry with 7 elements at line 1 column 83"},
        {R"({"manifest_version":1,"shell_version":"0.7.3","packs":{"p":{"version":"v"}}})",
         "missing field `required` at line 1 column 74"},
        {R"({"manifest_version":1,"shell_version":"0.7.3","packs":{"p":["v",true,"p","u","s",1e3,"d"]}})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 84"},
        {R"({"manifest_version":1,"shell_version":"0.7.3"})", "missing field `packs` at line 1 column 46"},
        {R"([1,"0.7.3"])", "invalid length 2, expected struct Manifest with 3 elements at line 1 column 11"},
        {R"([1,"0.7.3",{},4])", "trailing characters at line 1 column 15"},
        {"{\"manifest_version\":1,\"shell_version\":\"0.7.3\",\"packs\":{}}{}",
         "trailing characters at line 1 column 58"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Release>(c.input), c.message) << "input: " << c.input;
}

TEST(JsonRecord, SkippedValuesCountTowardsTheNestingLimit) {
    // Puts a chain of nested arrays under a key that CountBody doesn't declare, so the depth is
    // reached while skipping and not while filling a field.
    auto with_extra = [](std::size_t depth) {
        return R"({"count":1,"extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // The record itself is one level, so 126 levels inside the unknown key make 127.
    EXPECT_TRUE(read_record<CountBody>(with_extra(126)).has_value());
    // The brackets start after 19 characters, so the 127th is at column 19 + 127 = 146. With the
    // record's own level it would be level 128, one more than allowed.
    EXPECT_EQ(error_of<CountBody>(with_extra(127)), "recursion limit exceeded at line 1 column 146");
    // Skipped values must still be valid JSON, with valid strings.
    EXPECT_EQ(error_of<CountBody>(R"({"x":[1,],"count":1})"), "trailing comma at line 1 column 9");
    // The bad byte is at column 7, but the error is reported at column 8, where the string closes.
    EXPECT_EQ(error_of<CountBody>("{\"x\":\"\xFF\",\"count\":1}"),
              "invalid unicode code point at line 1 column 8");
    // Numbers out of the double's range are not converted while skipping.
    EXPECT_TRUE(read_record<CountBody>(R"({"x":1e999,"count":1})").has_value());
}

TEST(JsonRecord, EnumsPairsVectorsAndAnyValue) {
    // The keys of detail are given out of alphabetical order on purpose, for the written form
    // checked below.
    auto r = read_record<Progress>(
        R"({"phase":"downloading_core","attempt":[1,3],"deltas":[-1,2],"detail":{"b":1,"a":[null]}})");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->phase, Phase::DownloadingCore);
    EXPECT_EQ(r->attempt, (std::pair<std::uint32_t, std::uint32_t>{1, 3}));
    EXPECT_EQ(r->deltas, (std::vector<std::int64_t>{-1, 2}));
    // Declared fields keep their declaration order, while the keys inside a free JSON value come
    // out sorted, so a stands before b.
    EXPECT_EQ(write_record(*r),
              R"({"phase":"downloading_core","attempt":[1,3],"deltas":[-1,2],"detail":{"a":[null],"b":1}})");

    // Leaves out both defaulted fields but has to give attempt, even though its value is null.
    auto none = read_record<Progress>(R"({"phase":"idle","attempt":null})");
    ASSERT_TRUE(none.has_value()) << none.error().message;
    EXPECT_EQ(write_record(*none), R"({"phase":"idle","attempt":null,"deltas":[],"detail":null})");

    // A pair needs exactly two elements: one is an invalid length, and a third counts as trailing
    // characters. An unknown enum text lists the known ones, while a value that isn't a text is a
    // type error naming the enum. 9223372036854775808 is 2^63, one above the largest i64.
    const ErrorCase cases[] = {
        {R"({"phase":"busy","attempt":null})",
         "unknown variant `busy`, expected one of `idle`, `downloading_core`, `error` at line 1 column 15"},
        {R"({"phase":1,"attempt":null})",
         "invalid type: integer `1`, expected enum Phase at line 1 column 10"},
        {R"({"phase":"idle"})", "missing field `attempt` at line 1 column 16"},
        {R"({"phase":"idle","attempt":[1]})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 29"},
        {R"({"phase":"idle","attempt":[1,2,3]})", "trailing characters at line 1 column 32"},
        {R"({"phase":"idle","attempt":null,"deltas":[1,]})", "trailing comma at line 1 column 44"},
        {R"({"phase":"idle","attempt":null,"deltas":{}})",
         "invalid type: map, expected a sequence at line 1 column 40"},
        {R"({"phase":"idle","attempt":null,"deltas":[9223372036854775808]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 60"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Progress>(c.input), c.message) << "input: " << c.input;
}

// A kernel reply read as a plain array or as any value goes through the same reader.
TEST(JsonRecord, ReadsOtherDocumentTypes) {
    auto array = read_record<JsonArray>(R"([{"b":1,"a":2},null])");
    ASSERT_TRUE(array.has_value());
    ASSERT_EQ(array->size(), 2u);
    // Elements of a plain array are free values, so their keys are sorted when written.
    EXPECT_EQ(write_json((*array)[0]), R"({"a":2,"b":1})");
    // Column 0 follows the rule for containers of the wrong type: the position is just before the
    // opening brace, and here nothing comes before it.
    EXPECT_EQ(error_of<JsonArray>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(error_of<JsonArray>("[1,]"), "trailing comma at line 1 column 4");
    EXPECT_EQ(error_of<JsonValue>("{} x"), "trailing characters at line 1 column 4");
    // Text after the value is refused for a plain string as well, so the check for the end of
    // input isn't tied to records.
    EXPECT_EQ(error_of<std::string>("\"a\" 1"), "trailing characters at line 1 column 5");
}

TEST(JsonRecord, ConvertsParsedValuesWithoutPositions) {
    // The result is dereferenced without a check, so this helper may only be given valid JSON.
    auto value = [](std::string_view text) { return *parse_json(text); };
    EXPECT_EQ(value_from_json<std::string>(value("5")).error().message,
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(value_from_json<bool>(value("\"x\"")).error().message,
              "invalid type: string \"x\", expected a boolean");
    // The message speaks of a boolean and not of an optional: anything but null is handed to the
    // inner type.
    EXPECT_EQ(value_from_json<std::optional<bool>>(value("{}")).error().message,
              "invalid type: map, expected a boolean");
    // For an optional type null is a successful result holding nothing, which is different from a
    // failed conversion.
    EXPECT_EQ(value_from_json<std::optional<std::string>>(value("null")).value(), std::nullopt);
    EXPECT_EQ(value_from_json<std::optional<std::string>>(value("\"a\"")).value(), "a");
    EXPECT_EQ(value_from_json<JsonValue>(value("[1]")).value(), value("[1]"));

    // A parsed value no longer knows where it stood in the text, so these messages end without a
    // line and column. The wording is otherwise the same as when reading text, except for a
    // surplus element: [1,2] is an invalid length here, because the whole array is already known,
    // where the text reader reports trailing characters.
    const ErrorCase cases[] = {
        {"{}", "missing field `count`"},
        {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"count":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {"[]", "invalid length 0, expected struct CountBody with 1 element"},
        {"[1,2]", "invalid length 2, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct CountBody"},
    };
    for (const auto& c : cases) {
        auto r = record_from_value<CountBody>(value(c.input));
        // Stops the test on an accepted input, since there would be no error to read on the next
        // line.
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error().message, c.message) << c.input;
    }
    // Unknown keys are ignored on this path too.
    auto ok = record_from_value<CountBody>(value(R"({"count":7,"x":[]})"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->count, 7u);
    // The array form follows the same rule as in text: the four leading elements are enough, and
    // the three defaulted fields may be left off. The next check shows that three elements aren't.
    auto wizard = record_from_value<Wizard>(value(R"([false,null,"s","u"])"));
    ASSERT_TRUE(wizard.has_value()) << wizard.error().message;
    EXPECT_EQ(wizard->current_step, "s");
    EXPECT_EQ(record_from_value<Wizard>(value(R"([false,null,"s"])")).error().message,
              "invalid length 3, expected struct WizardState with 7 elements");
    // A default doesn't replace an explicit null here either, so text and parsed values agree on
    // demo_mode.
    EXPECT_EQ(record_from_value<Wizard>(
                  value(R"({"completed":true,"current_step":"s","updated_at":"u","demo_mode":null})"))
                  .error()
                  .message,
              "invalid type: null, expected a boolean");
}

TEST(JsonRecord, WritesCompactInDeclarationOrder) {
    // A default record writes every key, with null for each empty optional, so a reader of the
    // output never has to deal with an absent key.
    EXPECT_EQ(
        write_record(Wizard{}),
        R"({"completed":false,"completed_at":null,"current_step":"welcome","updated_at":"","demo_mode":false,)"
        R"("files_root":null,"demo_deck":null})");
    Wizard w;
    w.current_step = "q\"\n\x01\xC3\xA9/";
    EXPECT_NE(write_record(w).find(R"("current_step":"q\"\n\u0001é/")"), std::string::npos);
    EXPECT_EQ(write_record(CountBody{42}), R"({"count":42})");
    // Reading the text back shows that the escapes are undone exactly and no character is lost.
    auto back = read_record<Wizard>(write_record(w));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, w);
    // Going through a JSON value first gives the same text as writing the record directly.
    EXPECT_EQ(write_json(to_json_value(CountBody{9})), R"({"count":9})");
}

}  // namespace
}  // namespace brellwyn::core
