#pragma once
// The two link-opening plugins' rules for addresses that the page hands them.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/access_control.h"

namespace brellwyn::platform {

// The system-open plugin's built-in rule for `plugin:shell|open`.
inline constexpr std::string_view k_shell_open_rule = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// True when `path` matches the rule at its start; constant time, whatever the path's length.
[[nodiscard]] bool shell_open_rule_holds(std::string_view path);

// Ok when `path` satisfies the built-in rule; otherwise the plugin's validation error, which
// names the rule.
[[nodiscard]] std::expected<void, std::string> check_shell_open(std::string_view path);

// The URL opener's rule for `plugin:opener|open_url` over the scopes gathered for the call: a deny
// entry that matches refuses; otherwise an allow entry that matches admits; an entry matches only a
// call that names no program. The refusal reads "Not allowed to open url {url}" (+ " with {program}").
[[nodiscard]] std::expected<void, std::string> check_opener_url(const ResolvedScopes& scopes,
                                                                std::string_view url,
                                                                const std::optional<std::string>& with);

}  // namespace brellwyn::platform
