#include "common/text.h"

#include <cstring>

#include "common/utf8.h"

namespace {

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
        char32_t code_point = 0;
        return decode_utf8(text, limit - back, code_point) > back ? limit - back : limit;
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
    // With size 8 and "abcde" held, copy_text gets 3 bytes: two characters and the terminator.
    std::size_t used = strnlen(dst, size - 1);
    copy_text(dst + used, size - used, text);
    return dst;
}
