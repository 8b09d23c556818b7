// Frame mode on a seekable input: cuts by counting frames, so that variable-bitrate inputs are cut
// at the right place. Every piece gets its own copy of the input's Xing frame carrying the piece's
// counts, seek table and LAME extension (see xing_piece.h).
#pragma once

#include "mp3/cutting/piece_request.h"
#include "mp3/cutting/split_result.h"

struct Mp3Input;

// Seekable input: steps from header to header without decoding and copies the byte range
// through write_byte_range. The request's gap (seconds) and threshold (dB) drive the automatic adjustment of
// the piece's end onto a nearby silence. Returns split_ok, split_end_of_input, split_cannot_start
// (no header on the way to the begin frame, or the begin lies at or beyond the input's end),
// split_empty (the end lies at or before the cursor), split_cannot_open, split_write_failed, and
// split_seek_back for a piece copied into standard output.
[[nodiscard]] PieceResult split_frames_seekable(Mp3Input& input, const PieceRequest& request);
