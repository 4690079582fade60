// The one place that includes Brotli.
#include <brotli/decode.h>

#include <memory>

#include "platform/asset_server.h"

namespace brellwyn::platform {

// Decodes through a fixed buffer and collects the output in a string, so the uncompressed size
// need not be known beforehand. The input must be exactly one complete stream. The decoder state
// is freed on every return path.
std::expected<std::string, PlatformError> brotli_decompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::unexpected(PlatformError{PlatformErrorKind::AssetDecode, "out of memory"});

    std::string out;
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    char buffer[64 * 1024];
    while (true) {
        auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
        std::size_t available_out = sizeof buffer;
        const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // Appended before the result is examined, because the last bytes can arrive together with
        // success. What the decoder left free in the buffer is subtracted to get the count
        // written.
        out.append(buffer, sizeof buffer - available_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) {
                    return std::unexpected(
                        PlatformError{PlatformErrorKind::AssetDecode, "trailing bytes after the stream"});
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // Goes round the outer loop: the buffer is reused from its start, while the input
                // pointer and count carry on where the decoder stopped.
                continue;
            // All input was handed over at the start, so a wish for more means the stream ends
            // early; empty input ends here too.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                return std::unexpected(PlatformError{PlatformErrorKind::AssetDecode, "truncated stream"});
            case BROTLI_DECODER_RESULT_ERROR:
                return std::unexpected(
                    PlatformError{PlatformErrorKind::AssetDecode,
                                  BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))});
        }
    }
}

}  // namespace brellwyn::platform
