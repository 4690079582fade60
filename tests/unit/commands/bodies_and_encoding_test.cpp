/*
 * Pins down the exact text that the command code sends and accepts: percent-encoded segments, JSON
 * request bodies, the parsed count body with its error messages, and the bytes taken from a
 * password. The calls under test take values and return values, so the tests share no state and
 * each table row stands alone.
 */
#include <gtest/gtest.h>

#include "commands/kernel_lookup.h"
#include "commands/request_bodies.h"
#include "commands/secret_store.h"
#include "core/json.h"

namespace {

using namespace brellwyn::commands;
using brellwyn::core::JsonValue;
using brellwyn::core::parse_json;
using brellwyn::core::write_record;

TEST(PercentEncodeSegment, KeepsUnreservedAndEncodesEveryOtherByte) {
    // Encoding works on bytes, not characters, so the two bytes C3 A9 of one letter give %C3%A9,
    // with upper-case hex digits. The slash is encoded too, which keeps a value with a slash
    // within one segment.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b/c", "a%20b%2Fc"},
        {"+&=?%", "%2B%26%3D%3F%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"a /\xC3\xA9", "a%20%2F%C3%A9"},
        {std::string("\0\x7f", 2), "%00%7F"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_segment(in), out) << in;
}

TEST(RequestBodies, AreWrittenCompactWithKeysInDeclaredOrder) {
    // An empty optional is written as null; its key is not left out.
    EXPECT_EQ(write_record(WizardStateUpdate{}), R"({"completed":null,"current_step":null})");
    EXPECT_EQ(write_record(WizardStateUpdate{true, std::nullopt}),
              R"({"completed":true,"current_step":null})");
    EXPECT_EQ(write_record(WizardStateUpdate{std::nullopt, "model"}),
              R"({"completed":null,"current_step":"model"})");
    // The quote, the newline and the control byte are escaped, while the slash and the UTF-8 bytes
    // pass through unchanged.
    EXPECT_EQ(write_record(CardIdBody{"q\"\n\x01/\xC3\xA9"}), "{\"card_id\":\"q\\\"\\n\\u0001/\xC3\xA9\"}");
    // Only the record's own keys keep their declared order. The nested object comes out sorted, so
    // b, a is written as a, b.
    EXPECT_EQ(write_record(EditCardBody{"c1", *parse_json(R"({"b":1,"a":2})")}),
              R"({"card_id":"c1","edited_detail":{"a":2,"b":1}})");
    EXPECT_EQ(write_record(EditCardBody{"c1", JsonValue()}), R"({"card_id":"c1","edited_detail":null})");
    EXPECT_EQ(write_record(ResumeAgentBody{"s", JsonValue(5)}), R"({"step_id":"s","payload":5})");
    EXPECT_EQ(write_record(GenappSubmitBody{"i", *parse_json("[true]")}),
              R"({"intent_id":"i","values":[true]})");
    EXPECT_EQ(write_record(JobIdBody{"j"}), R"({"job_id":"j"})");
    EXPECT_EQ(write_record(ProviderBody{"google"}), R"({"provider":"google"})");
    EXPECT_EQ(write_record(ChoiceBody{"local"}), R"({"choice":"local"})");
    EXPECT_EQ(write_record(PathBody{"/home/u"}), R"({"path":"/home/u"})");
    EXPECT_EQ(brellwyn::core::write_json(empty_body()), "{}");
}

TEST(ParseCountBody, ReadsTheCountByTheRecordRules) {
    // Unknown keys are skipped, a one-element array stands for the record, and an escaped key is
    // decoded before it is compared. 4294967295 is the largest value that fits the 32-bit count.
    const std::pair<std::string, std::uint32_t> good[] = {
        {R"({"count":3,"other":[1,{"x":null}]})", 3},
        {"[3]", 3},
        {"{\"count\":3}\n", 3},
        {R"({"count":4294967295})", 4294967295u},
        {R"( {"c\u006funt":0} )", 0},
    };
    for (const auto& [body, count] : good) {
        auto parsed = parse_count_body(body);
        ASSERT_TRUE(parsed) << body << ": " << parsed.error().message;
        EXPECT_EQ(parsed->count, count);
    }
    // One above the 32-bit maximum, or a negative number, is an invalid value; 1.0 is already the
    // wrong type. A repeated key is an error here, unlike in the pack marker, where the later one
    // counts.
    const std::pair<std::string, std::string> bad[] = {
        {"", "EOF while parsing a value"},
        {"{}", "missing field `count`"},
        {R"({"count":1,"count":2})", "duplicate field `count`"},
        {"[]", "invalid length 0, expected struct CountBody with 1 element"},
        {"[1,2]", "trailing characters"},
        {"null", "invalid type: null, expected struct CountBody"},
        {R"({"count":-1})", "invalid value"},
        {R"({"count":4294967296})", "invalid value"},
        {R"({"count":1.0})", "invalid type"},
        {R"({"count":null})", "invalid type"},
        {R"({"count":"1"})", "invalid type"},
        {R"({"count":1}x)", "trailing characters"},
    };
    for (const auto& [body, start] : bad) {
        auto parsed = parse_count_body(body);
        ASSERT_FALSE(parsed) << body;
        // Only the start is compared, because the message goes on with the position, which the
        // next check looks for.
        EXPECT_TRUE(parsed.error().message.starts_with(start)) << body << " gave " << parsed.error().message;
        EXPECT_NE(parsed.error().message.find(" at line "), std::string::npos) << parsed.error().message;
    }
}

TEST(VaultKeyFromPassword, IsThePasswordsBytes) {
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(vault_key_from_password("abc"), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(vault_key_from_password("\xC3\xA9").size(), 2u);
    EXPECT_TRUE(vault_key_from_password("").empty());
}

}  // namespace
