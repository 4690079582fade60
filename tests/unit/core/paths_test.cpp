#include "core/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "os/system_names.h"

namespace brellwyn::core {
namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(Paths, DataDirFollowsXdgDataHomeThenHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;
    };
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
    EXPECT_TRUE(dir->is_absolute());
    EXPECT_TRUE(dir->string().ends_with("/.local/share/com.brellwyn.app"));
}

TEST(Paths, PlatformConstants) {
    EXPECT_EQ(os::k_executable_suffix, "");
    EXPECT_EQ(data_dir_display(), "~/.local/share/com.brellwyn.app");
}

}  // namespace
}  // namespace brellwyn::core
