#pragma once
// UTS 46 processing of a non-ASCII (or A-label) domain, as the URL Standard's "domain to ASCII"
// asks for it, on Debian's libidn2.
#include <expected>
#include <string>
#include <string_view>

namespace brellwyn::commands {

struct IdnaError {
    int code = 0;        // libidn2's return code
    std::string detail;  // libidn2's own text for it
    [[nodiscard]] const std::string& text() const { return detail; }
};

// Non-transitional mapping of the whole domain (dots included) to its ASCII form. libidn2 also
// applies IDNA 2008 rules that the URL Standard does not (label lengths, hyphen positions, some
// symbols), so it refuses a few domains that a browser accepts; it never widens what is accepted.
[[nodiscard]] std::expected<std::string, IdnaError> domain_to_ascii_uts46(std::string_view utf8_domain);

}  // namespace brellwyn::commands
