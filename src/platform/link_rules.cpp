#include "platform/link_rules.h"

#include <fmt/format.h>

namespace brellwyn::platform {

namespace {

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The rule read by hand, in constant time: a scheme, one word character, then one more character
// that is not a line terminator. Greedy "\w+" followed by ".+" needs nothing beyond that second
// character, and a recursive regex matcher would run out of stack on a long address.
bool shell_open_rule_holds(std::string_view path) {
    for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
        if (!path.starts_with(scheme)) continue;
        const std::string_view rest = path.substr(scheme.size());
        if (rest.size() >= 2 && is_word_byte(rest[0]) && rest[1] != '\n' && rest[1] != '\r') return true;
    }
    return false;
}

std::expected<void, std::string> check_shell_open(std::string_view path) {
    if (shell_open_rule_holds(path)) return {};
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
