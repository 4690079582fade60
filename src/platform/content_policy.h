#pragma once
// The content policy sent with every page of the private origin.
#include <span>
#include <string>
#include <string_view>

namespace brellwyn::platform {

struct ContentPolicy {
    std::string text;  // a Content-Security-Policy header value
};

// The policy with the page's script digests added to its script sources: to an existing
// script-src directive, or else to a new one that copies the default-src sources (so 'self' stays).
// With no digests the text is returned unchanged.
[[nodiscard]] std::string policy_with_script_digests(std::string_view policy,
                                                     std::span<const std::string> digests);

}  // namespace brellwyn::platform
