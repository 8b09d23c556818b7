// Cutting outside frame mode: the times become byte offsets through the first frame's byte rate,
// and each cut moves to the next confirmed frame start.
#pragma once

#include "mp3/cutting/piece_request.h"
#include "mp3/cutting/split_result.h"

struct Mp3Input;

// Seekable input: both cuts are placed on confirmed frames found from the byte offsets of the two
// times, and the bytes between are copied by write_byte_range. Returns its results,
// split_empty (the end lies at or before the piece's start: no output), or split_maybe_vbr in
// place of any but split_cannot_start and split_write_failed where a cut frame's bitrate differs
// from the first frame's.
[[nodiscard]] PieceResult split_bytes_seekable(Mp3Input& input, const PieceRequest& request);

// Input read forward only: the cuts are placed as the seekable way places them, so a
// constant-bitrate input gives the same pieces either way; every byte between goes to the piece.
// Every frame's header is read on the way: the first one whose bitrate differs from the first
// frame's (confirmed by the header behind it) switches the input to frame mode, and from that
// frame on it is cut as split_frames_stream cuts it (frame i at i frame durations from the
// input's start), the piece under way ending by its end time. Returns split_ok, split_end_of_input
// (the piece ran to the end of the input), split_became_vbr or split_became_vbr_at_end (the switch
// came after a cut placed by the first frame's bitrate, see splitter.h), split_cannot_start
// (nothing left to cut; no output is created), split_empty (the end lies at or before the
// piece's start; no output), split_cannot_open, split_write_failed or split_buffer_error (the
// piece is removed); once switched to frame mode before the piece starts, what
// split_frames_stream returns.
[[nodiscard]] PieceResult split_bytes_stream(Mp3Input& input, const PieceRequest& request);
