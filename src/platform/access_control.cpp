/*
 * Decides whether a page may run a command and which scopes apply once it may. check_access looks
 * the name up in the denied and allowed tables, then keeps the allowed entries whose origin and
 * labels fit the caller. Those entries go on to gather_scopes, which collects their command scopes
 * and the plugin's global scope. Labels and URLs are both split into tokens and share one glob
 * matcher, though only labels treat `?` as a wildcard.
 */
#include "platform/access_control.h"

#include <fmt/format.h>

namespace brellwyn::platform {

// Splits the glob into tokens, joining neighbouring plain characters into one literal: "ma**n?"
// becomes literal "ma", any run, literal "n", any one. An empty pattern gives no tokens and
// matches only an empty label.
LabelPattern::LabelPattern(std::string_view pattern) : m_text(pattern) {
    for (char c : pattern) {
        if (c == '*') {
            // Consecutive stars mean the same as one.
            if (m_tokens.empty() || m_tokens.back().kind != Token::Kind::AnyRun) {
                m_tokens.push_back({Token::Kind::AnyRun, {}});
            }
        } else if (c == '?') {
            m_tokens.push_back({Token::Kind::AnyOne, {}});
        } else if (!m_tokens.empty() && m_tokens.back().kind == Token::Kind::Literal) {
            m_tokens.back().literal.push_back(c);
        } else {
            m_tokens.push_back({Token::Kind::Literal, std::string(1, c)});
        }
    }
}

namespace {

// Backtracking over the last star only, which keeps glob matching linear in practice and never
// exponential.
template <class Tokens>
bool match_tokens(const Tokens& tokens, std::string_view text) {
    std::size_t ti = 0;
    std::size_t pos = 0;
    std::optional<std::size_t> star_token;
    std::size_t star_pos = 0;
    // Matches greedily and, on a mismatch, lets the last star take one more character. For "a*bc"
    // on "abbc" the star first takes nothing, "bc" fails against "bb", the star takes one "b", and
    // "bc" then reaches the end. `pos` never passes the end of the text, which keeps substr from
    // throwing.
    while (true) {
        if (ti < tokens.size()) {
            const auto& token = tokens[ti];
            using Kind = std::decay_t<decltype(token.kind)>;
            if (token.kind == Kind::AnyRun) {
                star_token = ti;
                star_pos = pos;
                ++ti;
                continue;
            }
            if (token.kind == Kind::AnyOne) {
                if (pos < text.size()) {
                    ++pos;
                    ++ti;
                    continue;
                }
            } else if (text.substr(pos, token.literal.size()) == token.literal) {
                pos += token.literal.size();
                ++ti;
                continue;
            }
        } else if (pos == text.size()) {
            return true;
        }
        // Reached on a mismatch, or when the tokens run out before the text does. Without a star,
        // or with one that already covers the rest of the text, there is nothing left to try.
        if (!star_token || star_pos >= text.size()) return false;
        ++star_pos;
        pos = star_pos;
        ti = *star_token + 1;
    }
}

struct UrlToken {
    enum class Kind { Literal, AnyRun, AnyOne } kind;
    std::string literal;
};

}  // namespace

bool LabelPattern::matches(std::string_view label) const { return match_tokens(m_tokens, label); }

// `?` gets no token kind of its own here because it is an ordinary character in a URL, where it
// starts the query.
bool url_pattern_matches(std::string_view pattern, std::string_view address) {
    std::vector<UrlToken> tokens;
    for (char c : pattern) {
        if (c == '*') {
            if (tokens.empty() || tokens.back().kind != UrlToken::Kind::AnyRun) {
                tokens.push_back({UrlToken::Kind::AnyRun, {}});
            }
        } else if (!tokens.empty() && tokens.back().kind == UrlToken::Kind::Literal) {
            tokens.back().literal.push_back(c);
        } else {
            tokens.push_back({UrlToken::Kind::Literal, std::string(1, c)});
        }
    }
    return match_tokens(tokens, address);
}

std::size_t CommandAccessList::entry_count() const {
    std::size_t n = 0;
    for (const auto& [key, entries] : allowed) n += entries.size();
    return n;
}

namespace {

// The origin must fit first; after that one matching label is enough, web view or window. An entry
// with both lists empty admits nobody.
bool entry_fits(const CommandAccessEntry& entry, const CallerInfo& caller) {
    const bool origin_fits =
        entry.origin.kind == EntryOrigin::Kind::Own
            ? caller.own_origin
            : (!caller.own_origin && url_pattern_matches(entry.origin.remote_pattern, caller.page_url));
    if (!origin_fits) return false;
    for (const auto& p : entry.webviews) {
        if (p.matches(caller.webview_label)) return true;
    }
    for (const auto& p : entry.windows) {
        if (p.matches(caller.window_label)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::vector<const CommandAccessEntry*>> check_access(const CommandAccessList& list,
                                                                   std::string_view name,
                                                                   const CallerInfo& caller) {
    // A denied name is refused for every caller: the origin and labels in the denied entries are
    // not consulted.
    if (list.denied.find(name) != list.denied.end()) return std::nullopt;
    const auto it = list.allowed.find(name);
    if (it == list.allowed.end()) return std::nullopt;
    std::vector<const CommandAccessEntry*> kept;
    for (const auto& entry : it->second) {
        // The pointers lead into `list`, so the list must outlive the result and stay unchanged.
        if (entry_fits(entry, caller)) kept.push_back(&entry);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::string acl_refusal_text(std::string_view name) {
    return fmt::format("Command {} not allowed by ACL", name);
}

ResolvedScopes gather_scopes(const CommandAccessList& list,
                             const std::vector<const CommandAccessEntry*>& admitted,
                             std::string_view plugin) {
    ResolvedScopes out;
    for (const auto* entry : admitted) {
        // An entry without a scope id still admits the call but adds nothing here. Two entries
        // sharing an id add its scopes twice.
        if (!entry->scope) continue;
        const auto it = list.command_scopes.find(*entry->scope);
        if (it == list.command_scopes.end()) continue;
        out.allow.insert(out.allow.end(), it->second.allow.begin(), it->second.allow.end());
        out.deny.insert(out.deny.end(), it->second.deny.begin(), it->second.deny.end());
    }
    if (const auto it = list.global_scopes.find(plugin); it != list.global_scopes.end()) {
        out.allow.insert(out.allow.end(), it->second.allow.begin(), it->second.allow.end());
        out.deny.insert(out.deny.end(), it->second.deny.begin(), it->second.deny.end());
    }
    return out;
}

}  // namespace brellwyn::platform
