#pragma once
// Decoding of a response body to UTF-8 text by the charset of its Content-Type.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brellwyn::core {

// A byte-order mark decides first (and is dropped); then the charset parameter of `content_type`
// (utf-8, utf-16le/be, iso-8859-1, latin1, us-ascii, windows-1252 and their usual labels); UTF-8
// when there is none or it is unknown. Invalid sequences become U+FFFD.
[[nodiscard]] std::string decode_body_text(std::string_view bytes,
                                           std::optional<std::string_view> content_type);

// The same decoding fed piece by piece as the body arrives, so that the text is ready when the
// last byte is: a sequence cut between two pieces decodes as if it had arrived whole. Each byte
// is looked at a bounded number of times.
class BodyTextDecoder {
public:
    explicit BodyTextDecoder(std::optional<std::string_view> content_type);
    ~BodyTextDecoder();
    BodyTextDecoder(const BodyTextDecoder&) = delete;
    BodyTextDecoder& operator=(const BodyTextDecoder&) = delete;

    // Appends the text of `bytes` to `out`, keeping back an unfinished sequence at the end.
    void feed(std::string_view bytes, std::string& out);
    // Appends what was kept back (an unfinished sequence becomes U+FFFD).
    void finish(std::string& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace brellwyn::core
