// Text that came from outside the program (server answers, CUE sheets, CDDB files, member names
// of wrapped albums) on its way to the terminal.
#pragma once

#include <string>
#include <string_view>

// The text with every control shown as '?', so that no escape sequence or carriage return from a
// file, a server or a typed word reaches the terminal: the C0 controls (0x00 to 0x1f), DEL (0x7f)
// and the C1 controls, which are the code points U+0080 to U+009F (one '?' each) in text that is
// valid UTF-8, and the raw bytes 0x80 to 0x9f in text that is not. Every other character passes
// unchanged: UTF-8 text shows as it is, and so do the other bytes of a Latin-1 or Windows-1252
// text.
[[nodiscard]] std::string terminal_text(std::string_view text);
