/*
 * Pins the byte format that carries a working directory and arguments between instances, and the
 * choice of folder for single-instance use. The message is encoded and decoded again, then the
 * decoder is given cut, odd and badly encoded bytes. The folder comes from the environment or
 * falls back to one in /tmp named after the user id, and private_folder sets the conditions such a
 * folder must meet. These tests change the process environment and create real folders, so they
 * depend on the user they run as.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "os/user_dirs.h"
#include "support/env.h"
#include "support/files.h"

namespace brellwyn::platform {
namespace {

TEST(HandOver, EncodesTheWorkingDirectoryThenEachArgumentAfterABar) {
    const HandOver message{"/home/u/work", {"/usr/bin/brellwyn", "--x", "é"}};
    const std::string bytes = encode_hand_over(message);
    using namespace std::string_literals;
    // The `s` suffix keeps the closing NUL in the expected text; a plain literal would be compared
    // only up to it. The "é" goes through unchanged as its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(bytes, "/home/u/work|/usr/bin/brellwyn|--x|\xc3\xa9\0"s);
    const auto back = decode_hand_over(bytes);
    EXPECT_EQ(back.cwd, message.cwd);
    EXPECT_EQ(back.args, message.args);
}

TEST(HandOver, DecodesUpToTheFirstNulReplacingBadBytesAndSplittingAtEveryBar) {
    struct Case {
        std::string bytes;
        std::string cwd;
        std::vector<std::string> args;
    };
    // The explicit lengths, 11 and 7, keep the embedded NULs that a plain literal would be cut at.
    // Bars have no escape, so "/w|a||" yields "a" and two empty arguments, and a lone FF byte
    // becomes the three-byte replacement character.
    const Case cases[] = {
        {std::string("/w\0|ignored", 11), "/w", {}}, {"/w|a|b", "/w", {"a", "b"}},  // no NUL: the whole text
        {"/w|a|b|c", "/w", {"a", "b", "c"}},         {std::string("/w|a||\0", 7), "/w", {"a", "", ""}},
        {"/w|\xff", "/w", {"\xef\xbf\xbd"}},         {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto decoded = decode_hand_over(c.bytes);
        EXPECT_EQ(decoded.cwd, c.cwd);
        EXPECT_EQ(decoded.args, c.args);
    }
}

TEST(SingleInstanceDir, UsesTheRuntimeFolderElseAPrivateFolderInTmp) {
    const test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", "/run/user/4242");
    // Nothing here creates this folder, so an absolute value is expected back just as it was set.
    EXPECT_EQ(single_instance_dir().value_or("(error)"), "/run/user/4242");

    // A relative value is not a runtime folder.
    runtime_dir.set("relative");
    auto fallback = single_instance_dir();
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(*fallback, "/tmp/brellwyn-" + std::to_string(::getuid()));
    struct stat info{};
    ASSERT_EQ(::stat(fallback->c_str(), &info), 0);
    // The mask drops the file-type bits, leaving the permissions to compare.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
}

TEST(SingleInstanceDir, APrivateFolderMustBeAFolderOfOursClosedToOthers) {
    const test::TempDir temp("brellwyn-private-test");
    const std::filesystem::path& base = temp.path();
    ASSERT_FALSE(base.empty());

    // The folder does not exist yet, so this call has to create it, closed to group and others.
    EXPECT_EQ(os::private_folder(base / "fresh").value_or("(error)"), base / "fresh");
    struct stat info{};
    ASSERT_EQ(::stat((base / "fresh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The mode is set separately because the one given at creation depends on the umask.
    std::filesystem::create_directory(base / "open");
    ::chmod((base / "open").c_str(), 0755);
    // The target is a folder that passes on its own, so a refusal can only come from the link
    // itself not being followed.
    std::filesystem::create_directory_symlink(base / "fresh", base / "link");
    {
        std::ofstream(base / "file") << "x";
    }
    struct Case {
        const char* name;
        std::string error;
    };
    // "missing/below" shows that just the last part of a path is created: with its parent absent,
    // the system's own error is passed on.
    const Case cases[] = {
        {"open", (base / "open").string() + " is open to other users"},
        {"link", (base / "link").string() + " is not a folder"},
        {"file", (base / "file").string() + " is not a folder"},
        {"missing/below",
         "cannot create " + (base / "missing/below").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = os::private_folder(base / c.name);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    if (::getuid() == 0) {
        // Only root can hand a folder to someone else, which is what an attacker's folder looks like.
        std::filesystem::create_directory(base / "theirs");
        ::chmod((base / "theirs").c_str(), 0700);
        // The mode is already 0700, so ownership is the one condition left to fail.
        ASSERT_EQ(::chown((base / "theirs").c_str(), 65534, 65534), 0);
        auto theirs = os::private_folder(base / "theirs");
        ASSERT_FALSE(theirs);
        EXPECT_EQ(theirs.error(), (base / "theirs").string() + " belongs to another user");
    }
}

}  // namespace
}  // namespace brellwyn::platform
