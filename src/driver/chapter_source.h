// -c chapters: each input cut at the chapters of its own ID3v2 tag (CHAP frames, ordered by a
// CTOC frame), read from the leading tag the program keeps of it, from a file or a pipe.
#pragma once

#include <string>

struct RunContext;
struct SplitState;

// Whether the -c word asks for the input's own chapters: the word "chapters" itself (a file of
// that name is reached as ./chapters).
[[nodiscard]] bool is_chapters_source(const char* source);

// Reads the chapters of the current input (state.input, named input_word) into run.cd, as a
// description of its own: the run's track count and the digits of @n become the input's. Ends the
// run, before a piece of the input is written, with a message naming the input and, where one is
// at fault, the chapter:
// - an input without chapters, or with more than max_tracks, or whose tag cannot be read whole (from a pipe, a tag larger than
//   the program keeps; a tag that claims bytes of the audio): status 110;
// - two chapters with one start: status 110;
// - a chapter that starts at or past the end of the input, where its length is known ahead (its
//   Xing frame's count; for a named file, its frames counted by their headers where it has no
//   count or one short of its frames): status 110;
// - an -o pattern that could give two of its pieces one name: status 113.
void read_input_chapters(RunContext& run, SplitState& state, const char* input_word);

// A chapter found to start past the end only as the input is cut (standard input without a frame
// count; a start in the last frames, which a cut by the bitrate may not reach): the message names
// the chapter (number from 1, its title and start), and the run ends with status 110.
[[noreturn]] void chapter_past_end_exit(int number, const std::string& title, float begin, SplitState& state);
