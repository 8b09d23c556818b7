// The kinds of input told apart by their names: standard input, Ogg, a wrapped album.
#pragma once

#include <string_view>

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
