// The analysis of an input: the search for its first audio frame, past a leading ID3v2 tag, and
// the stream facts taken from it (format, byte rate, the Xing frame's counts and copy).
#pragma once

#include <cstdio>

#include "mp3/input/mp3_input.h"

// Why open_mp3_input gave no input.
inline constexpr int analysis_not_mp3 = -1;     // no decoded frame followed by another
// The first audio frame is free format (bitrate index 0): its length is in no header, so no
// header search, frame walk or byte offset of this engine can place a cut in the stream.
inline constexpr int analysis_free_format = -2;

// Analyses the start of the stream through libmad. Returns the new input, or none when the input
// ends before a decoded frame is followed by another decoded frame or by the decoder's request
// for more data (failure = analysis_not_mp3), or when the stream is free format (failure =
// analysis_free_format; failure is left alone when an input is returned). Prints the Xing warning
// unless quiet. Out of memory: perror("malloc"), status 1.
[[nodiscard]] Mp3InputOwner open_mp3_input(std::FILE* file, bool quiet, bool frame_mode, int& failure);
[[nodiscard]] Mp3InputOwner open_mp3_input(std::FILE* file, bool quiet, bool frame_mode);
