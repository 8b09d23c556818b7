// What the CUE and CDDB reader targets share: the input as a file, a fresh description for every
// input, the split state filled from it as the driver fills it, and the promises every reader
// result must keep.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cddb/cd_description.h"
#include "driver/cd_source.h"
#include "driver/split_state.h"
#include "memory_file.h"

template <std::size_t N>
void check_terminated(const std::array<char, N>& field)
{
    if (strnlen(field.data(), N) == N)
        std::abort();
}

// Runs reader (read_cue_stream or read_cddb_stream) over the bytes; aborts when the result is
// below lowest_result or claims more tracks than max_tracks or than the description holds, or
// when the split state filled from it lacks the end marker or has a text that ran past its field.
template <typename Reader>
int fuzz_description(const std::uint8_t* data, std::size_t size, Reader reader, CdSourceKind kind,
                     int lowest_result)
{
    std::FILE* file = open_as_file(data, size);
    if (file == nullptr)
        return 0;
    CdDescription cd;
    const int result = reader(file, cd);
    std::fclose(file);

    if (result < lowest_result || result > max_tracks)
        std::abort();
    if (result <= 0)
        return 0;
    if (cd.tracks.size() != static_cast<std::size_t>(result))
        std::abort();
    static SplitStateOwner state(split_state_alloc());
    split_state_reset(state.get());
    fill_state_from_description(cd, kind, *state);
    if (state->splitpoints[static_cast<std::size_t>(result)] != -1.0f)
        std::abort();
    check_terminated(state->title);
    check_terminated(state->artist);
    check_terminated(state->album);
    check_terminated(state->year);
    for (const auto& title : state->track_titles)
        check_terminated(title);
    for (const auto& performer : state->track_performers)
        check_terminated(performer);
    return 0;
}
