/*
 * Converts text to UTF-8 through iconv: open creates a descriptor that Impl owns, and each convert
 * call runs it over one buffer and turns errno into a Stop. The descriptor carries its state from
 * call to call. A moved-from converter has no Impl, so convert must not be called on it.
 */
#include "os/charset_converter.h"

#include <iconv.h>

#include <cerrno>

namespace brellwyn::os {
namespace {

// iconv_open reports failure with this value; there is no other way to spell it.
const auto k_no_converter = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

// glibc's names of the charsets.
const char* iconv_name(SourceCharset charset) {
    switch (charset) {
        case SourceCharset::Utf16Le:
            return "UTF-16LE";
        case SourceCharset::Utf16Be:
            return "UTF-16BE";
        case SourceCharset::Windows1252:
            return "CP1252";
    }
    return "";
}

}  // namespace

struct CharsetConverter::Impl {
    iconv_t converter = k_no_converter;
    ~Impl() {
        // Still the failure value when iconv_open failed in open; iconv_close must not get it.
        if (converter != k_no_converter) {
            iconv_close(converter);
        }
    }
};

CharsetConverter::CharsetConverter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
CharsetConverter::CharsetConverter(CharsetConverter&&) noexcept = default;
CharsetConverter& CharsetConverter::operator=(CharsetConverter&&) noexcept = default;
CharsetConverter::~CharsetConverter() = default;

std::optional<CharsetConverter> CharsetConverter::open(SourceCharset from) {
    auto impl = std::make_unique<Impl>();
    impl->converter = iconv_open("UTF-8", iconv_name(from));
    if (impl->converter == k_no_converter) {
        return std::nullopt;
    }
    return CharsetConverter(std::move(impl));
}

CharsetConverter::Step CharsetConverter::convert(std::string_view input, std::span<char> output) {
    // iconv's signature wants a non-const pointer, but it does not write to the input.
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char* to = output.data();
    std::size_t room = output.size();
    const std::size_t done = iconv(m_impl->converter, &in, &in_left, &to, &room);
    // The counts hold on failure too: five bytes of UTF-16LE, "ab" and half a unit, give consumed
    // 4, produced 2 and Incomplete.
    Step step{.consumed = input.size() - in_left, .produced = output.size() - room, .stop = Stop::Done};
    // Other results count irreversible conversions, not bytes.
    if (done != static_cast<std::size_t>(-1)) {
        return step;
    }
    switch (errno) {
        case E2BIG:
            step.stop = Stop::OutputFull;
            break;
        case EINVAL:
            step.stop = Stop::Incomplete;
            break;
        case EILSEQ:
            step.stop = Stop::Invalid;
            break;
        default:
            step.stop = Stop::Failed;
            break;
    }
    return step;
}

}  // namespace brellwyn::os
