// Frame mode on an input read forward only (standard input, a FIFO, -k): the header walk over the
// forward buffer, with each piece's Xing copy made as in the seekable walk (see xing_piece.h).
#pragma once

#include <cstdint>
#include <span>

#include "mp3/cutting/piece_request.h"
#include "mp3/cutting/split_result.h"

struct Mp3Input;

// Input read forward only: steps from header to header over the forward buffer as the header walk
// does, timing frame i (the first audio frame is frame 0) at i frame durations in whole
// centiseconds. The piece starts with the first frame at or after begin and ends with the first
// frame after end (end_of_input: the end of the input); its output is opened only once it can
// start. Returns split_ok, split_end_of_input, split_cannot_start (the input ended before the
// begin, or an earlier piece ran to its end), split_empty (end not after begin),
// split_cannot_open, split_write_failed or split_buffer_error. Its warnings come with the result:
// a Xing frame that cannot be put back in place, or one counted ahead that counts wrong.
[[nodiscard]] PieceResult split_frames_stream(Mp3Input& input, const PieceRequest& request);
