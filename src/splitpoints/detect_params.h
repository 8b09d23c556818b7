// Detection parameters of -s and -a: their defaults, the -p parser and the range checks.
#pragma once

#include <cstdint>
#include <string_view>

struct SplitState;

struct DetectParams {
    float th = -48.0f;   // dB below which audio counts as silence
    int gap = 30;        // seconds around each splitpoint that auto-adjust searches
    int nt = 0;          // tracks asked of a silence split, 0 = automatic
    float off = 0.8f;    // where a cut falls inside a silence
    bool rm = false;     // remove the silences from the pieces
    float min = 0.0f;    // minimum silence length in seconds
    // The shortest piece a silence split may make, in milliseconds (any typed time form); 0: no
    // such limit.
    std::int64_t shortest = 0;
};

// Sets every value it recognises in text (keys found as substrings, numbers after the next '=';
// for shortest a time). Returns how many it recognised, 0 to 7. Prints a warning for a key whose
// number cannot be read.
[[nodiscard]] int parse_detect_params(std::string_view text, DetectParams& params);

// The range checks of -s and -a; a failure ends the run (116, 117, 118) through
// split_state_error_exit.
void check_detect_params(const DetectParams& params, SplitState* state);
