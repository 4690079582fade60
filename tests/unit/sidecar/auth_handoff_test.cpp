/*
 * Checks the auth.json file that passes the process id, port and token on: first its exact text,
 * then the file on disk with its rights, and last the error for a directory that cannot be made.
 * The disk tests use a temporary directory and call auth_handoff twice on one path, as a second
 * launch would.
 */
#include "sidecar/auth_handoff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/files.h"

namespace brellwyn::sidecar {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::TempDir;

// The mask keeps the permission bits and drops the file type, so the result compares directly with
// 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(AuthHandoff, FileFormIsIndentedWithAscendingKeysAndNoFinalLineFeed) {
    EXPECT_EQ(auth_handoff_json(4242, 8123, 1700000000, "t\"k"),
              "{\n  \"pid\": 4242,\n  \"port\": 8123,\n  \"started_at_epoch\": 1700000000,\n"
              "  \"token\": \"t\\\"k\",\n  \"version\": 1\n}");
}

TEST(AuthHandoff, WritesTheFileWithOwnerOnlyRightsWhetherNewOrReplaced) {
    TempDir dir;
    // Neither folder exists yet, so auth_handoff has to create both levels.
    const fs::path data = dir.path() / "nested" / "data";
    ASSERT_TRUE(auth_handoff(data, 9, "first").has_value());
    const fs::path file = data / "auth.json";
    EXPECT_EQ(mode_of(file), 0600u);
    std::string text = read_file(file);
    EXPECT_NE(text.find("\"pid\": " + std::to_string(::getpid()) + ",\n"), std::string::npos);
    EXPECT_NE(text.find("\"token\": \"first\""), std::string::npos);
    EXPECT_EQ(text.back(), '}');

    // Widens the rights to 0644, so the 0600 below can only come from the second write.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    ASSERT_TRUE(auth_handoff(data, 10, "second").has_value());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_NE(read_file(file).find("\"token\": \"second\""), std::string::npos);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

TEST(AuthHandoff, ReportsADataDirectoryThatCannotBeCreated) {
    TempDir dir;
    // No folder can be created below a plain file.
    std::ofstream(dir.path() / "plain-file") << "x";
    auto result = auth_handoff(dir.path() / "plain-file" / "data", 1, "t");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("create app_data_dir: ")) << result.error();
}

}  // namespace
}  // namespace brellwyn::sidecar
