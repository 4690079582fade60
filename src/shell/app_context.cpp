/*
 * Assembles the application's context from compiled-in values and the asset table passed in, then
 * derives from it what the platform needs to build the application. make_app_context fills the
 * configuration, runs the development address and the version through the two parsers here,
 * resolves the page's grant and attaches the icons; the first step that fails ends it with a text.
 * Both parsers report bad input as an empty optional and share parse_number for their numeric
 * fields. app_definition only reads the finished context, which stays usable afterwards.
 */
#include "shell/app_context.h"

#include <fmt/format.h>

#include <charconv>

#include "shell/icons.h"

namespace brellwyn::shell {
namespace {

constexpr std::string_view k_dev_url = "http://localhost:5173/";
// The updater entry is carried for the packaging only; nothing registers an updater.
constexpr std::string_view k_updater_endpoint =
    "https://releases.brellwyn.app/{{target}}/{{arch}}/{{current_version}}";

// Accepts plain decimal digits without a leading zero: "0" and "10" pass, "" and "007" do not.
// from_chars stops at the first character that is no digit, so the check on end refuses "12a"; a
// value too large for 64 bits comes back as an error.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Requires ASCII letters, digits and hyphens in dot-separated segments, none of them empty: "rc.1"
// passes, while "", ".rc", "rc." and "rc..1" fail.
bool is_identifier_text(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return text.front() != '.' && text.back() != '.' && text.find("..") == std::string_view::npos;
}

// Copies the pixels, so the image owns its bytes independently of the icon data.
platform::RgbaImage to_image(const IconPixels& pixels) {
    return {std::vector<std::uint8_t>(pixels.rgba.begin(), pixels.rgba.end()), pixels.width, pixels.height};
}

platform::WindowSpec morning_window() {
    platform::WindowSpec window;
    window.url = "index.html";
    window.label = std::string(k_main_window);
    window.title = std::string(k_product_name);
    window.create = true;
    window.width = 720;
    window.height = 800;
    window.min_width = 480;
    window.min_height = 600;
    // x and y stay unset, so centring is all this spec says about the position.
    window.center = true;
    window.resizable = true;
    window.maximizable = true;
    window.minimizable = true;
    window.closable = true;
    window.fullscreen = false;
    window.maximized = false;
    window.visible = true;
    window.decorations = true;
    window.shadow = true;
    window.focus = true;
    window.focusable = true;
    window.transparent = false;
    window.always_on_top = false;
    window.always_on_bottom = false;
    window.visible_on_all_workspaces = false;
    window.content_protected = false;
    window.skip_taskbar = false;
    window.drag_drop_enabled = true;
    window.zoom_hotkeys_enabled = false;
    window.browser_extensions_enabled = false;
    window.javascript_disabled = false;
    window.allow_link_preview = true;
    window.incognito = false;
    window.use_https_scheme = false;
    // The setup window's background (ui/index.html paints it too), which the page shows first: the
    // window opens dark instead of flashing the web view's white until the page has drawn.
    window.background_color = platform::RgbaColour{0x0B, 0x0B, 0x0D, 0xFF};
    return window;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The build part is cut off first because it may itself contain a hyphen: in "1.2.3+a-b",
    // searching for the hyphen first would take "b" for a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build_metadata = std::string(text.substr(plus + 1));
        if (!is_identifier_text(version.build_metadata)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Splits at the first hyphen only, so "1.2.3-rc-1" keeps "rc-1" as its pre-release.
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!is_identifier_text(version.pre_release)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto first = text.find('.');
    // A missing first dot is passed on as npos; searching from npos + 1 would wrap round to the
    // start of the text.
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto major = parse_number(text.substr(0, first));
    const auto minor = parse_number(text.substr(first + 1, second - first - 1));
    const auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::optional<ParsedUrl> parse_simple_url(std::string_view text) {
    ParsedUrl url;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    url.scheme = std::string(text.substr(0, scheme_end));
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    std::string_view rest = text.substr(scheme_end + 3);
    // With no slash, path_start is npos: the authority is then the whole rest and the path becomes
    // "/".
    const auto path_start = rest.find('/');
    std::string_view authority = rest.substr(0, path_start);
    url.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        const auto port = parse_number(authority.substr(colon + 1));
        // The range is checked before the cast, which would otherwise turn 65536 into port 0. A
        // colon with nothing after it fails too, since parse_number refuses empty text; with no
        // colon at all the port stays unset.
        if (!port || *port > 65535) return std::nullopt;
        url.port = static_cast<std::uint16_t>(*port);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return std::nullopt;
    url.host = std::string(authority);
    return url;
}

std::expected<AppContext, std::string> make_app_context(std::unique_ptr<platform::AssetTable> assets) {
    AppContext context;
    ShellConfig& config = context.config;
    config.product_name = std::string(k_product_name);
    config.version = std::string(k_version);
    config.identifier = std::string(k_identifier);

    config.windows.push_back(morning_window());

    config.content_policy.text = std::string(k_content_policy);
    // Left unset, so build_shell_app gives the entry the id "main".
    config.tray.id = std::nullopt;
    config.tray.icon_path = "icons/tray-icon.png";
    config.tray.icon_as_template = true;
    config.tray.menu_on_left_click = true;
    config.tray.title = std::nullopt;
    config.tray.tooltip = std::string(k_product_name);

    auto dev_url = parse_simple_url(k_dev_url);
    if (!dev_url)
        return std::unexpected(fmt::format("the development address {} does not parse as a URL", k_dev_url));
    config.dev_url = std::move(*dev_url);
    config.frontend_dist = "../dist";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.webview_install_mode = WebViewInstallMode::SystemRuntime;

    core::JsonObject updater;
    updater.insert_or_assign("active", core::JsonValue(false));
    updater.insert_or_assign("dialog", core::JsonValue(true));
    updater.insert_or_assign("endpoints",
                             core::JsonValue(core::JsonArray{core::JsonValue(k_updater_endpoint)}));
    updater.insert_or_assign("pubkey", core::JsonValue(""));
    config.plugin_settings.insert_or_assign("updater", core::JsonValue(std::move(updater)));

    auto version = parse_semantic_version(k_version);
    if (!version) return std::unexpected(std::string("the version does not parse as a semantic version"));
    context.package_info = {std::string(k_product_name), std::move(*version), "", "Brellwyn desktop shell",
                            "brellwyn-app"};

    // Stored in the context first because the grant is resolved against these catalogs; a failed
    // resolution discards the whole context.
    context.permission_catalogs = build_permission_catalogs();
    auto access = resolve_grants(context.permission_catalogs, page_grants());
    if (!access) return std::unexpected("the permission grant does not resolve: " + access.error());
    context.access_list = std::move(*access);

    context.app_icon = std::nullopt;
    context.default_app_icon = to_image(window_icon());
    context.tray_image = to_image(tray_image());
    // Ownership passes from the unique_ptr to a shared pointer to const, which lets app_definition
    // share the table instead of copying it.
    context.assets = std::move(assets);
    context.page_global_scripts = std::nullopt;
    return context;
}

// Copies the settings and images but only shares the asset table, so the definition can be moved
// into the build and can outlive the context.
platform::AppDefinition app_definition(const AppContext& context) {
    platform::AppDefinition definition;
    definition.product_name = context.config.product_name;
    definition.identifier = context.config.identifier;
    definition.windows = context.config.windows;
    definition.content_policy = context.config.content_policy;
    definition.tray = context.config.tray;
    definition.tray_image = context.tray_image;
    definition.default_window_icon = context.default_app_icon;
    definition.assets = context.assets;
    return definition;
}

}  // namespace brellwyn::shell
