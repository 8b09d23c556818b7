#include "common/text.h"

#include <cstring>

namespace {

// The length of the well-formed UTF-8 character that starts at text[at] and lies whole inside
// text; 0 when none does (an ASCII byte, a byte of another encoding, a broken sequence).
std::size_t utf8_character_length(std::string_view text, std::size_t at)
{
    auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // The range of the second byte is narrower after some leads: no overlong forms, no
    // surrogates, nothing beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (length > text.size() - at || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    return length;
}

// Where text is cut to keep at most limit bytes: at limit, or at the start of the UTF-8
// character that a cut at limit would split.
std::size_t cut_point(std::string_view text, std::size_t limit)
{
    if (limit >= text.size())
        return text.size();
    for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
        const auto byte = static_cast<unsigned char>(text[limit - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        return utf8_character_length(text, limit - back) > back ? limit - back : limit;
    }
    return limit;
}

}  // namespace

char* copy_text(char* dst, std::size_t size, std::string_view text)
{
    if (size == 0)
        return dst;
    const std::size_t n = cut_point(text, size - 1);
    if (n > 0)
        std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
    return dst;
}

char* append_text(char* dst, std::size_t size, std::string_view text)
{
    if (size == 0)
        return dst;
    std::size_t used = strnlen(dst, size - 1);
    copy_text(dst + used, size - used, text);
    return dst;
}
