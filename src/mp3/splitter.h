// Writing one piece of an input: whole frames copied byte for byte, a Xing frame in front in
// frame mode, an ID3v1 tag behind when one is given.
#pragma once

#include "mp3/piece_request.h"
#include "mp3/split_result.h"

struct Mp3Input;

// Writes the requested piece, choosing the way of cutting: frame mode or not (the input's
// frame_mode), the input's byte source positioned or read forward only (byte_source.h). A piece continues from input.last_end when it is
// not 0.
//
// The output file is created only once the piece can start (its first frame is found); a piece
// that is not written whole (any result but split_ok, split_seek_back, split_end_of_input,
// split_maybe_vbr, split_became_vbr and split_became_vbr_at_end) leaves no file behind.
//
// Returns (split_result.h), by way of cutting:
//   split_ok            every way: the piece ends at its end time, before the end of the input;
//   split_end_of_input  every way: the input ended at or before the end time;
//   split_cannot_start  every way: begin lies beyond the input, or the piece would be empty;
//                       seekable: the input cannot be positioned at the piece's start;
//   split_cannot_open   every way: the output could not be created (errno tells why);
//   split_write_failed  every way: writing, closing or tagging the piece failed;
//   split_maybe_vbr     seekable, not frame mode: the bitrate at a cut differs from the first
//                       frame's (the piece is written; -f would cut it right);
//   split_became_vbr, split_became_vbr_at_end
//                       read forward, not frame mode: written, but a frame inside the piece has
//                       another bitrate than the first, after cuts placed by the first frame's
//                       bitrate (this piece's start among them); the input is in frame mode
//                       from there on, this piece's end included (at_end: the input ended in
//                       it). A switch before any such cut (inside a first piece begun at the
//                       input's start, or before the first piece begins) cuts as -f would and
//                       returns the results above;
//   split_seek_back     seekable, both modes: written, but the input could not be put back;
//   exact cuts: split_ok, split_end_of_input, split_cannot_start, split_cannot_open,
//                       split_write_failed and split_empty (an end at or before the begin);
//   split_buffer_error  read forward: reading the input failed inside the piece, or the analysis
//                       left bytes that cannot be taken over.
[[nodiscard]] int split_piece(Mp3Input& input, const PieceRequest& request);
