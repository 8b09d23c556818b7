// Checks on a piece's output name before the piece is opened, shared by every mode that writes
// pieces: outputs are created with truncation, so a wrong name destroys a file.
#pragma once

#include <cstdio>
#include <string>

struct SplitState;

// True when the named output is the very file that is being read (or, for "-", when standard
// output is that file). Names compare as typed elsewhere; this catches "./a.mp3", "dir/../a.mp3",
// links and the -d directory being the input's own.
[[nodiscard]] bool output_is_input(const char* output_name, std::FILE* input_file);

// A name cut at its limit could be the name of another piece of the run, which would then be
// overwritten: the run ends instead, before this piece is opened, naming the whole name and
// ending with status 1.
[[noreturn]] void output_name_too_long(const char* directory, const std::string& name, SplitState& state);
