// What the two exact ways of cutting share (exact_splitter.cpp: a positioned input's frames read
// at their places; exact_forward.cpp: an input read forward, each frame once): the frames an
// exact piece adds, its Xing frame, the timeline and the main data of a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mp3/cutting/exact_plan.h"
#include "mp3/xing/xing_frame.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/piece_request.h"

namespace exact_cut {

// The bytes of side information behind the header (and its CRC) of a frame with this word.
[[nodiscard]] std::int64_t side_info_size(std::uint32_t word, std::int32_t mpeg_id);
[[nodiscard]] bool has_crc(std::uint32_t word);

// The furthest back main_data_begin reaches: 9 bits in MPEG-1, 8 in MPEG-2 and 2.5.
[[nodiscard]] std::int64_t reservoir_reach(std::int32_t mpeg_id);

// The stream's header word with another bitrate index, no CRC and no padding: the header of the
// frames an exact piece adds.
[[nodiscard]] std::uint32_t added_frame_word(std::uint32_t word);

// An added frame: its header, side information all zero (no audio), its main data area zero
// but for `tail`, which ends it.
[[nodiscard]] std::vector<unsigned char> added_frame(const Mp3Input& input, std::uint32_t word,
                                                     std::span<const unsigned char> tail);

// The piece's Xing frame: counts, seek table and a LAME extension true to the piece, the
// extension copied from the input's when it has one the decoders honour. A frame made ahead of
// the piece's bytes (frames_ahead: its frame count, 0 when unknown) leaves out what only the
// bytes tell: the byte count, the seek table and the music length and CRC.
[[nodiscard]] std::vector<unsigned char> exact_xing_frame(const Mp3Input& input,
                                                          std::span<const unsigned char> input_frame,
                                                          std::uint32_t word, const ExactPlan& plan,
                                                          std::span<const std::int32_t> frame_sizes,
                                                          std::uint16_t music_crc,
                                                          std::optional<std::uint32_t> frames_ahead = std::nullopt);

// The piece's samples s0 and s1 of the gapless timeline, from the request's (end_of_input_sample
// stays: to the end).
struct SampleSpan {
    std::int64_t s0;
    std::int64_t s1;
};
[[nodiscard]] SampleSpan gapless_span(const PieceRequest& request, const ExactTimeline& timeline);

// The input's timeline as exact cuts see it, for an input of `frames` audio frames.
[[nodiscard]] ExactTimeline timeline_of(const Mp3Input& input, std::int64_t frames);

// Where the input's last frame ends on the gapless timeline. Behind the gapless end and before
// this lies the padding of its last frames, which decoders drop.
[[nodiscard]] std::int64_t frames_end(const ExactTimeline& timeline);

// Whether a piece that ends at s1 (end_of_input_sample: at the end) reaches the end of the
// input's frames, so that nothing follows it.
[[nodiscard]] bool reaches_input_end(const ExactTimeline& timeline, std::int64_t s1);

// The result of a piece from s0 to s1 that begins at or after the input's gapless end: a begin
// at or past the end of its last frame is out of the input, as in every way of cutting; one in
// its padding holds no sample, and no piece follows one that reaches the end of the input's
// frames. split_ok for a piece that begins before the gapless end.
[[nodiscard]] int beyond_gapless_end(const ExactTimeline& timeline, std::int64_t s0, std::int64_t s1);

// The main data of one frame: what follows its header, CRC and side information.
[[nodiscard]] std::span<const unsigned char> main_data_of(std::span<const unsigned char> frame, std::int32_t mpeg_id);

// Keeps the last count bytes.
void keep_last(std::vector<unsigned char>& bytes, std::int64_t count);

// Whether pieces to the output name can be positioned, so that the Xing frame is put in front
// once the bytes have told its values: a regular file, or a name not yet taken.
[[nodiscard]] bool output_can_be_positioned(const char* name);

// The output the run writes the piece to: a dry run's is not where its bytes go.
[[nodiscard]] inline const char* run_output(const PieceRequest& request)
{
    return request.run_output_name != nullptr ? request.run_output_name : request.output_name;
}

// The frame number k held behind the forward walk (exact_forward_walk.cpp); null when it is no
// longer (or not yet) held.
[[nodiscard]] const HeldFrame* held_frame(const Mp3Input& input, std::int64_t k);

}  // namespace exact_cut
