// Writing one piece of an input: whole frames copied byte for byte, a Xing frame in front in
// frame mode, an ID3v1 tag behind when one is given.
#pragma once

#include "mp3/cutting/piece_request.h"
#include "mp3/cutting/split_result.h"

struct Mp3Input;

// Writes the requested piece, choosing the way of cutting: a byte range copied as it is (the
// request's byte_range), exact cuts (exact), frame mode or not (the input's frame_mode), the
// input's byte source positioned or read forward only (byte_source.h). A piece continues from
// input.walk.last_end when it is not 0.
//
// The output file is created only once the piece can start (its first frame is found); a piece
// that is not written whole (any result but those split_piece_written names) leaves no file
// behind. Nothing is printed: the result carries the piece's warnings and, for
// split_cannot_open, the system's reason.
//
// Result codes (split_result.h), by way of cutting:
//   split_ok            every way: the piece ends at its end time, before the end of the input;
//   split_end_of_input  every way: the input ended at or before the end time;
//   split_cannot_start  every way: begin lies beyond the input (a byte range: begin >= end);
//   split_empty         every way but the byte range: the end lies at or before where the piece
//                       starts; no file is made and the next piece starts where this one would
//                       (exact cuts: also a piece that lies in the padding of the input's last
//                       frames);
//   split_empty_at_end  exact cuts: a piece that lies there and reaches the input's end;
//   split_cannot_open   every way: the output could not be created;
//   split_write_failed  every way: writing, closing or tagging the piece failed;
//   split_seek_back     the byte range and the positioned ways that copy one (not frame mode, or
//                       frame mode into standard output): written, but the input's file could not
//                       be put back;
//   split_maybe_vbr     positioned, not frame mode: the bitrate at a cut differs from the first
//                       frame's (the piece is written; -f would cut it right);
//   split_became_vbr, split_became_vbr_at_end
//                       read forward, not frame mode: written, but a frame inside the piece has
//                       another bitrate than the first, after cuts placed by the first frame's
//                       bitrate (this piece's start among them); the input is in frame mode
//                       from there on, this piece's end included (at_end: the input ended in
//                       it). A switch before any such cut (inside a first piece begun at the
//                       input's start, or before the first piece begins) cuts as -f would and
//                       returns the results above;
//   split_buffer_error  read forward (exact cuts of a positioned input among them): reading the
//                       input failed inside the piece, or the analysis left bytes that cannot be
//                       taken over.
[[nodiscard]] PieceResult split_piece(Mp3Input& input, const PieceRequest& request);
