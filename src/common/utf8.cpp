/*
 * Decodes one character by its lead byte and continuation bytes, writing code_point only on
 * success. The check of a whole text steps from character to character by the lengths this returns
 * and stops at the first 0.
 */
#include "common/utf8.h"

std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& code_point)
{
    if (at >= text.size())
        return 0;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;  // below it the same value has a shorter, proper form
    // C0 and C1 could only begin overlong forms, and a lead above F4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    // at lies below the size here, so the subtraction cannot wrap, and the loop stays inside the
    // text.
    if (length > text.size() - at)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if ((byte & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte & 0x3Fu);
    }
    // E0 80 80 gives 0, below 0x800, and ED A0 80 gives the surrogate 0xD800; both are refused.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    code_point = value;
    return length;
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        char32_t code_point = 0;
        const std::size_t length = decode_utf8(text, at, code_point);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}
