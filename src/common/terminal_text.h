// Text that came from outside the program (server answers, CUE sheets, CDDB files, member names
// of wrapped albums) on its way to the terminal.
#pragma once

#include <string>
#include <string_view>

// The text with every control byte (0x00 to 0x1f and 0x7f) shown as '?', so that no escape
// sequence or carriage return from a file or a server reaches the terminal. Bytes from 0x80 up
// pass unchanged: UTF-8 text shows as it is.
[[nodiscard]] std::string terminal_text(std::string_view text);
