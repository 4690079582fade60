#pragma once
// The compiled-in application context: the configuration, the embedded web application, the two
// icons, the package information and the page's permission grant. Built once on the
// context-creation thread by make_app_context, then consumed by building the application.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/access_control.h"
#include "platform/asset_table.h"
#include "platform/content_policy.h"
#include "platform/image.h"
#include "platform/shell_app.h"
#include "platform/tray.h"
#include "platform/window_spec.h"
#include "shell/permissions.h"

namespace brellwyn::shell {

inline constexpr std::string_view k_product_name = "Brellwyn";
inline constexpr std::string_view k_version = "0.7.3";
inline constexpr std::string_view k_identifier = "com.brellwyn.app";
inline constexpr std::string_view k_main_window = "morning";
inline constexpr std::string_view k_content_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;     // empty: none
    std::string build_metadata;  // empty: none
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};
// "MAJOR.MINOR.PATCH[-pre][+build]" with no leading zeros.
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// An http(s) address split into its parts; enough for the development address the context carries.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
};
[[nodiscard]] std::optional<ParsedUrl> parse_simple_url(std::string_view text);

// The security settings beside the content policy; every one of them is off or absent.
struct SecuritySettings {
    std::optional<std::string> dev_content_policy;
    std::vector<std::string> capabilities;
    std::vector<std::string> asset_scope;
    std::vector<std::pair<std::string, std::string>> extra_headers;
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
};

enum class WebViewInstallMode { SystemRuntime, FixedRuntime };

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<platform::WindowSpec> windows;
    platform::ContentPolicy content_policy;
    SecuritySettings security;
    platform::TraySpec tray;
    ParsedUrl dev_url;  // carried, never contacted
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    WebViewInstallMode webview_install_mode = WebViewInstallMode::SystemRuntime;
    core::JsonObject plugin_settings;
};

struct AppPackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    ShellConfig config;
    std::shared_ptr<const platform::AssetTable> assets;
    std::optional<platform::RgbaImage> default_app_icon;  // 32 x 32
    std::optional<std::vector<std::uint8_t>> app_icon;    // absent
    std::optional<platform::RgbaImage> tray_image;        // 64 x 64
    AppPackageInfo package_info;
    PermissionCatalogs permission_catalogs;
    platform::CommandAccessList access_list;
    std::optional<std::vector<std::string>> page_global_scripts;  // absent
};

// Builds the context around the table. Fails only when a compiled-in value does not parse (the
// version, the development address) or the grant does not resolve; the text says which.
[[nodiscard]] std::expected<AppContext, std::string> make_app_context(
    std::unique_ptr<platform::AssetTable> assets);

// What the framework takes from the context to build the application.
[[nodiscard]] platform::AppDefinition app_definition(const AppContext& context);

}  // namespace brellwyn::shell
