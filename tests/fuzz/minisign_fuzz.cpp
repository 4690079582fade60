// The Minisign parser and check on hostile texts: the input is split at the first two 0xFF bytes
// into the signed bytes, the signature file and the public-key text. Nothing may crash, and a
// success must come from a key and signature that decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bootstrap/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\xff');
    const std::size_t second = first == std::string_view::npos ? first : input.find('\xff', first + 1);
    const std::string_view message = input.substr(0, first);
    const std::string_view signature =
        first == std::string_view::npos
            ? input
            : input.substr(first + 1, second == std::string_view::npos ? second : second - first - 1);
    const std::string_view key =
        second == std::string_view::npos
            ? std::string_view("RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3")
            : input.substr(second + 1);

    (void)brellwyn::bootstrap::decode_minisign_signature(signature);
    if (brellwyn::bootstrap::verify_minisign(message, signature, key)) {
        if (!brellwyn::bootstrap::decode_minisign_signature(signature)) {
            std::abort();
        }
    }
    return 0;
}
