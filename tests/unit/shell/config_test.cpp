// The compiled-in configuration and the two icons.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/json.h"
#include "shell/app_context.h"
#include "shell/asset_table.h"
#include "shell/icons.h"

namespace brellwyn::shell {
namespace {

// Built on first use and then shared read-only by the tests, so the references they take from it
// stay valid until the program ends.
const AppContext& context() {
    static const AppContext made = [] {
        auto result = make_app_context(make_asset_table());
        // A throw leaves the static unmade, so the next test tries again, and each one that needs
        // the context fails with the reason in its message.
        if (!result) throw std::runtime_error(result.error());
        return std::move(*result);
    }();
    return made;
}

TEST(Config, IdentityAndPackage) {
    const ShellConfig& config = context().config;
    EXPECT_EQ(config.product_name, "Brellwyn");
    EXPECT_EQ(config.version, "0.7.3");
    EXPECT_EQ(config.identifier, "com.brellwyn.app");
    const AppPackageInfo& package = context().package_info;
    EXPECT_EQ(package.name, "Brellwyn");
    // The two empty strings are the pre-release and build parts, as the parsing cases further down
    // show.
    EXPECT_EQ(package.version, (SemanticVersion{0, 7, 3, "", ""}));
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Brellwyn desktop shell");
    EXPECT_EQ(package.package_name, "brellwyn-app");
    EXPECT_FALSE(context().app_icon.has_value());
    EXPECT_FALSE(context().page_global_scripts.has_value());
    ASSERT_NE(context().assets, nullptr);
    EXPECT_TRUE(context().assets->find("/index.html").has_value());
}

TEST(Config, MorningWindow) {
    // Fatal on a mismatch, since the next line indexes the list.
    ASSERT_EQ(context().config.windows.size(), 1u);
    const platform::WindowSpec& w = context().config.windows[0];
    EXPECT_EQ(w.label, "morning");
    EXPECT_EQ(w.title, "Brellwyn");
    // Written without the leading slash that the asset keys carry.
    EXPECT_EQ(w.url, "index.html");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.width, 720);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 480);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    // The setup window's background, the page's first: the web view paints it before the page.
    ASSERT_TRUE(w.background_color);
    EXPECT_EQ((std::array{w.background_color->red, w.background_color->green, w.background_color->blue,
                          w.background_color->alpha}),
              (std::array<std::uint8_t, 4>{0x0B, 0x0B, 0x0D, 0xFF}));
    // Switches that are on, then the ones that are off.
    for (bool on : {w.center, w.resizable, w.maximizable, w.minimizable, w.closable, w.visible, w.decorations,
                    w.shadow, w.focus, w.focusable, w.drag_drop_enabled, w.allow_link_preview}) {
        EXPECT_TRUE(on);
    }
    for (bool off : {w.fullscreen, w.maximized, w.transparent, w.always_on_top, w.always_on_bottom,
                     w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar, w.zoom_hotkeys_enabled,
                     w.browser_extensions_enabled, w.javascript_disabled, w.incognito, w.use_https_scheme}) {
        EXPECT_FALSE(off);
    }
}

TEST(Config, PolicyTrayAndCarriedSettings) {
    const ShellConfig& config = context().config;
    // There is no script rule, so scripts fall under default-src and its 'self'; 'unsafe-inline'
    // applies to styles alone.
    EXPECT_EQ(config.content_policy.text,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    EXPECT_EQ(config.content_policy.text.size(), 74u);
    EXPECT_FALSE(config.tray.id.has_value());
    EXPECT_EQ(config.tray.icon_path, "icons/tray-icon.png");
    EXPECT_TRUE(config.tray.icon_as_template);
    EXPECT_TRUE(config.tray.menu_on_left_click);
    EXPECT_FALSE(config.tray.title.has_value());
    EXPECT_EQ(config.tray.tooltip, "Brellwyn");

    EXPECT_EQ(config.dev_url.scheme, "http");
    EXPECT_EQ(config.dev_url.host, "localhost");
    EXPECT_EQ(config.dev_url.port, 5173);
    EXPECT_EQ(config.dev_url.path, "/");
    EXPECT_EQ(config.frontend_dist, "../dist");
    EXPECT_EQ(config.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(config.webview_install_mode, WebViewInstallMode::SystemRuntime);
    EXPECT_FALSE(config.security.dev_content_policy.has_value());
    EXPECT_TRUE(config.security.capabilities.empty() && config.security.asset_scope.empty() &&
                config.security.extra_headers.empty());

    ASSERT_EQ(config.plugin_settings.size(), 1u);
    const core::JsonValue& updater = config.plugin_settings.at("updater");
    const std::string written = core::write_json(updater);
    // The first 40 characters end just before the closing quote of "endpoints". They pin the
    // sorted key order and the two switches, while the address list is checked separately below.
    EXPECT_EQ(written.substr(0, 40), R"({"active":false,"dialog":true,"endpoints)");
    const auto& endpoints = updater.find("endpoints")->as_array();
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].as_string().size(), 69u);
    // The placeholders must still be in the configuration unexpanded.
    EXPECT_TRUE(endpoints[0].as_string().ends_with("/{{target}}/{{arch}}/{{current_version}}"));
    EXPECT_EQ(updater.find("pubkey")->as_string(), "");
}

TEST(Config, FrameworkDefinitionCarriesTheContext) {
    const platform::AppDefinition definition = app_definition(context());
    EXPECT_EQ(definition.product_name, "Brellwyn");
    EXPECT_EQ(definition.identifier, "com.brellwyn.app");
    ASSERT_EQ(definition.windows.size(), 1u);
    EXPECT_EQ(definition.content_policy.text, context().config.content_policy.text);
    // The context's own app_icon is empty, as the first test checks, yet the definition must carry
    // a window icon; its width of 32 is that of window_icon().
    ASSERT_TRUE(definition.tray && definition.tray_image && definition.default_window_icon);
    EXPECT_EQ(definition.tray_image->width, 64u);
    EXPECT_EQ(definition.default_window_icon->width, 32u);
    // Compares the pointers: the definition has to refer to the context's asset table, not to a
    // second one.
    EXPECT_EQ(definition.assets, context().assets);
}

TEST(Config, SemanticVersionParsing) {
    struct Case {
        const char* text;
        std::optional<SemanticVersion> expected;
    };
    // A version needs three numbers without leading zeros, so "01.2.3" and "1.2" fail. A hyphen
    // must be followed by something, which rules out "1.2.3-". In the long example the text from
    // the hyphen to the plus is the pre-release part, and the rest is the build part.
    const Case cases[] = {
        {"0.7.3", SemanticVersion{0, 7, 3, "", ""}},
        {"1.2.3-beta.1+build.5", SemanticVersion{1, 2, 3, "beta.1", "build.5"}},
        {"01.2.3", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.x", std::nullopt},
        {"1.2.3-", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_semantic_version(c.text), c.expected) << c.text;
}

TEST(Config, SimpleUrlParsing) {
    // Three ways to be refused: no "://" after the scheme, an empty host, and a port above 65535.
    EXPECT_FALSE(parse_simple_url("localhost:5173").has_value());
    EXPECT_FALSE(parse_simple_url("http://:80/").has_value());
    EXPECT_FALSE(parse_simple_url("http://host:99999/").has_value());
    const auto url = parse_simple_url("https://example.org");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "example.org");
    // A port that is not given stays empty rather than becoming the scheme's default, while an
    // absent path does become "/".
    EXPECT_FALSE(url->port.has_value());
    EXPECT_EQ(url->path, "/");
}

// Channels are held as int so that a failed comparison prints them as plain numbers.
struct Rgba {
    int r, g, b, a;
};
// Pixels lie row by row, four bytes each: in the 64-wide tray image, x = 16 and y = 16 start at
// (16 * 64 + 16) * 4 = 4160. The coordinates are not checked here, so callers must stay inside the
// image. The cast comes before the multiplication so that it is done in size_t.
Rgba pixel(const IconPixels& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}
// Looks at colour alone; the pixel loop checks the opacity separately.
bool is_background(Rgba p) { return p.r == 15 && p.g == 23 && p.b == 42; }
bool is_square(Rgba p) { return p.r == 59 && p.g == 130 && p.b == 246; }

// Both images are the blue square on the dark background: the tray image exactly, the window icon
// scaled down, with a ring of blended pixels between the square's solid part and the background.
TEST(Icons, EachImageIsTheSquareOnTheBackground) {
    struct Case {
        const char* name;
        IconPixels image;
        std::uint32_t size;
        std::uint32_t solid_from, solid_to;                // the square's own colour, both inclusive
        std::uint32_t background_below, background_above;  // the background's colour beyond these
        std::vector<std::uint32_t> ring;                   // middle-row columns that are a blend
    };
    // For the tray both pairs of bounds are 16 and 48, so the colour changes from one pixel to the
    // next with no blend between. For the window icon the square is solid from 9 to 22 and the
    // background starts below 6 and above 25, which leaves 6 to 8 and 23 to 25 free to blend.
    const Case cases[] = {
        {"tray", tray_image(), 64, 16, 48, 16, 48, {}},
        {"window", window_icon(), 32, 9, 22, 6, 25, {7, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size checks are fatal because the loops below index the pixel data by c.size.
        ASSERT_EQ(c.image.width, c.size);
        ASSERT_EQ(c.image.height, c.size);
        ASSERT_EQ(c.image.rgba.size(), std::size_t{4} * c.size * c.size);
        const auto within = [](std::uint32_t v, std::uint32_t from, std::uint32_t to) {
            return v >= from && v <= to;
        };
        for (std::uint32_t y = 0; y < c.size; ++y) {
            for (std::uint32_t x = 0; x < c.size; ++x) {
                const Rgba p = pixel(c.image, x, y);
                ASSERT_EQ(p.a, 255) << x << "," << y;
                // A pixel in neither zone gets no colour check here, just the opacity one; the
                // ring columns are sampled afterwards along the middle row.
                if (within(x, c.solid_from, c.solid_to) && within(y, c.solid_from, c.solid_to)) {
                    EXPECT_TRUE(is_square(p)) << x << "," << y;
                } else if (!within(x, c.background_below, c.background_above) ||
                           !within(y, c.background_below, c.background_above)) {
                    EXPECT_TRUE(is_background(p)) << x << "," << y;
                }
            }
        }
        // A blend lies between the background and the square in every channel, and leans to the
        // square on its inner side.
        const std::uint32_t middle = c.size / 2;
        // Does nothing for the tray, whose ring is empty.
        for (std::uint32_t x : c.ring) {
            const Rgba p = pixel(c.image, x, middle);
            EXPECT_FALSE(is_background(p) || is_square(p)) << x;
            // Blue runs from 42 in the background to 246 in the square, so a true blend lies
            // strictly between them.
            EXPECT_GT(p.b, 42) << x;
            EXPECT_LT(p.b, 246) << x;
            // One step towards the centre: from column 7 to 8, and from 24 to 23. Blue must be
            // higher there, so the edge fades outwards on both sides.
            const std::uint32_t inner = x < middle ? x + 1 : x - 1;
            EXPECT_GT(pixel(c.image, inner, middle).b, p.b) << x;
        }
    }
}

}  // namespace
}  // namespace brellwyn::shell
