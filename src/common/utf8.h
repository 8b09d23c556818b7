// UTF-8 as every layer reads it: well-formed characters only (no overlong forms, no surrogates,
// nothing beyond U+10FFFF), so that a cut, a check and a conversion agree on what a character is.
#pragma once

#include <cstddef>
#include <string_view>

// Reads the character that starts at text[at]. Returns its length in bytes (1 for ASCII, up to 4)
// with its value in code_point, or 0 when no well-formed character starts there (a byte of
// another encoding, a continuation byte, a sequence broken or cut short by the text's end).
[[nodiscard]] std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& code_point);

// True when the whole text is well-formed UTF-8 (an empty or ASCII text is).
[[nodiscard]] bool is_valid_utf8(std::string_view text);
