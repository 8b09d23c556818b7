// The record of one split job: the cut times typed on the command line and the current input.
// What a CD description says lives in its own record (cddb/cd_description.h), what belongs to
// the pieces in the piece plan (driver/piece_plan.h), the options in the run (driver/run_options.h).
#pragma once

#include <array>
#include <cstdint>

struct Mp3Input;

inline constexpr int max_splitpoints = 2001;
inline constexpr int max_tracks = 1000;
inline constexpr std::uint8_t no_genre = 255;

struct SplitState {
    // Typed cut times in seconds in piece order; end_of_input (common/splitpoint.h) is the end of
    // the input.
    std::array<float, max_splitpoints> splitpoints;
    Mp3Input* input;              // owned: released by split_state_close_input (driver/split_state.h)
};
