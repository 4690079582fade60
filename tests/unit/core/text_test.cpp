/*
 * Checks the UTF-8 and white-space helpers. Tables of chosen byte strings fix the validity, lossy
 * decoding, trimming and splitting rules, while two exhaustive loops tie the functions to one
 * another: append_utf8, is_valid_utf8 and utf8_lossy must agree over every code point, and the
 * last two over every pair of bytes.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brellwyn::core {
namespace {

TEST(Text, Utf8Validity) {
    struct Case {
        // A std::string rather than a char pointer, so that a NUL can sit inside. That case passes
        // its length, 3, because the constructor without a length would stop after the a.
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},              // U+00E9
        {"\xE2\x82\xAC", true},          // U+20AC
        {"\xF0\x9F\x98\x80", true},      // U+1F600
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {std::string("a\0b", 3), true},  // NUL is a character
        {"\x80", false},                 // lone continuation
        {"\xC0\xAF", false},             // overlong
        {"\xC1\xBF", false},             // overlong
        {"\xE0\x80\xAF", false},         // overlong
        {"\xED\xA0\x80", false},         // surrogate U+D800
        {"\xF4\x90\x80\x80", false},     // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xC3", false},  // truncated at the end
        {"\xE2\x82", false},
        {"\xE2\x82x", false},
        {"\xFF", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Text, LossyDecodingReplacesMaximalSubparts) {
    // U+FFFD, the replacement character, in UTF-8. E2 82 could still have become a three-byte
    // character, so the two bytes together give one. In F4 90 80 80 the 90 cannot follow F4, so
    // each of the four bytes gives its own.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"a\x80z", "a" + r + "z"},
        {"\xE2\x82", r},  // one truncated sequence, one replacement
        {"\xE2\x82z", r + "z"},
        {"\xF0\x9F\x98", r},
        {"\xC0\xAF", r + r},          // C0 never starts a sequence
        {"\xED\xA0\x80", r + r + r},  // surrogates: each byte on its own
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xFF\xFE", r + r},
        {"\xE2\x82\xAC\xE2", "\xE2\x82\xAC" + r},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

// Surrogates must come out encoded like other code points: for U+D800 the round trip below counts
// on three bytes that are not valid UTF-8.
std::string encode(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// Every code point: scalar values are valid and kept, surrogates are refused byte by byte.
TEST(Text, EveryCodePointRoundTrips) {
    const std::string r = "\xEF\xBF\xBD";
    const std::string three = r + r + r;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const std::string bytes = encode(c);
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        // ASSERT ends the test at the first bad code point; with EXPECT one mistake could print
        // over a million failures.
        ASSERT_EQ(is_valid_utf8(bytes), !surrogate) << static_cast<unsigned>(c);
        ASSERT_EQ(utf8_lossy(bytes), surrogate ? three : bytes) << static_cast<unsigned>(c);
    }
}

// Every two-byte input: the lossy text is always valid and equals the input exactly when it is valid.
TEST(Text, LossyOutputIsAlwaysValid) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // Braces choose the initializer-list constructor, so the string holds exactly these
            // two bytes. With parentheses the first value would be a length and the second a fill
            // character.
            const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
            const std::string text = utf8_lossy(bytes);
            ASSERT_TRUE(is_valid_utf8(text)) << a << " " << b;
            ASSERT_EQ(text == bytes, is_valid_utf8(bytes)) << a << " " << b;
        }
    }
}

TEST(Text, UnicodeWhiteSpaceSet) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                              0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Mostly direct neighbours of the set, such as 0x84 and 0x86 around 0x85 and 0x200B after
    // 0x200A, with invisible format characters such as U+FEFF that are not white space.
    const char32_t other[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,
                              0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001, U'a'};
    for (char32_t c : white) EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : other) EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
}

TEST(Text, TrimAndSplitAtUnicodeWhiteSpace) {
    struct Case {
        std::string text;
        std::string trimmed;
        std::vector<std::string> pieces;
    };
    // White space of two or three bytes, which must be trimmed as whole characters. In the case
    // that uses all three, both ends go and the ideographic space between a and b stays.
    const std::string nbsp = "\xC2\xA0";
    const std::string ideographic = "\xE3\x80\x80";
    const std::string nel = "\xC2\x85";
    const Case cases[] = {
        {"", "", {}},
        {" \t\r\n", "", {}},
        {" port=8123 token=abc ", "port=8123 token=abc", {"port=8123", "token=abc"}},
        {"\tport=1\t\tpid=4\v\ftoken=", "port=1\t\tpid=4\v\ftoken=", {"port=1", "pid=4", "token="}},
        {nbsp + "a" + ideographic + "b" + nel, "a" + ideographic + "b", {"a", "b"}},
        {"x\xE2\x80\xAFy\xE2\x81\x9Fz", "x\xE2\x80\xAFy\xE2\x81\x9Fz", {"x", "y", "z"}},
        // Zero-width space and a non-breaking-looking letter are not white space.
        {"a\xE2\x80\x8B"
         "b \xC3\xA9",
         "a\xE2\x80\x8B"
         "b \xC3\xA9",
         {"a\xE2\x80\x8B"
          "b",
          "\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
        // A run of white space is one separator: the two tabs after port=1 give no empty piece,
        // and a text of nothing but white space gives no pieces.
        const auto pieces = split_white_space(c.text);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces)
            << testing::PrintToString(c.text);
    }
}

}  // namespace
}  // namespace brellwyn::core
