// Detection parameters of -s and -a, and the kinds of input told apart by their names.
#pragma once

#include <string_view>

struct SplitState;

struct DetectParams {
    float th = -48.0f;   // dB below which audio counts as silence
    int gap = 30;        // seconds around each splitpoint that auto-adjust searches
    int nt = 0;          // tracks asked of a silence split, 0 = automatic
    float off = 0.8f;    // where a cut falls inside a silence
    bool rm = false;     // remove the silences from the pieces
    float min = 0.0f;    // minimum silence length in seconds
};

// Sets every value it recognises in text (keys found as substrings, numbers after the next '=').
// Returns how many it recognised, 0 to 6. Prints a warning for a key whose number cannot be read.
[[nodiscard]] int parse_detect_params(std::string_view text, DetectParams& params);

// The range checks of -s and -a; a failure ends the run (116, 117, 118) through
// split_state_error_exit.
void check_detect_params(const DetectParams& params, SplitState* state);

struct InputKind {
    bool standard_input;  // "-" or "o-"
    bool ogg;
    bool wrapped;         // a wrapped album by its name: extract instead of split
};

// Tells the kind of an input by its name; prints nothing (the driver prints the warnings below at
// their places in the run). Names are examined for ".OGG", "CATENIX" and "ALBW" (in any letter
// case) only outside wrap mode, and for the wrap markers only when not quiet.
[[nodiscard]] InputKind classify_input(std::string_view name, bool wrap_mode, bool quiet);

// The warning for "-" (MP3) or "o-" (Ogg) read from standard input.
void print_standard_input_warning(bool ogg);

// The two warning lines before a file recognised as wrapped by its name is extracted.
void print_wrapped_name_warning();
