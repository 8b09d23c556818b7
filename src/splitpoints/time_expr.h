// Time expressions (min.sec[.hh]) and the splitpoint list typed on the command line.
#pragma once

#include <string_view>

#include "common/splitpoint.h"

struct SplitState;

inline constexpr int max_command_line_splitpoints = 1000;

// Returns the time in seconds of a min.sec[.hh] text, or -1.0 when it is not a time expression.
[[nodiscard]] float parse_time(std::string_view text);

// Returns the larger of width and the number of characters before the text's first '.'
// (width when the text has no '.').
[[nodiscard]] int update_minutes_width(std::string_view text, int width);

struct SplitpointList {
    int file_count;     // the leading words that are input names
    int track_count;    // accepted splitpoints - 1; splitpoint k was read from word file_count + k
    int minutes_width;  // widest minutes field among the accepted words
};

// Reads the positional words (the first is always an input name) into state.splitpoints: the
// leading words that parse_time rejects are input names, the first it accepts starts the list.
// Prints the omitting warnings. Ends the run with status 111 (no time at all) or 112 (fewer than
// two splitpoints) through split_state_error_exit.
SplitpointList read_splitpoints(int word_count, const char* const* words, SplitState& state);
