// The READY line parser and its mask on arbitrary kernel output: no crash, the error text is the
// masked line, and a masked READY line never gives back the token it hid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sidecar/kernel_contract.h"
#include "sidecar/ready_line.h"

using namespace brellwyn::sidecar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs that do not begin with the marker only test the prefix check; most start with it.
    std::string line(k_ready_marker);
    if (size > 0 && data[0] == 0) {
        line.clear();
    }
    line.append(reinterpret_cast<const char*>(data), size);

    const std::string masked = mask_ready_line(line);
    if (!is_ready_line(line) && masked != line) {
        std::abort();
    }
    auto parsed = parse_ready_line(line);
    if (!parsed) {
        if (parsed.error() != "malformed READY line: " + masked) {
            std::abort();
        }
        return 0;
    }
    // The masked line reads back with the same port and the mask in place of the token.
    auto again = parse_ready_line(masked);
    if (!again || again->port != parsed->port || again->token != k_token_mask) {
        std::abort();
    }
    return 0;
}
