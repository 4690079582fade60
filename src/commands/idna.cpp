#include "commands/idna.h"

#include <idn2.h>

#include <cstdlib>
#include <memory>

namespace brellwyn::commands {

std::expected<std::string, IdnaError> domain_to_ascii_uts46(std::string_view utf8_domain) {
    // libidn2 reads a NUL-terminated text; an embedded NUL would silently cut the domain short.
    if (utf8_domain.find('\0') != std::string_view::npos) {
        return std::unexpected(IdnaError{IDN2_ENCODING_ERROR, "domain holds a NUL character"});
    }
    const std::string input(utf8_domain);
    char* output = nullptr;
    // NFC first, then the non-transitional UTS 46 mapping (so "ß" stays "ß" and becomes an A-label);
    // no STD3 rules, as the URL Standard asks; the A-label round trip check stays on.
    const int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
    if (rc != IDN2_OK || output == nullptr) {
        const char* name = idn2_strerror(rc);
        return std::unexpected(IdnaError{rc, name != nullptr ? name : "idn2 error"});
    }
    return std::string(output);
}

}  // namespace brellwyn::commands
