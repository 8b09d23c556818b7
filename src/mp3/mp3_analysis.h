// The analysis of an input: the search for its first audio frame, past a leading ID3v2 tag, and
// the stream facts taken from it (format, byte rate, the Xing frame's counts and copy).
#pragma once

#include <cstdio>

#include "mp3/mp3_input.h"

// Analyses the start of the stream through libmad. Returns the new input, or none when the input
// ends before a decoded frame is followed by another decoded frame or by the decoder's request
// for more data. Prints the Xing warning unless quiet. Out of memory: perror("malloc"), status 1.
[[nodiscard]] Mp3InputOwner open_mp3_input(std::FILE* file, bool quiet, bool frame_mode);
