/*
 * Checks the reading and masking of the line that announces a port and token after a fixed marker.
 * parse_ready_line and mask_ready_line work on a whole line, while ReadyLineParser takes it in
 * parts through feed, then finish, and then gives result. The whole-line functions are tested
 * first on tables of cases and then serve as the measure for the parser in parts. Tokens must not
 * show up in masked text or in errors.
 */
#include "sidecar/ready_line.h"

#include <gtest/gtest.h>

#include "sidecar/kernel_contract.h"

namespace brellwyn::sidecar {
namespace {

struct ReadyCase {
    const char* name;
    std::string line;
    std::optional<ReadyInfo> expected;  // none: malformed
};

TEST(ReadyLine, ParsesPortAndTokenByTheRules) {
    // The last piece with a key decides, even if it is bad: "port=x port=1" gives 1, but "port=1
    // port=x" is malformed. "port:7" has no equals sign and is skipped like any unknown piece. A
    // port must fit 0 to 65535, so 70000 is refused, and one plus sign or leading zeros are
    // allowed.
    const std::vector<ReadyCase> cases = {
        {"plain", "BRELLWYN_SIDECAR_READY port=8123 token=abc", ReadyInfo{8123, "abc"}},
        {"tabs and blanks", "BRELLWYN_SIDECAR_READY\t port=8123 \t\ttoken=abc  ", ReadyInfo{8123, "abc"}},
        {"no blank after marker", "BRELLWYN_SIDECAR_READYport=8123 token=abc", ReadyInfo{8123, "abc"}},
        {"unicode white space", "BRELLWYN_SIDECAR_READY\u3000port=8123\u00a0token=abc\u2029",
         ReadyInfo{8123, "abc"}},
        {"plus sign", "BRELLWYN_SIDECAR_READY port=+8123 token=t", ReadyInfo{8123, "t"}},
        {"leading zeros", "BRELLWYN_SIDECAR_READY port=0008123 token=t", ReadyInfo{8123, "t"}},
        {"port zero", "BRELLWYN_SIDECAR_READY port=0 token=t", ReadyInfo{0, "t"}},
        {"port max", "BRELLWYN_SIDECAR_READY port=65535 token=t", ReadyInfo{65535, "t"}},
        {"empty token", "BRELLWYN_SIDECAR_READY port=1 token=", ReadyInfo{1, ""}},
        {"any order, unknown pieces", "BRELLWYN_SIDECAR_READY pid=4 token=z port=9 port:7",
         ReadyInfo{9, "z"}},
        {"last token wins", "BRELLWYN_SIDECAR_READY token=a port=2 token=b", ReadyInfo{2, "b"}},
        {"invalid then valid port", "BRELLWYN_SIDECAR_READY port=x port=1 token=t", ReadyInfo{1, "t"}},
        {"valid then invalid port", "BRELLWYN_SIDECAR_READY port=1 port=x token=t", std::nullopt},
        {"too large", "BRELLWYN_SIDECAR_READY port=70000 token=t", std::nullopt},
        {"negative", "BRELLWYN_SIDECAR_READY port=-1 token=t", std::nullopt},
        {"empty port", "BRELLWYN_SIDECAR_READY port= token=t", std::nullopt},
        {"letters", "BRELLWYN_SIDECAR_READY port=81a token=t", std::nullopt},
        {"two signs", "BRELLWYN_SIDECAR_READY port=++1 token=t", std::nullopt},
        {"sign only", "BRELLWYN_SIDECAR_READY port=+ token=t", std::nullopt},
        {"no token", "BRELLWYN_SIDECAR_READY port=1", std::nullopt},
        {"no port", "BRELLWYN_SIDECAR_READY token=t", std::nullopt},
        {"key in other case", "BRELLWYN_SIDECAR_READY PORT=1 token=t", std::nullopt},
        {"marker only", "BRELLWYN_SIDECAR_READY", std::nullopt},
        {"blank before marker", " BRELLWYN_SIDECAR_READY port=1 token=t", std::nullopt},
        {"invalid UTF-8", "BRELLWYN_SIDECAR_READY port=1 token=\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_ready_line(c.line);
        if (c.expected) {
            // An assertion, because the next line dereferences the result.
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *c.expected);
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
}

TEST(ReadyLine, MalformedErrorHoldsTheLineWithTokensMasked) {
    // The bad port makes the line fail, and both tokens have to be masked in the error, not just
    // the last one, which is the one a parse would use.
    auto got = parse_ready_line("BRELLWYN_SIDECAR_READY token=s3cret port=x token=again");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              "malformed READY line: BRELLWYN_SIDECAR_READY token=<redacted> port=x token=<redacted>");
}

TEST(ReadyLine, MaskReplacesOnlyTokenValues) {
    struct MaskCase {
        std::string line;
        std::string masked;
    };
    // A piece counts as a token only if it begins with "token=", so "xtoken=abc" stays as it is.
    // One directly behind the marker is masked, since the marker needs no blank after it, and an
    // empty value gets the mask as well.
    const std::vector<MaskCase> cases = {
        {"BRELLWYN_SIDECAR_READY port=1 token=abc", "BRELLWYN_SIDECAR_READY port=1 token=<redacted>"},
        {"BRELLWYN_SIDECAR_READYtoken=abc\tport=1", "BRELLWYN_SIDECAR_READYtoken=<redacted>\tport=1"},
        {"BRELLWYN_SIDECAR_READY token= port=1", "BRELLWYN_SIDECAR_READY token=<redacted> port=1"},
        {"BRELLWYN_SIDECAR_READY xtoken=abc", "BRELLWYN_SIDECAR_READY xtoken=abc"},
        // Invalid UTF-8 is masked in its repaired form.
        {"BRELLWYN_SIDECAR_READY port=1 token=ab\xff", "BRELLWYN_SIDECAR_READY port=1 token=<redacted>"},
        // Not a READY line: logged exactly as read.
        {"hello token=abc", "hello token=abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_ready_line(c.line), c.masked) << c.line;
    }
}

// Fed in parts cut anywhere between characters, the parser gives what the whole line gives, and the
// masked parts put together are the masked line.
TEST(ReadyLine, PartsGiveWhatTheWholeLineGives) {
    // The lines cover white space of several bytes, an empty token, a key that only begins like
    // "token", a line that breaks off inside that word, and two kinds of bad port.
    const std::string lines[] = {
        "BRELLWYN_SIDECAR_READY port=8123 token=abcdef",
        "BRELLWYN_SIDECAR_READY\u3000port=+08123\u00a0token=s3cret token= port=9",
        "BRELLWYN_SIDECAR_READYtoken=abc\tport=1 pid=4 tokenx=y toke",
        "BRELLWYN_SIDECAR_READY port=1 port=x token=t",
        "BRELLWYN_SIDECAR_READY token=a port=70000",
    };
    for (const auto& line : lines) {
        const auto whole = parse_ready_line(line);
        // The first cut is never inside the marker, so the first part always holds all 22 bytes of
        // it. Equal cuts, or cuts at the end, also give empty parts.
        for (std::size_t cut1 = k_ready_marker.size(); cut1 <= line.size(); ++cut1) {
            for (std::size_t cut2 = cut1; cut2 <= line.size(); cut2 += 3) {
                // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut before it
                // would split one and is skipped. The remainder turns a cut at the end of the line
                // into index 0, the "B" of the marker, which avoids reading past the text and
                // never counts as a continuation.
                if ((static_cast<unsigned char>(line[cut1 % line.size()]) & 0xC0) == 0x80 ||
                    (static_cast<unsigned char>(line[cut2 % line.size()]) & 0xC0) == 0x80)
                    continue;
                ReadyLineParser parser;
                std::string masked = parser.feed(line.substr(0, cut1));
                masked += parser.feed(line.substr(cut1, cut2 - cut1));
                masked += parser.feed(line.substr(cut2));
                // finish() may still return text, so its output has to be joined before the
                // comparison.
                masked += parser.finish();
                EXPECT_EQ(masked, mask_ready_line(line)) << line << " cut at " << cut1 << "," << cut2;
                // Compares the error text as well when the line is malformed, so the parts must
                // lead to the same message as the whole line.
                EXPECT_EQ(parser.result(), whole) << line << " cut at " << cut1 << "," << cut2;
            }
        }
    }
}

TEST(ReadyLine, LongLineKeepsOnlyWhatTheParseNeeds) {
    // A token after megabytes of other pieces is found; an overlong token makes the line malformed,
    // and the error text is cut rather than growing with the line.
    ReadyLineParser parser;
    (void)parser.feed("BRELLWYN_SIDECAR_READY x=");
    const std::string filler(std::size_t{1024} * 1024, 'x');
    // Four times 1 MiB inside one unknown piece: each part has to come back unchanged at once and
    // must not be stored up.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(parser.feed(filler), filler);
    // The leading blank ends the long piece; without it the token would be part of the value of
    // "x".
    EXPECT_EQ(parser.feed(" token=late port=7"), " token=<redacted> port=7");
    (void)parser.finish();
    EXPECT_EQ(parser.result(), (ReadyInfo{7, "late"}));

    ReadyLineParser overlong;
    (void)overlong.feed("BRELLWYN_SIDECAR_READY port=7 token=");
    // Nothing of a token's value may come out, however long it is and however many parts it
    // arrives in.
    EXPECT_EQ(overlong.feed(filler), "");
    EXPECT_EQ(overlong.feed("y"), "");
    (void)overlong.finish();
    // The port is valid, so the length of the token is the only reason for the failure.
    ASSERT_FALSE(overlong.result().has_value());
    EXPECT_EQ(overlong.result().error(),
              "malformed READY line: BRELLWYN_SIDECAR_READY port=7 token=<redacted>");

    // This line has a token but no port, and its "x" piece grows to 3 MiB, which puts the limit on
    // the error text to the test.
    ReadyLineParser malformed;
    (void)malformed.feed("BRELLWYN_SIDECAR_READY token=t x=");
    for (int i = 0; i < 3; ++i) (void)malformed.feed(filler);
    (void)malformed.finish();
    ASSERT_FALSE(malformed.result().has_value());
    // The 64 bytes on top leave room for what is added to the cut line: "malformed READY line: "
    // takes 22 bytes and the closing ellipsis 3.
    EXPECT_LE(malformed.result().error().size(), ReadyLineParser::k_max_error_line + 64);
    EXPECT_TRUE(malformed.result().error().ends_with("x\u2026"));
}

TEST(ReadyLine, IsReadyLineNeedsTheWholeMarkerAtTheStart) {
    EXPECT_TRUE(is_ready_line("BRELLWYN_SIDECAR_READY"));
    EXPECT_FALSE(is_ready_line("BRELLWYN_SIDECAR_READ"));
    EXPECT_FALSE(is_ready_line("brellwyn_sidecar_ready port=1 token=t"));
    // The marker is what a reader compares at the start of a line, so its length is fixed here
    // along with the text.
    EXPECT_EQ(k_ready_marker.size(), 22u);
}

}  // namespace
}  // namespace brellwyn::sidecar
