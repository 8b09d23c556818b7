// The decoder helpers every decoding walk uses: one frame at a time from the input's read buffer,
// refilled from its file as libmad asks, and the question asked when sync errors pile up. The
// buffer, libmad's state and the positions named below are the input's decoder (decoder_state.h).
#pragma once

#include <cstdint>

#include "mp3/input/mp3_input.h"

// Past this many sync errors a run that asks (Mp3Input::sync_question) asks whether to go on.
inline constexpr std::uint32_t sync_errors_before_asking = 1000;

// Results of decode_frame.
inline constexpr int decode_ok = 0;          // a frame decoded: input.decoder.frame holds it
inline constexpr int decode_error = -1;      // the decoder refused the bytes; stream.error says why
                                             // (MAD_ERROR_BUFLEN: it needs more, read by the next call)
inline constexpr int decode_exhausted = -2;  // the input has no more bytes to give

// Refills read_buffer when the decoder asks for more and decodes one frame. Returns decode_ok,
// decode_error or decode_exhausted. The decoder running out of memory: std::bad_alloc.
[[nodiscard]] int decode_frame(Mp3Input& input);

// Results of next_frame.
inline constexpr int next_frame_decoded = 1;  // a frame decoded: frame_offset and frame_length record it
inline constexpr int next_frame_stuck = 0;    // an error the decoder cannot get past (stream.error)
inline constexpr int next_frame_end = -1;     // the input is exhausted

// Decodes the next frame, passing over recoverable errors and counting lost syncs. Returns
// next_frame_decoded, next_frame_stuck or next_frame_end. Over 1000 sync errors with the
// question pending: sync_error_prompt.
[[nodiscard]] int next_frame(Mp3Input& input);

// Adds count sync errors to the walk's count (walk.sync_errors) and, once it passes
// sync_errors_before_asking with the question pending, asks: sync_error_prompt.
void count_sync_errors(Mp3Input& input, std::uint32_t count);

// Stops asking (clears sync_question.pending) and asks the driver's question, sync_question.ask
// (none: the walk goes on without asking). The question returns to let the walk go on; a user
// who says no has the driver end the run from inside it, and the owners of half-written pieces
// remove them as the stack unwinds.
void sync_error_prompt(Mp3Input& input);

// Records where the frame that has just decoded lies in the read buffer, as an offset
// (frame_offset), and its length when the decoder knows where the next one starts (frame_length).
void note_decoded_frame(Mp3Input& input);
