// A frame-mode piece's Xing frame, from the input's own copy: what the walk notes for it as it
// goes, and the copy made true to the piece once the walk has found its end (see xing_frame.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mp3/input/mp3_input.h"
#include "mp3/xing/xing_frame.h"

// The input's Xing frame parsed: once, the first time it is asked for; fixed after that.
[[nodiscard]] const InputXing& input_xing(const Mp3Input& input);

// The encoder string of the LAME extension this program writes into an exact piece of an input
// without one the decoders honour.
inline constexpr char own_encoder[] = "Segmora";

// The encoder delay and padding of the frame's LAME-layout extension (the frame laid out as
// layout says), where the common gapless decoders honour it, or this program wrote it
// (HonouredGap). None otherwise.
[[nodiscard]] std::optional<HonouredGap> honoured_encoder_gap(std::span<const unsigned char> frame,
                                                              const XingLayout& layout);

// The input's copy of its Xing or Info frame; empty when it has none.
[[nodiscard]] std::span<const unsigned char> input_xing_frame(const Mp3Input& input);
[[nodiscard]] bool has_xing_frame(const Mp3Input& input);

// Whether the input has a Xing copy that takes a piece's own values (xing_takes_piece_values):
// only then is a piece's copy rewritten once its walk has found its end.
[[nodiscard]] bool xing_copy_takes_piece_values(const Mp3Input& input);

// What the piece's Xing copy will need from the walk of a piece starting at begin_offset: the
// frame positions when the input's frame has a seek table, and the audio's CRC when the piece
// starts the input and the frame carries a LAME extension (only that piece keeps one).
[[nodiscard]] XingPieceFacts start_xing_facts(const Mp3Input& input, std::int64_t begin_offset);

// Notes the piece's frame at frame_offset; positions in the piece count from its Xing frame's
// first byte.
void note_piece_frame(XingPieceFacts& facts, const Mp3Input& input, std::int64_t frame_offset,
                      std::int64_t begin_offset);

// The piece's copy of the input's Xing frame, for frames frames from begin_offset to end_offset
// (its byte count includes the Xing frame itself).
[[nodiscard]] std::vector<unsigned char> xing_frame_of_piece(const Mp3Input& input, const XingPieceFacts& facts,
                                                             std::uint32_t frames, std::int64_t begin_offset,
                                                             std::int64_t end_offset, bool ends_input);

// The warning, where a Xing frame written ahead of a piece (counting counted_ahead frames) counts
// other than the frames the piece holds: the input ended before the piece's end time (has_end),
// or the input's own count was wrong. None when they agree or nothing was counted ahead.
[[nodiscard]] std::optional<std::string> wrong_xing_count_warning(std::optional<std::uint32_t> counted_ahead,
                                                                  std::uint32_t held, bool has_end);

// The frame count of the input's own Xing frame, when its flags announce one that it holds whole.
[[nodiscard]] std::optional<std::uint32_t> input_xing_frame_count(const Mp3Input& input);

// The Xing frame that a piece of frame_count frames starts with when it goes where its counts
// cannot be put back once it is written: built ahead from the input's copy (build_piece_xing_frame),
// its LAME extension keeping the encoder gap of the piece's place (piece_encoder_gap).
[[nodiscard]] std::vector<unsigned char> xing_frame_ahead_of_piece(const Mp3Input& input, std::uint32_t frame_count,
                                                                   PiecePlace place);

// Adds the input bytes from begin to end, read from the positioned source, to the facts' audio
// CRC. Only the piece that starts the input, when written after its walk, needs it.
void add_audio_of_range(XingPieceFacts& facts, ByteSource& source, std::int64_t begin, std::int64_t end);
