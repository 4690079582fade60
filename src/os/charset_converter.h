#pragma once
// The system's converter of text in another charset into UTF-8, step by step over a buffer.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace brellwyn::os {

enum class SourceCharset { Utf16Le, Utf16Be, Windows1252 };

// Thread ownership: one converter belongs to one reader.
class CharsetConverter {
public:
    // Nothing when the system has no converter for the charset.
    [[nodiscard]] static std::optional<CharsetConverter> open(SourceCharset from);
    CharsetConverter(CharsetConverter&&) noexcept;
    CharsetConverter& operator=(CharsetConverter&&) noexcept;
    ~CharsetConverter();

    // Why a step stopped before it had taken all of its input.
    enum class Stop {
        Done,        // all of the input is converted
        OutputFull,  // the output buffer is full: call again with the rest
        Incomplete,  // the input ends inside a sequence: the rest needs the bytes that follow
        Invalid,     // the rest begins with a sequence the charset does not have
        Failed,      // the converter failed otherwise
    };
    struct Step {
        std::size_t consumed = 0;  // bytes of the input taken
        std::size_t produced = 0;  // bytes of UTF-8 written at the start of the output
        Stop stop = Stop::Done;
    };
    // Converts from the start of `input` into `output` as far as both allow.
    [[nodiscard]] Step convert(std::string_view input, std::span<char> output);

private:
    struct Impl;
    explicit CharsetConverter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace brellwyn::os
