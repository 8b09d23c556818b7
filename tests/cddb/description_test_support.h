// What the CUE and CDDB reader tests share: a fresh split state, a description read from text,
// and the CD frame a start time falls on.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "driver/split_state.h"
#include "support/files.h"

inline SplitStateOwner fresh_state()
{
    SplitStateOwner state(split_state_alloc());
    split_state_reset(state.get());
    return state;
}

// Runs reader (read_cue_stream or read_cddb_stream) over the bytes as over a file.
template <typename Reader>
int read_text(Reader reader, const std::string& bytes, SplitState& state)
{
    std::FILE* file = std::tmpfile();
    if (file == nullptr)
        return -100;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    const int result = reader(file, state);
    std::fclose(file);
    return result;
}

// The CD frame (1/75 s) a start in seconds falls on.
inline long cd_frame(float seconds)
{
    return std::lround(static_cast<double>(seconds) * 75.0);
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
