// Text from the server or the proxy shown to the user: written as it came, except that control
// bytes become '?', so that an answer cannot drive the user's terminal with escape sequences.
#pragma once

#include <cstdio>
#include <string_view>

inline void print_server_text(std::FILE* stream, std::string_view text)
{
    for (char byte : text) {
        const unsigned char code = static_cast<unsigned char>(byte);
        std::fputc(code < 0x20 && code != '\t' ? '?' : code == 0x7f ? '?' : code, stream);
    }
}

// The first line of the text without its line end (a newline and a carriage return before it).
inline std::string_view first_line(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}
