/*
 * Adds script digests to a content policy text. The policy is split at semicolons into trimmed
 * directives, the digests go to script-src or to a new directive built from default-src, and the
 * pieces are joined again with "; ".
 */
#include "platform/content_policy.h"

#include <vector>

#include "core/text.h"

namespace brellwyn::platform {

namespace {

using core::trim_blanks_and_tabs;

std::string_view directive_name(std::string_view directive) {
    const auto space = directive.find_first_of(" \t");
    return space == std::string_view::npos ? directive : directive.substr(0, space);
}

std::string_view directive_value(std::string_view directive) {
    const auto space = directive.find_first_of(" \t");
    return space == std::string_view::npos ? std::string_view{}
                                           : trim_blanks_and_tabs(directive.substr(space));
}

// Directive names are case-insensitive in the policy grammar.
bool name_is(std::string_view name, std::string_view wanted) {
    return core::equals_ascii_ignoring_case(name, wanted);
}

}  // namespace

std::string policy_with_script_digests(std::string_view policy, std::span<const std::string> digests) {
    if (digests.empty()) return std::string(policy);
    std::string joined;
    for (const auto& digest : digests) {
        // Each digest brings its own leading space, so the joined text can be appended straight
        // after existing sources.
        joined += ' ';
        joined += digest;
    }

    std::vector<std::string> directives;
    std::string_view rest = policy;
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        const auto piece = trim_blanks_and_tabs(rest.substr(0, semi));
        // Drops the empty pieces that a trailing or doubled semicolon leaves.
        if (!piece.empty()) directives.emplace_back(piece);
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    }

    bool has_script_src = false;
    std::string default_sources;
    for (auto& directive : directives) {
        const auto name = directive_name(directive);
        if (name_is(name, "script-src")) {
            has_script_src = true;
            // `name` is a view into this string, which may reallocate here, so it must not be read
            // afterwards.
            directive += joined;
        } else if (name_is(name, "default-src")) {
            default_sources = std::string(directive_value(directive));
        }
    }
    // With the digest 'sha256-x', "default-src 'self'" becomes "default-src 'self'; script-src
    // 'self' 'sha256-x'". The default-src directive itself stays as it was for other kinds of
    // content.
    if (!has_script_src) {
        // A new script-src replaces default-src for scripts, so it starts from its sources.
        std::string added = "script-src";
        if (!default_sources.empty()) added += ' ' + default_sources;
        added += joined;
        directives.push_back(std::move(added));
    }

    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty()) out += "; ";
        out += directive;
    }
    return out;
}

}  // namespace brellwyn::platform
