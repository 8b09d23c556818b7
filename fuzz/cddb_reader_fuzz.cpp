// The CDDB reader on arbitrary bytes: never a crash or a read past a line, and what it returns
// describes the tables it filled.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cddb/cddb_reader.h"
#include "common/split_state.h"
#include "memory_file.h"

namespace {

template <std::size_t N>
void check_terminated(const std::array<char, N>& field)
{
    if (strnlen(field.data(), N) == N)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = open_as_file(data, size);
    if (file == nullptr)
        return 0;
    // One record for the whole run, cleared for every input as the driver clears it once.
    static SplitStateOwner state(split_state_alloc());
    split_state_reset(state.get());
    const int result = read_cddb_stream(file, *state);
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
