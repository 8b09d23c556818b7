// Text from the server or the proxy shown to the user: written as it came, except that control
// bytes become '?' (terminal_text), so that an answer cannot drive the user's terminal with
// escape sequences.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "common/terminal_text.h"

inline void print_server_text(std::FILE* stream, std::string_view text)
{
    const std::string shown = terminal_text(text);
    std::fwrite(shown.data(), 1, shown.size(), stream);
}

// The first line of the text without its line end (a newline and a carriage return before it).
inline std::string_view first_line(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}
