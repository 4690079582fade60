/*
 * Checks how entry names become relative paths or are refused, how a target path gets its
 * temporary neighbour, and how a marker file records which pack a directory holds. The path tests
 * are plain tables over calls that share no state. The marker tests share a fixture with one
 * directory, one digest and one pack entry; they create the marker through write_pack_marker or by
 * hand, then ask installed_pack_matches for the verdict.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "bootstrap/unpack.h"
#include "support/files.h"

namespace brellwyn::bootstrap {
namespace {

namespace fs = std::filesystem;

TEST(EntrySafePath, KeepsInsideNamesAndRefusesTheRest) {
    // Empty components and a trailing slash vanish, while . and .. stay as written. What counts is
    // the depth on the way: a/../b goes 1, 0, 1 and is kept, a/../../evil.txt would drop below the
    // start and is refused. The explicit length 3 keeps the NUL inside the string.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"bin/brellwyn-sidecar", "bin/brellwyn-sidecar"},
        {"dir/", "dir"},
        {"a\\b\\c.txt", "a/b/c.txt"},  // the backslash separates too: no file named a\b
        {"a/../b", "a/../b"},          // climbs back but stays inside
        {"./a/./b", "./a/./b"},
        {"a//b", "a/b"},
        {"café/ünï.txt", "café/ünï.txt"},
        {"../evil.txt", std::nullopt},
        {"a/../../evil.txt", std::nullopt},
        {"a\\..\\..\\evil.txt", std::nullopt},
        {"/abs.txt", std::nullopt},
        {"\\abs.txt", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"C:/x.txt", std::nullopt},
        {"c:x.txt", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        const auto got = entry_safe_path(name);
        if (expected) {
            ASSERT_TRUE(got) << name;
            EXPECT_EQ(got->generic_string(), *expected) << name;
        } else {
            // The streamed text is evaluated only when the check fails, which is when got holds a
            // path to print.
            EXPECT_FALSE(got) << name << " gave " << got->string();
        }
    }
}

TEST(StagingPath, ReplacesTheLastExtension) {
    // The text after the last dot is replaced, not added to, so kernel-1.2 turns into
    // kernel-1.tmp. A trailing slash is dropped first, which keeps the result beside the target
    // instead of inside it.
    const std::pair<fs::path, fs::path> cases[] = {
        {"/d/runtime/brellwyn-core", "/d/runtime/brellwyn-core.tmp"},
        {"/d/runtime/kernel-1.2", "/d/runtime/kernel-1.tmp"},
        {"/d/runtime/brellwyn-core/", "/d/runtime/brellwyn-core.tmp"},
    };
    for (const auto& [target, staging] : cases) {
        EXPECT_EQ(staging_path_for(target), staging) << target;
    }
}

class MarkerTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_FALSE(m_dir.empty()); }
    void write_marker(std::string_view text) { test::write_file(m_dir / ".pack-manifest.json", text); }
    // Members are initialised in declaration order: m_dir reads m_temp, and m_entry copies m_sha,
    // so these lines cannot be swapped freely.
    const test::TempDir m_temp{"brellwyn-marker"};
    const fs::path m_dir = m_temp.path();
    const std::string m_sha = "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8";
    const PackEntry m_entry{"1.2.0", true, "linux", "u", m_sha, 1, "brellwyn-core"};
};

TEST_F(MarkerTest, WritesCompactSortedAndMatches) {
    ASSERT_TRUE(write_pack_marker(m_dir, "1.2.0", m_sha));
    EXPECT_EQ(test::read_file(m_dir / ".pack-manifest.json"),
              R"({"sha256":")" + m_sha + R"(","version":"1.2.0"})");
    EXPECT_TRUE(installed_pack_matches(m_dir, m_entry));
    // A missing directory is reported as false.
    EXPECT_FALSE(write_pack_marker(m_dir / "absent", "1.2.0", m_sha));
}

TEST_F(MarkerTest, MatchesOnlyTheSameVersionAndDigest) {
    std::string upper = m_sha;
    // The cast to unsigned char matters because std::toupper is undefined for negative values.
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Layout, key order and extra keys do not matter, but the values must be equal byte for byte:
    // a trailing space, upper-case digits or a number instead of a string all fail, as does text
    // that is not one valid JSON object.
    const std::pair<std::string, bool> cases[] = {
        {"{ \"version\" : \"1.2.0\" ,\n \"sha256\" : \"" + m_sha + "\" }\n", true},
        {R"({"version":"1.2.0","sha256":")" + m_sha + R"(","other":[1,2]})", true},
        {R"({"version":"0.0.0","sha256":")" + m_sha + R"(","version":"1.2.0"})",
         true},  // the later one counts
        {R"({"version":"1.2.0","sha256":")" + upper + R"("})", false},
        {R"({"version":"1.2.0 ","sha256":")" + m_sha + R"("})", false},
        {R"({"version":"1.2.1","sha256":")" + m_sha + R"("})", false},
        {R"({"version":120,"sha256":")" + m_sha + R"("})", false},
        {R"({"sha256":")" + m_sha + R"("})", false},
        {R"(["1.2.0",")" + m_sha + R"("])", false},
        {"{}", false},
        {R"({"version":"1.2.0","sha256":")" + m_sha + R"("} trailing)", false},
        {"{\"version\":\"1.2.0\xff\",\"sha256\":\"" + m_sha + "\"}", false},
    };
    for (const auto& [text, matches] : cases) {
        write_marker(text);
        EXPECT_EQ(installed_pack_matches(m_dir, m_entry), matches) << text;
    }
    fs::remove(m_dir / ".pack-manifest.json");
    EXPECT_FALSE(installed_pack_matches(m_dir, m_entry));
}

}  // namespace
}  // namespace brellwyn::bootstrap
