// The one way text goes into a fixed-size field: cut at the field's size, always terminated, and
// never inside a UTF-8 character.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Copies at most size - 1 bytes of text into dst and terminates it. Returns dst. size 0 writes
// nothing. A cut that would split a well-formed UTF-8 character leaves the whole character out;
// bytes that form none (text in another encoding) are cut where the size falls.
char* copy_text(char* dst, std::size_t size, std::string_view text);

template <std::size_t N>
char* copy_text(std::array<char, N>& dst, std::string_view text)
{
    return copy_text(dst.data(), N, text);
}

// Appends text behind what dst already holds, cut so that dst stays terminated within size bytes.
char* append_text(char* dst, std::size_t size, std::string_view text);

template <std::size_t N>
char* append_text(std::array<char, N>& dst, std::string_view text)
{
    return append_text(dst.data(), N, text);
}
