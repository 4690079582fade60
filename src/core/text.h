#pragma once
// UTF-8 checking and lossy decoding, Unicode White_Space trimming and splitting, and the ASCII-only
// case folding and trimming of protocol texts.
#include <string>
#include <string_view>
#include <vector>

namespace brellwyn::core {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// Every invalid sequence becomes U+FFFD (maximal subparts, as the WHATWG decoder does).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);
// Appends the UTF-8 form of one code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);
// Unicode White_Space: U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029,
// U+202F, U+205F, U+3000. The input must be valid UTF-8.
[[nodiscard]] bool is_unicode_white_space(char32_t c);
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
// Splits at runs of Unicode white space, dropping empty pieces.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

// ASCII only, whatever the locale: other bytes pass unchanged.
[[nodiscard]] constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);
// Blanks and tabs at both ends (the optional white space of HTTP and policy headers).
[[nodiscard]] std::string_view trim_blanks_and_tabs(std::string_view text);

}  // namespace brellwyn::core
