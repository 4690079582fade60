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
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *c.expected);
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
}

TEST(ReadyLine, MalformedErrorHoldsTheLineWithTokensMasked) {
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

TEST(ReadyLine, IsReadyLineNeedsTheWholeMarkerAtTheStart) {
    EXPECT_TRUE(is_ready_line("BRELLWYN_SIDECAR_READY"));
    EXPECT_FALSE(is_ready_line("BRELLWYN_SIDECAR_READ"));
    EXPECT_FALSE(is_ready_line("brellwyn_sidecar_ready port=1 token=t"));
    EXPECT_EQ(k_ready_marker.size(), 22u);
}

}  // namespace
}  // namespace brellwyn::sidecar
