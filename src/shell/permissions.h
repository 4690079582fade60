#pragma once
// The permission catalogues of the framework's core modules and of the plugins, the page's grant
// in their terms, and its resolution into the CommandAccessList that the page channel checks.
// Built once on the context-creation thread; read-only afterwards.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/access_control.h"

namespace brellwyn::shell {

// The secret vault plugin's identifier and the app module's framework-version query.
inline constexpr std::string_view k_vault_plugin_id = "vault";
inline constexpr std::string_view k_framework_version_command = "framework_version";

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::string> description;
    std::optional<std::vector<core::JsonValue>> scope_allow;
    std::optional<std::vector<core::JsonValue>> scope_deny;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // members; another catalogue's as "key:identifier"
};

struct PermissionCatalog {
    std::optional<PermissionSet> default_set;
    std::optional<core::JsonValue> global_scope_schema;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> sets;
    // The commands the catalogue knows, in declaration order (not stored by the framework; kept
    // for the checks that walk every command).
    std::vector<std::string> commands;
};

using PermissionCatalogs = std::map<std::string, PermissionCatalog>;

// The 17 catalogues, built in ascending key order.
[[nodiscard]] PermissionCatalogs build_permission_catalogs();

// One grant of the page: a set or permission, by catalogue and identifier, with optional scope
// values of its own.
struct PermissionGrantItem {
    std::string catalogue;
    std::string identifier;
    std::vector<core::JsonValue> scope_allow;
};

// The page's grants, in the order they are resolved.
[[nodiscard]] std::vector<PermissionGrantItem> page_grants();

// The URL patterns of command scope 1 (the system-open plugin's grant) and of the opener's
// default URLs.
[[nodiscard]] std::vector<std::string> system_open_scope_patterns();

// Resolves grants for the window pattern "morning", no web-view pattern and the shell's own origin.
// Fails when a member names no permission or set, or a pattern does not compile.
[[nodiscard]] std::expected<platform::CommandAccessList, std::string> resolve_grants(
    const PermissionCatalogs& catalogs, const std::vector<PermissionGrantItem>& grants);

// The command key of a catalogue's command: "plugin:" + module or plugin name + "|" + command.
[[nodiscard]] std::string command_key(std::string_view catalogue, std::string_view command);

}  // namespace brellwyn::shell
