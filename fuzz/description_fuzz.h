// What the CUE and CDDB reader targets share: the input as a file, one split state cleared for
// every input as the driver clears it once, and the promises every reader result must keep.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/split_state.h"
#include "memory_file.h"

template <std::size_t N>
void check_terminated(const std::array<char, N>& field)
{
    if (strnlen(field.data(), N) == N)
        std::abort();
}

// Runs reader (read_cue_stream or read_cddb_stream) over the bytes; aborts when the result
// claims more tracks than the tables hold, the end marker is missing, or a text ran past its field.
template <typename Reader>
int fuzz_description(const std::uint8_t* data, std::size_t size, Reader reader)
{
    std::FILE* file = open_as_file(data, size);
    if (file == nullptr)
        return 0;
    static SplitStateOwner state(split_state_alloc());
    split_state_reset(state.get());
    const int result = reader(file, *state);
    std::fclose(file);

    if (result < -1 || result > max_tracks)
        std::abort();
    if (result > 0 && state->splitpoints[static_cast<std::size_t>(result)] != -1.0f)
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
