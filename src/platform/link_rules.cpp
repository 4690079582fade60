#include "platform/link_rules.h"

#include <fmt/format.h>

#include <regex>

namespace brellwyn::platform {

std::expected<void, std::string> check_shell_open(std::string_view path) {
    // ECMAScript's "." stops at line terminators, as the rule intends.
    static const std::regex rule(std::string(k_shell_open_rule), std::regex::ECMAScript);
    if (std::regex_search(path.begin(), path.end(), rule, std::regex_constants::match_continuous)) return {};
    return std::unexpected(fmt::format("the path does not match the open rule {}", k_shell_open_rule));
}

namespace {

bool entry_matches(const core::JsonValue& entry, std::string_view url,
                   const std::optional<std::string>& with) {
    if (with) return false;  // no entry names a program
    const core::JsonValue* pattern = entry.find("url");
    return pattern != nullptr && pattern->is_string() && url_pattern_matches(pattern->as_string(), url);
}

}  // namespace

std::expected<void, std::string> check_opener_url(const ResolvedScopes& scopes, std::string_view url,
                                                  const std::optional<std::string>& with) {
    auto refusal = [&] {
        return with ? fmt::format("Not allowed to open url {} with {}", url, *with)
                    : fmt::format("Not allowed to open url {}", url);
    };
    for (const auto& e : scopes.deny) {
        if (entry_matches(e, url, with)) return std::unexpected(refusal());
    }
    for (const auto& e : scopes.allow) {
        if (entry_matches(e, url, with)) return {};
    }
    return std::unexpected(refusal());
}

}  // namespace brellwyn::platform
