#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/single_instance.h"

namespace brellwyn::platform {
namespace {

TEST(HandOver, EncodesTheWorkingDirectoryThenEachArgumentAfterABar) {
    const HandOver message{"/home/u/work", {"/usr/bin/brellwyn", "--x", "é"}};
    const std::string bytes = encode_hand_over(message);
    using namespace std::string_literals;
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
    const Case cases[] = {
        {std::string("/w\0|ignored", 11), "/w", {}},
        {"/w|a|b", "/w", {"a", "b"}},  // no NUL: the whole text
        {"/w|a|b|c", "/w", {"a", "b", "c"}},
        {std::string("/w|a||\0", 7), "/w", {"a", "", ""}},
        {"/w|\xff", "/w", {"\xef\xbf\xbd"}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto decoded = decode_hand_over(c.bytes);
        EXPECT_EQ(decoded.cwd, c.cwd);
        EXPECT_EQ(decoded.args, c.args);
    }
}

// Restores an environment variable at the end of a test.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : m_name(name) {
        if (const char* value = std::getenv(name)) m_value = value;
    }
    ~EnvGuard() {
        if (m_value) ::setenv(m_name, m_value->c_str(), 1);
        else ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_value;
};

TEST(SingleInstanceDir, UsesTheRuntimeFolderElseAPrivateFolderInTmp) {
    EnvGuard guard("XDG_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(single_instance_dir().value_or("(error)"), "/run/user/4242");

    // A relative value is not a runtime folder.
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    auto fallback = single_instance_dir();
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(*fallback, "/tmp/brellwyn-" + std::to_string(::getuid()));
    struct stat info {};
    ASSERT_EQ(::stat(fallback->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
}

}  // namespace
}  // namespace brellwyn::platform
