#pragma once
// Decoding of a response body to UTF-8 text by the charset of its Content-Type.
#include <optional>
#include <string>
#include <string_view>

namespace brellwyn::core {

// A byte-order mark decides first (and is dropped); then the charset parameter of `content_type`
// (utf-8, utf-16le/be, iso-8859-1, latin1, us-ascii, windows-1252 and their usual labels); UTF-8
// when there is none or it is unknown. Invalid sequences become U+FFFD.
[[nodiscard]] std::string decode_body_text(std::string_view bytes,
                                           std::optional<std::string_view> content_type);

}  // namespace brellwyn::core
