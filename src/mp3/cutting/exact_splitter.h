// Exact cuts (-x) of a seekable Layer III input: a piece that decodes to the very samples asked.
//
// A Layer III frame cannot be decoded alone: its main data may begin in earlier frames (the bit
// reservoir) and its output overlaps the frame before it. An exact piece therefore holds, in order:
// a Xing or Info frame whose LAME extension tells a gapless decoder how many samples to skip at
// the start and drop at the end; unless the piece starts in the input's first frames, a frame
// without audio whose main data area ends with the reservoir bytes the next frame reaches back
// for; P priming frames (1 for MPEG-1, 2 for MPEG-2 and 2.5, whose frames hold one granule); and
// the piece's own frames; behind a piece of one frame of the input (its first, with no reservoir
// frame in front), another frame without audio, which a demuxer needs to find the stream. Every
// frame after the Xing frame but the frames without audio is the input's, byte for byte.
// Neighbouring pieces share their priming frames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mp3/cutting/exact_plan.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/split_result.h"
#include "mp3/cutting/xing_piece.h"

struct PieceRequest;

// Finds every audio frame of a seekable input once (input.walk_parts.frame_places), with the header walk's
// own steps and its count of sync errors, for the pieces that are not cut reading forward.
void index_exact_frames(Mp3Input& input);

// Whether exact cuts can cut this input: Layer III, seekable (has a file that can be positioned).
[[nodiscard]] bool exact_cuts_apply(const Mp3Input& input);

// The input's timeline as exact cuts have found it: frames and gapless_end are -1 until they have
// found its last frame (a piece to its end was cut); the rest is known from the start.
[[nodiscard]] ExactTimeline exact_timeline_found(const Mp3Input& input);

// Writes the piece request.begin_sample .. request.end_sample exactly. Returns split_ok,
// split_end_of_input (the piece's end reaches the end of the input's last frame),
// split_cannot_start (its begin does), split_empty (it holds no sample: its end is not after its
// begin, or it lies in the padding behind the input's gapless end), split_empty_at_end (it lies
// there and reaches the input's end), split_cannot_open or split_write_failed; read forward (as it
// is whenever its pieces come in order, see split_exact_stream) also split_buffer_error.
[[nodiscard]] PieceResult split_exact(Mp3Input& input, const PieceRequest& request);

// The same from an input read forward (standard input, a FIFO, -k), each frame read once. Into
// a file the piece is the one split_exact writes; into a pipe its Xing frame goes out ahead of
// the frames, without what only their bytes tell (byte count, seek table, music length and CRC),
// and decodes to the same samples; but a piece of an input without a frame count, which cannot
// be counted ahead (the input may end inside it), is held until the input passes its end or ends
// (up to 64 MiB), and then goes out as counted ahead or, where the input ended inside it, as the
// file's piece. Returns what split_exact returns, and split_buffer_error: reading the input
// failed. Its warnings come with the result: a last piece into a pipe held past that bound, whose
// Xing frame counts no frames, or one counted ahead that counts wrong.
[[nodiscard]] PieceResult split_exact_stream(Mp3Input& input, const PieceRequest& request);
