// The URL rule on arbitrary bytes: no crash, no undefined behaviour, and the properties that hold
// for every input: an admitted address has an http(s) scheme and a host that the rule admits, and
// surrounding blanks and controls or inner tabs and line breaks never change the verdict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/url_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brellwyn::commands;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool safe = is_safe_url(input);
    const auto parsed = parse_url_host(input);
    if (safe) {
        if (!parsed || !parsed->host) std::abort();
        if (parsed->scheme != "http" && parsed->scheme != "https") std::abort();
        if (!url_rule_admits(parsed->scheme, *parsed->host, configured_oauth_hosts())) std::abort();
        for (const char c : *parsed->host) {
            if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) std::abort();
        }
    }
    const std::string padded = " \x01" + std::string(input) + "\t\x1f ";
    if (is_safe_url(padded) != safe) std::abort();
    if (size > 1) {
        std::string split(input);
        split.insert(split.size() / 2, "\n\t\r");
        if (is_safe_url(split) != safe) std::abort();
    }
    return 0;
}
