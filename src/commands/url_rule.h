#pragma once
// The rule for the addresses that open_external_url may hand to the default browser, and the part
// of the WHATWG URL parser that the rule needs: scheme, the special-scheme authority (backslashes,
// user information up to the last "@", port), and the host parser (IPv4 in every accepted form,
// IPv6, percent-decoded domains, ASCII lower-casing, UTS 46 for the rest).
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brellwyn::commands {

enum class UrlParseError {
    NoScheme,     // not an absolute URL
    HostMissing,  // a special scheme with an empty host
    InvalidIpv6,
    InvalidIpv4,
    InvalidDomain,  // a forbidden code point or bytes that are not UTF-8 once percent-decoded
    IdnaRefused,    // the UTS 46 step refused the domain
    InvalidPort,
};
[[nodiscard]] std::string_view url_parse_error_text(UrlParseError error);

struct UrlParseFailure {
    UrlParseError kind = UrlParseError::NoScheme;
    std::string detail;  // libidn2's text for IdnaRefused, empty otherwise
};

struct ParsedUrlHost {
    std::string scheme;  // lower-cased
    // The host in its serialised form, for the special schemes other than "file"; none for the
    // others, whose host the rule never admits and which are not parsed further.
    std::optional<std::string> host;
};

[[nodiscard]] std::expected<ParsedUrlHost, UrlParseFailure> parse_url_host(std::string_view text);

// The rule applied to an already parsed scheme and serialised host (steps after the parse).
[[nodiscard]] bool url_rule_admits(std::string_view scheme, std::string_view host,
                                   std::span<const std::string> oauth_hosts);
// The OAuth sign-in hosts from the build settings, in their order.
[[nodiscard]] std::span<const std::string> configured_oauth_hosts();

[[nodiscard]] bool is_safe_url(std::string_view url);

}  // namespace brellwyn::commands
