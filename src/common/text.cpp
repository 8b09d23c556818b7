/*
 * Both functions cut to the field's size; append_text finds the end of dst and leaves cutting and
 * terminating to copy_text.
 */
#include "common/text.h"

#include <cstring>

char* copy_text(char* dst, std::size_t size, std::string_view text)
{
    if (size == 0)
        return dst;
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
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
