// The JSON value, the strict reader and the writers.
#include "core/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace brellwyn::core {
namespace {

// Gives acceptance a text of its own, in brackets so that it cannot be mistaken for a message,
// which lets one table hold accepted and rejected inputs. Without the second argument the reader's
// default limits apply.
std::string parse_error(std::string_view text, const JsonReadLimits& limits = {}) {
    auto parsed = parse_json(text, limits);
    if (parsed) return "(accepted)";
    return parsed.error().message;
}

// An aggregate filled by position: rows with two fields keep the default for values, which is too
// large for any input here to reach.
struct ErrorCase {
    std::string input;
    std::string message;
    std::size_t values = SIZE_MAX;  // the limit on the values read
};

// Every failure names the problem and where reading stopped: line from 1, column counting the
// bytes of that line.
TEST(JsonReader, MessagesAndPositions) {
    const ErrorCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  ", "EOF while parsing a value at line 1 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"\f{}", "expected value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nan", "expected ident at line 1 column 2"},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
        {"[1,\n", "EOF while parsing a value at line 2 column 0"},
        {"[1]\r\n\r\nx", "trailing characters at line 3 column 1"},
        // A limit on the values read: exactly at it the document reads, one more fails at that value's
        // first byte; a document within it fails as it would without it.
        {"[1,2]", "(accepted)", 3},
        {"[1,2]", "more than 2 values at line 1 column 4", 2},
        {"{\"a\":[],\n\"b\":{}}", "more than 2 values at line 2 column 5", 2},
        {"[[],[],[]]", "more than 3 values at line 1 column 8", 3},
        {"[1,]", "trailing comma at line 1 column 4", 2},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", 2},
    };
    for (const auto& c : cases) {
        // Containers count as values and keys do not: "[1,2]" holds three, the array and two
        // numbers, so a limit of 2 fails at the second number in column 4. Limits other than
        // values keep their defaults.
        EXPECT_EQ(parse_error(c.input, {.values = c.values}), c.message) << "input: " << c.input;
    }
}

TEST(JsonReader, AcceptsBlanksAroundOneDocument) {
    // Space, tab, carriage return and line feed are the blanks JSON allows; the form feed is
    // rejected in the table above. A bare string, number or null is a whole document as well.
    for (std::string_view text : {"{}\n", " \t\r\n[ 1 , 2 ]\n\n", "\"x\"", "null", "  -0.5e-3  "}) {
        EXPECT_TRUE(parse_json(text).has_value()) << text;
    }
}

TEST(JsonReader, NestingLimitIs127Levels) {
    // The nth opening bracket stands in column n, so the column in the error equals the level that
    // was refused.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json(nested(127)).has_value());
    EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
    // Objects count alike: 127 levels of {"k": ... } read, 128 do not.
    std::string objects;
    // Each opening adds five bytes, and the 1 put in afterwards gives the innermost key its value.
    for (int i = 0; i < 127; ++i) objects += "{\"k\":";
    objects += "1";
    objects.append(127, '}');
    EXPECT_TRUE(parse_json(objects).has_value());
    // One more object around the 127 makes 128 levels. The refused brace is the innermost one,
    // after 127 openings of 5 bytes: 127 * 5 + 1 = 636.
    EXPECT_EQ(parse_error("{\"k\":" + objects + "}"), "recursion limit exceeded at line 1 column 636");
    // Unclosed openings far beyond the limit fail at the limit, without deep recursion.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, NumbersKeepTheirKind) {
    struct NumberCase {
        std::string text;
        JsonNumber expected;
    };
    // The kind follows from the text: an integer without a sign is unsigned, a negative one
    // signed, and a fraction or exponent makes a double even when the amount is whole, as in 1.0
    // and 1e2. The rows at the 64-bit bounds are paired with the integers one step beyond them. -0
    // is a double because an integer could not keep the sign, and a tiny exponent underflows to
    // 0.0 instead of failing.
    const NumberCase cases[] = {
        {"0", {std::uint64_t{0}}},
        {"5", {std::uint64_t{5}}},
        {"-5", {std::int64_t{-5}}},
        {"18446744073709551615", {std::numeric_limits<std::uint64_t>::max()}},
        {"-9223372036854775808", {std::numeric_limits<std::int64_t>::min()}},
        // Beyond 64 bits an integer reads as the nearest double.
        {"18446744073709551616", {18446744073709551616.0}},
        {"-9223372036854775809", {-9223372036854775809.0}},
        {"100000000000000000000000000000", {1e29}},
        {"1.5", {1.5}},
        {"1.0", {1.0}},
        {"1e2", {100.0}},
        {"1E-2", {0.01}},
        {"-0", {-0.0}},
        {"123e-10000000", {0.0}},
        {"4.9406564584124654e-324", {4.9406564584124654e-324}},
        {"1.7976931348623157e308", {1.7976931348623157e308}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        ASSERT_TRUE(parsed->is_number()) << c.text;
        // The index tells which alternative the variant holds. Checking it apart from the value
        // shows whether a failure is a wrong kind or a wrong amount.
        EXPECT_EQ(parsed->as_number().value.index(), c.expected.value.index()) << c.text;
        EXPECT_EQ(parsed->as_number(), c.expected) << c.text;
    }
    auto negative_zero = parse_json("-0");
    ASSERT_TRUE(negative_zero.has_value());
    // -0.0 and 0.0 compare equal as doubles, so the row in the table cannot prove that the sign
    // survived; signbit can.
    EXPECT_TRUE(std::signbit(std::get<double>(negative_zero->as_number().value)));
}

TEST(JsonWriter, DoublesUseTheShortestFormThatReadsBack) {
    struct DoubleCase {
        double value;
        std::string text;
    };
    // Whole amounts carry ".0", since "1" would read back as an unsigned integer. Forms with an
    // exponent, such as 1e21, need no such ending because the exponent already makes them doubles.
    const DoubleCase cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {1e21, "1e21"},
        {1e-7, "1e-7"},
        {5e-324, "5e-324"},
        {-0.0, "-0.0"},
        {1e20, "1e20"},
        {123456.789, "123456.789"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_json(JsonValue(c.value)), c.text);
        auto back = parse_json(c.text);
        ASSERT_TRUE(back.has_value()) << c.text;
        // Comparing bit patterns is stricter than ==: it tells -0.0 from 0.0 and notices a
        // difference in the last bit.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(back->as_number().value)),
                  std::bit_cast<std::uint64_t>(c.value))
            << c.text;
    }
    // JSON has no infinity or NaN.
    EXPECT_EQ(write_json(JsonValue(std::numeric_limits<double>::infinity())), "null");
    // The kind is lost on the way: read back, such a value is a null and no longer a number.
    EXPECT_EQ(write_json(JsonValue(std::numeric_limits<double>::quiet_NaN())), "null");
    EXPECT_EQ(write_json(JsonValue(std::int64_t{-7})), "-7");
    // This maximum has no exact double, so the digits would change if integers were written by way
    // of one.
    EXPECT_EQ(write_json(JsonValue(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
    auto parsed = parse_json(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC\uD834\uDD1E", "\u0000", "é€𝄞"])");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    const JsonArray& a = parsed->as_array();
    EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(a[1].as_string(), "\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E");
    // Built with a length, because the literal "\0" converted to std::string would be empty. The
    // decoded zero byte must count as content and not end the string.
    EXPECT_EQ(a[2].as_string(), std::string(1, '\0'));
    // The same characters written directly and as escapes must give identical bytes.
    EXPECT_EQ(a[3].as_string(), a[1].as_string());
}

TEST(JsonReader, RepeatedKeyKeepsTheLastValueAndWritesKeysAscending) {
    auto parsed = parse_json(R"({"b":1,"a":1,"a":{"y":true,"x":null}})");
    ASSERT_TRUE(parsed.has_value());
    // The later object replaces the earlier 1 completely. Keys are sorted at every depth, so the
    // inner y and x change places too.
    EXPECT_EQ(write_json(*parsed), R"({"a":{"x":null,"y":true},"b":1})");
    // Byte order, not alphabetical order: upper case before lower case, UTF-8 after ASCII.
    auto bytes = parse_json(R"({"é":1,"b":2,"B":3,"a":4})");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(write_json(*bytes), R"({"B":3,"a":4,"b":2,"é":1})");
}

TEST(JsonWriter, EscapesStringsAsRequired) {
    // Quotation mark and reverse solidus escaped; the five named controls by letter; other
    // controls as \u00xx in lower case; solidus, DEL and non-ASCII as they are.
    EXPECT_EQ(json_quote("q\"\\/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9"),
              "\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xC3\xA9\"");
    EXPECT_EQ(json_quote(""), "\"\"");
    // Starting with content shows that append_json_quoted adds to the end of the string and does
    // not replace it.
    std::string out = "x";
    append_json_quoted(out, "a\"b\nc\x01");
    EXPECT_EQ(out, "x\"a\\\"b\\nc\\u0001\"");
}

TEST(JsonWriter, PrettyFormIndentsTwoBlanks) {
    JsonObject auth;
    auth.emplace("version", JsonValue(1));
    auth.emplace("token", JsonValue("t\"k"));
    auth.emplace("port", JsonValue(8123));
    auth.emplace("pid", JsonValue(42));
    auth.emplace("started_at_epoch", JsonValue(0));
    // The members were added in another order; the output is ascending, as in the compact form,
    // and has no line feed after the last brace.
    EXPECT_EQ(write_json_pretty(JsonValue(auth)),
              "{\n  \"pid\": 42,\n  \"port\": 8123,\n  \"started_at_epoch\": 0,\n  \"token\": \"t\\\"k\",\n"
              "  \"version\": 1\n}");
    auto nested = parse_json(R"({"a":[1,{},[]],"b":{"c":null}})");
    ASSERT_TRUE(nested.has_value());
    // Each level adds two blanks, and empty containers stay on one line, inside others as well as
    // at the top.
    EXPECT_EQ(write_json_pretty(*nested),
              "{\n  \"a\": [\n    1,\n    {},\n    []\n  ],\n  \"b\": {\n    \"c\": null\n  }\n}");
    EXPECT_EQ(write_json_pretty(JsonValue(JsonObject{})), "{}");
    EXPECT_EQ(write_json_pretty(JsonValue(JsonArray{})), "[]");
    EXPECT_EQ(write_json_pretty(JsonValue("x")), "\"x\"");
}

TEST(JsonWriter, CompactRoundTrip) {
    // The exact comparison works only because this text is already in the writer's form: keys
    // ascending, no blanks, numbers in their shortest form. Text added here must keep to that.
    const std::string text = R"({"a":[true,false,null,-1,2,0.5,"s\n"],"b":{},"c":[]})";
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(write_json(*parsed), text);
    // The pretty form differs only in blanks, so reading it must give an equal value.
    auto again = parse_json(write_json_pretty(*parsed));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *parsed);
}

TEST(JsonValue, DescribesValuesAsTheMessagesDo) {
    struct DescribeCase {
        JsonValue value;
        std::string text;
    };
    // These texts are for people and differ from the JSON writer's. Doubles are spelled out
    // without an exponent (1e-7 becomes 0.0000001, where the writer gives 1e-7), and control
    // characters take braces with as few hex digits as needed. U+0085, the bytes C2 85, is escaped
    // although it is valid UTF-8, while é is kept. Arrays and objects are named by kind alone,
    // without their content.
    const DescribeCase cases[] = {
        {JsonValue(), "null"},
        {JsonValue(true), "boolean `true`"},
        {JsonValue(false), "boolean `false`"},
        {JsonValue(5), "integer `5`"},
        {JsonValue(-5), "integer `-5`"},
        {JsonValue(1.5), "floating point `1.5`"},
        {JsonValue(1.0), "floating point `1.0`"},
        {JsonValue(1e3), "floating point `1000.0`"},
        {JsonValue(1e-7), "floating point `0.0000001`"},
        {JsonValue(-0.0), "floating point `-0.0`"},
        {JsonValue("x"), "string \"x\""},
        {JsonValue("a\"b\\c\n"), "string \"a\\\"b\\\\c\\n\""},
        {JsonValue("\x01\x7f\xC2\x85\xC3\xA9\t"), "string \"\\u{1}\\u{7f}\\u{85}\xC3\xA9\\t\""},
        {JsonValue(JsonArray{}), "sequence"},
        {JsonValue(JsonObject{}), "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.text);
}

TEST(JsonValue, CopiesAreIndependent) {
    JsonValue a(JsonObject{{"k", JsonValue(JsonArray{JsonValue(1)})}});
    JsonValue b = a;
    // Changes an array two levels down, so a copy that shared its inner containers would show the
    // 2 in a as well.
    b.as_object()["k"].as_array().push_back(JsonValue(2));
    b.as_object().emplace("n", JsonValue());
    EXPECT_EQ(write_json(a), R"({"k":[1]})");
    EXPECT_EQ(write_json(b), R"({"k":[1,2],"n":null})");
    ASSERT_NE(b.find("k"), nullptr);
    EXPECT_EQ(b.find("missing"), nullptr);
    // Asking a value that is not an object gives null, the same answer as for a missing key, so
    // callers need not check the kind first.
    EXPECT_EQ(JsonValue(3).find("k"), nullptr);
    // A non-negative signed value is an unsigned number, as the reader gives it.
    EXPECT_EQ(JsonValue(std::int64_t{3}), JsonValue(std::uint64_t{3}));
    // The rule holds even when the signed alternative is chosen explicitly through JsonNumber.
    EXPECT_EQ(JsonValue(JsonNumber{std::int64_t{3}}), JsonValue(std::uint64_t{3}));
    // Equality includes the kind: an integer and a double of the same amount differ.
    EXPECT_NE(JsonValue(3), JsonValue(3.0));
}

}  // namespace
}  // namespace brellwyn::core
