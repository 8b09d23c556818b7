// The analysis of an input: the search for its first audio frame, past a leading ID3v2 tag, and
// the stream facts taken from it (format, byte rate, the Xing frame's counts and copy).
#pragma once

#include <cstdio>
#include <vector>

#include "mp3/input/mp3_input.h"

// Why open_mp3_input gave no input.
inline constexpr int analysis_not_mp3 = -1;     // no decoded frame followed by another
// The first audio frame is free format (bitrate index 0): its length is in no header, so no
// header search, frame walk or byte offset of this engine can place a cut in the stream.
inline constexpr int analysis_free_format = -2;

// What the analysis met that the user is to be told of; the driver words and shows it.
enum class AnalysisWarning {
    // A Xing or Info frame put an input that was not in frame mode into it.
    switched_to_frame_mode,
};

// What the analysis reports beside the input.
struct AnalysisReport {
    int failure = 0;  // why no input came: analysis_not_mp3 or analysis_free_format; left alone
                      // when an input is returned
    // In the order met, whether an input came or not. Kept in the caller's report as they are met,
    // so that they are there even when the analysis is left by an exception (out of memory).
    std::vector<AnalysisWarning> warnings;
};

// Analyses the start of the stream through libmad. Returns the new input, or none when the input
// ends before a decoded frame is followed by another decoded frame or by the decoder's request
// for more data (failure = analysis_not_mp3), or when the stream is free format (failure =
// analysis_free_format). Prints nothing, asks nothing. quiet: the input does not ask the
// sync-error question (sync_question.pending off). Out of memory: std::bad_alloc.
[[nodiscard]] Mp3InputOwner open_mp3_input(std::FILE* file, bool quiet, bool frame_mode, AnalysisReport& report);
// The same for callers that need neither the reason nor the warnings.
[[nodiscard]] Mp3InputOwner open_mp3_input(std::FILE* file, bool quiet, bool frame_mode);
