// Frame mode on a seekable input: cuts by counting frames, so that variable-bitrate inputs are cut
// at the right place. Every piece gets its own copy of the input's Xing frame carrying the piece's
// counts, seek table and LAME extension (see xing_piece.h).
#pragma once

#include "mp3/piece_request.h"

struct Mp3Input;

// Seekable input: steps from header to header without decoding and copies the byte range
// through write_byte_range. The request's gap (seconds) and threshold (dB) drive the automatic adjustment of
// the piece's end onto a nearby silence. Returns the codes of split_result.h that split_piece lists
// for this way.
[[nodiscard]] int split_frames_seekable(Mp3Input& input, const PieceRequest& request);
