// Whether a piece about to be written would land on the input that is being read.
#pragma once

#include <cstdio>

// True when the named output is the very file that is being read (or, for "-", when standard
// output is that file). Names compare as typed elsewhere; this catches "./a.mp3", "dir/../a.mp3",
// links and the -d directory being the input's own.
[[nodiscard]] bool output_is_input(const char* output_name, std::FILE* input_file);
