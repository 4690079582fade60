/*
 * Checks where the application's data folder is placed, by setting or clearing XDG_DATA_HOME and
 * HOME before calling locate_data_dir, which reads them on each call.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/system_names.h"
#include "support/env.h"

namespace brellwyn::core {
namespace {

using test::ScopedEnv;

TEST(Paths, DataDirFollowsXdgDataHomeThenHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;
    };
    // An empty or relative XDG_DATA_HOME counts as unset and gives way to HOME; only an absolute
    // one is used.
    const Case cases[] = {
        {"/xdg/data", "/home/u", "/xdg/data/com.brellwyn.app"},
        {std::nullopt, "/home/u", "/home/u/.local/share/com.brellwyn.app"},
        {"", "/home/u", "/home/u/.local/share/com.brellwyn.app"},
        {"relative/data", "/home/u", "/home/u/.local/share/com.brellwyn.app"},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        const auto dir = locate_data_dir();
        ASSERT_TRUE(dir.has_value()) << dir.error();
        EXPECT_EQ(dir->string(), c.expected) << c.xdg.value_or("(unset)");
    }
}

TEST(Paths, WithoutHomeThePasswordDatabaseAnswers) {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const auto dir = locate_data_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    // The home folder depends on the account running the test, so just the fixed ending and an
    // absolute path can be checked.
    EXPECT_TRUE(dir->is_absolute());
    EXPECT_TRUE(dir->string().ends_with("/.local/share/com.brellwyn.app"));
}

TEST(Paths, PlatformConstants) {
    EXPECT_EQ(os::k_executable_suffix, "");
    EXPECT_EQ(data_dir_display(), "~/.local/share/com.brellwyn.app");
}

}  // namespace
}  // namespace brellwyn::core
