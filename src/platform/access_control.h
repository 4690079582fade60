#pragma once
// The permission system's resolved grant and its access check. The shell builds one
// CommandAccessList at start (from its permission catalogues); the page channel checks every
// "plugin:" call against it before the call reaches a plugin. Built once, then only read, so any
// thread may check without a lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace brellwyn::platform {

// A glob over window and web-view labels: `*` any run, `?` one character, everything else
// literal. Compiled once when the list is built.
class LabelPattern {
public:
    explicit LabelPattern(std::string_view pattern);
    [[nodiscard]] bool matches(std::string_view label) const;
    [[nodiscard]] const std::string& text() const { return m_text; }

private:
    struct Token {
        enum class Kind { Literal, AnyRun, AnyOne } kind;
        std::string literal;
    };
    std::string m_text;
    std::vector<Token> m_tokens;
};

// A URL pattern of a scope: `*` stands for any run of characters (empty included), everything else
// for itself, case-sensitive, matched against the whole address.
[[nodiscard]] bool url_pattern_matches(std::string_view pattern, std::string_view address);

struct UrlScope {
    std::vector<core::JsonValue> allow;  // {"url": pattern} objects, stored order
    std::vector<core::JsonValue> deny;
};

// Which pages an entry admits: the shell's own origin, or remote pages whose URL matches a pattern.
struct EntryOrigin {
    enum class Kind { Own, Remote };
    Kind kind = Kind::Own;
    std::string remote_pattern;  // when Remote
};

struct CommandAccessEntry {
    std::optional<std::uint64_t> scope;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    EntryOrigin origin;
};

struct CommandAccessList {
    std::map<std::string, std::vector<CommandAccessEntry>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandAccessEntry>, std::less<>> denied;
    std::map<std::uint64_t, UrlScope> command_scopes;
    std::map<std::string, UrlScope, std::less<>> global_scopes;
    bool check_own_commands = false;

    [[nodiscard]] std::size_t entry_count() const;
};

// What the check knows of the caller.
struct CallerInfo {
    std::string_view window_label;
    std::string_view webview_label;
    bool own_origin = false;    // the page is served from the shell's own origin
    std::string_view page_url;  // for remote origin patterns
};

// The entries of the allowed table that admit `name` from this caller, or nullopt when the denied
// table names it or no entry fits.
[[nodiscard]] std::optional<std::vector<const CommandAccessEntry*>> check_access(
    const CommandAccessList& list, std::string_view name, const CallerInfo& caller);

// The refusal text of a "plugin:" call that the check does not admit.
[[nodiscard]] std::string acl_refusal_text(std::string_view name);

// The scopes a plugin command reads once admitted: the command scopes of the admitting entries
// (in entry order) and the plugin's global scope.
struct ResolvedScopes {
    std::vector<core::JsonValue> allow;
    std::vector<core::JsonValue> deny;
};
[[nodiscard]] ResolvedScopes gather_scopes(const CommandAccessList& list,
                                           const std::vector<const CommandAccessEntry*>& admitted,
                                           std::string_view plugin);

}  // namespace brellwyn::platform
