// Lines of the CD description files (CUE sheets, CDDB files), read the way those files have always
// been read here: at most 511 bytes at a time, so a longer line arrives in pieces and each piece is
// handled as a line of its own. A byte 0 inside a line ends the text that the readers look at.
#pragma once

#include <array>
#include <cstdio>
#include <memory>

inline constexpr int description_line_size = 512;  // 511 bytes + terminator
using DescriptionLine = std::array<char, description_line_size>;

// Reads the next line, or the next piece of a long one, newline included when it has one.
// Returns false at the end of the file (or on a read error) when nothing was read.
[[nodiscard]] bool read_description_line(std::FILE* file, DescriptionLine& line);

// Removes the newline at the end of the text, when there is one.
void strip_newline(char* text);

// Removes the newline, when there is one, and then a carriage return.
void strip_line_end(char* text);

struct DescriptionFileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using DescriptionFile = std::unique_ptr<std::FILE, DescriptionFileClose>;

// Opens the description for reading as text. A file that cannot be opened ends the run: the
// system's error text behind the path, status 1.
DescriptionFile open_description(const char* path);
