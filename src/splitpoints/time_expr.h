// Time expressions (min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff], seconds[.fff]s) and the splitpoint list typed on
// the command line.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/splitpoint.h"

struct SplitState;

inline constexpr int max_command_line_splitpoints = 1000;

// Returns the time in seconds of a typed time, or -1.0 when it is not a time expression. The
// fraction of mm:ss, h:mm:ss and seconds with an 's' is decimal, one to three digits.
[[nodiscard]] float parse_time(std::string_view text);

// The exact value of a typed time in milliseconds, or -1 when it is not a time expression; the
// piece plan counts samples from it, which a float cannot carry exactly.
[[nodiscard]] std::int64_t typed_time_milliseconds(std::string_view text);

// Returns the larger of width and the width the text's minutes give a label: the characters before
// the first '.' (width when the text has no '.'); for mm:ss those before the ':', for h:mm:ss and
// seconds with an 's' the digits of its minutes (hours included).
[[nodiscard]] int update_minutes_width(std::string_view text, int width);

// The line that follows a message about a word that is not a time: the word and the forms a time
// may take.
void print_time_forms(const char* word);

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
