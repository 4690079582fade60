// The shell's web context in this process, on a private X server: where the pages keep their data.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "platform/linux/gtk_app.h"
#include "support/display.h"
#include "support/env.h"

namespace brellwyn::platform::gtk {
namespace {

// The toolkit needs a display before the first web context.
class Display : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(m_x.start()) << "Xvfb did not start; the display tests need it";
        for (const auto& [name, value] : testing::display_env(m_x.display(), m_dir.path())) {
            m_env.push_back(std::make_unique<test::ScopedEnv>(
                name, value.empty() ? std::nullopt : std::optional<std::string>(value)));
        }
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    // The display stays open until the process ends: closing it unloads Mesa's GL driver, whose
    // allocations LeakSanitizer then finds with no module to match a suppression against.

private:
    test::TempDir m_dir;
    testing::XServer m_x;
    std::vector<std::unique_ptr<test::ScopedEnv>> m_env;
};

const auto* const k_display = ::testing::AddGlobalTestEnvironment(new Display);

TEST(WebContext, PagesKeepTheirStorageInTheDataFolderUnlessAWindowIsPrivate) {
    for (const bool incognito : {false, true}) {
        SCOPED_TRACE(incognito ? "incognito" : "persistent");
        const test::TempDir home;
        const test::ScopedEnv data_home("XDG_DATA_HOME", home.path().string());
        AppDefinition definition;
        definition.windows.push_back(WindowSpec{.label = "main"});
        definition.windows.push_back(WindowSpec{.label = "other"});
        definition.windows.back().incognito = incognito;
        const auto app = std::make_shared<GtkApp>(std::move(definition), ShellAppBuilder::Parts{});

        WebKitWebContext* context = app->web_context();
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(app->web_context(), context);
        EXPECT_EQ(webkit_web_context_is_ephemeral(context), incognito ? TRUE : FALSE);
        if (incognito) continue;
        WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
        const auto data_dir = core::locate_data_dir();
        ASSERT_TRUE(data_dir.has_value());
        EXPECT_STREQ(webkit_website_data_manager_get_base_data_directory(manager),
                     (*data_dir / "webview").c_str());
        EXPECT_STREQ(webkit_website_data_manager_get_base_cache_directory(manager),
                     (*data_dir / "webview-cache").c_str());
    }
}

}  // namespace
}  // namespace brellwyn::platform::gtk
