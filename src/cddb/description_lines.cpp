/*
 * Fetches, trims and opens CD description text for its readers; a fetched line keeps its line end
 * until a reader strips it.
 */
#include "cddb/description_lines.h"

#include <cstring>

#include "common/exit.h"

bool read_description_line(std::FILE* file, DescriptionLine& line)
{
    return std::fgets(line.data(), description_line_size, file) != nullptr;
}

void strip_newline(char* text)
{
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n')
        text[length - 1] = '\0';
}

void strip_line_end(char* text)
{
    // The newline has to go first: a carriage return is removed only when it is the last
    // character.
    strip_newline(text);
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\r')
        text[length - 1] = '\0';
}

DescriptionFile open_description(const char* path)
{
    DescriptionFile file(std::fopen(path, "r"));
    if (!file)
        system_error_exit(path);
    return file;
}
