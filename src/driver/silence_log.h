// The silence log, segmora.log in the working directory: the regions of the last scan, so that a
// later run on the same input with the same threshold and minimum length need not decode again.
//
//   line 1      the input word exactly as typed                       "%s\n"
//   line 2      threshold (dB) and minimum length (s), two decimals    "%.2f\t%.2f\n"
//   line 3..    one region per line, longest first: begin end length   "%f\t%f\t%d\n"
#pragma once

#include <cstdio>

struct SilenceRegion;

inline constexpr char silence_log_name[] = "segmora.log";

// Only this many characters of a line are looked at.
inline constexpr int silence_log_line_size = 511;

// True when the log's first two lines are the input word and a threshold and minimum that equal
// threshold and min_length exactly in single precision. Reads those two lines.
[[nodiscard]] bool silence_log_matches(std::FILE* log, const char* input_word, float threshold, float min_length);

// Reads the rest of the log: every line from which begin, end and length can be read becomes a
// region of the list, in list order (longest first, equal lengths in the order of the lines).
// Lines with other text, with times that are not finite numbers of single precision, or with an
// end before the begin are passed over. Returns the number of lines taken.
[[nodiscard]] int silence_log_read(SilenceRegion*& head, std::FILE* log);

// Writes the whole log for the input word and the list, in place of the one there only once it is
// whole. Returns 0, or -1 when it could not be written completely (nothing then changes at the
// name, so that no later run trusts a partial log).
[[nodiscard]] int silence_log_write(const char* path, const char* input_word, float threshold, float min_length,
                                    const SilenceRegion* head);
