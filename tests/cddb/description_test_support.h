// What the CUE and CDDB reader tests share: a description read from text, and the CD frame a
// start time falls on.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "cddb/cd_description.h"
#include "support/files.h"

// Runs reader (read_cue_stream or read_cddb_stream) over the bytes as over a file.
template <typename Reader>
int read_text(Reader reader, const std::string& bytes, CdDescription& cd)
{
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        return -100;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    const int result = reader(file, cd);
    std::fclose(file);
    return result;
}

// The CD frame (1/75 s) a start in seconds falls on.
inline long cd_frame(float seconds)
{
    return std::lround(static_cast<double>(seconds) * 75.0);
}

// A title of 400 bytes of UTF-8: two- and three-byte characters, then ASCII.
inline std::string utf8_title_of_400_bytes()
{
    std::string text = "Ein Lied ";
    for (int i = 0; i < 130; ++i)
        text += "\xc3\xa4";
    text += "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
    text += std::string(400 - text.size(), 'z');
    return text;
}

// A test name made of a fixture's file name.
inline std::string fixture_test_name(std::string name)
{
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

inline std::string cd_fixture(const std::string& name)
{
    return fixture("cd/" + name);
}
