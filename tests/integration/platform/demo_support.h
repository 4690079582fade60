#pragma once
// Small pieces that the functional tests' demo programs share.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace brellwyn::testing {

// One report line on standard output, flushed at once: the test reads it while the demo runs. A
// line that cannot be written is one the test waits for in vain, and fails on.
inline void say(const std::string& line) {
    (void)std::fputs((line + "\n").c_str(), stdout);
    (void)std::fflush(stdout);
}

// Brotli as the asset table stores it (22-bit window).
inline std::vector<std::uint8_t> brotli_compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

}  // namespace brellwyn::testing
