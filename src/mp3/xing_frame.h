// The Xing or Info frame a piece starts with: where its fields lie, and how a piece's copy is made
// true to the piece (its seek table and, for the piece that starts the input, the LAME extension).
//
// Layout, offsets from the "Xing"/"Info" tag: flags word (1 frames, 2 bytes, 4 seek table,
// 8 quality), then each field its flag announces, in that order: frame count (4), byte count (4),
// seek table (100), quality (4); then, when it starts with "LAME", the 36-byte LAME extension.
#pragma once

#include <mad.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The tag that opens the frame's fields, read as a big-endian word: "Xing" (variable bitrate) or
// "Info" (constant bitrate).
inline constexpr std::uint32_t xing_tag_word = 0x58696E67u;
inline constexpr std::uint32_t info_tag_word = 0x496E666Fu;

inline constexpr std::int64_t xing_toc_entries = 100;
inline constexpr std::int64_t lame_extension_size = 36;

// The counts a Xing or Info frame declares.
struct XingCounts {
    bool found = false;                    // the frame is a Xing or Info frame
    std::optional<std::uint32_t> frames;   // its frame count, when flagged and present whole
    std::optional<std::uint32_t> bytes;    // its byte count, likewise
};

// Reads the counts from the decoder's ancillary bits of a frame that has just decoded (bit_length
// of them from ancillary on): the tag opens them, or began two bytes before them, where only its
// last two letters and two zero bytes are seen. Never reads past bit_length; 64 bits or fewer
// cannot hold a tag and its flags with anything behind them, and are no Xing frame.
[[nodiscard]] XingCounts read_xing_counts(mad_bitptr ancillary, unsigned int bit_length);

struct XingLayout {
    std::int64_t toc_at = -1;    // offset of the seek table in the frame, -1 = none
    std::int64_t lame_at = -1;   // offset of a LAME extension whose own CRC checks out, -1 = none
};

// Returns the offset just past the first "Xing" or "Info" in the frame that has at least one byte
// behind it, or 0 when there is none. This is the tag_end the functions below take.
[[nodiscard]] std::int64_t xing_tag_end(std::span<const unsigned char> frame);

// tag_end is the offset just past "Xing"/"Info" in the frame (0 = no tag). A seek table or
// extension that would run past the frame counts as absent; so does an extension whose stored
// CRC does not match its bytes, which is then left as the encoder wrote it.
[[nodiscard]] XingLayout read_xing_layout(std::span<const unsigned char> frame, std::int64_t tag_end);

// CRC-16 with the reflected polynomial 0xA001, the one the LAME extension stores. Start from 0.
[[nodiscard]] std::uint16_t crc16_update(std::uint16_t crc, std::span<const unsigned char> bytes);

// Encoder delay and padding in samples, 12 bits each, from an extension at lame_at.
struct EncoderGap {
    std::uint32_t delay;
    std::uint32_t padding;
};
[[nodiscard]] EncoderGap read_encoder_gap(std::span<const unsigned char> frame, std::int64_t lame_at);

// What a piece's walk learns for its Xing copy while it copies the piece.
class XingPieceFacts {
public:
    // The piece's frames, in order; only recorded when wanted. Positions count from the first
    // byte of the piece's Xing frame.
    void add_frame(std::uint32_t position)
    {
        if (wants_positions_) {
            frame_positions_.push_back(position);
        }
    }
    void want_positions(bool wanted) { wants_positions_ = wanted; }
    // Audio bytes of the piece after its Xing frame, in order; only summed when wanted.
    void add_audio(std::span<const unsigned char> bytes)
    {
        if (wants_music_crc_) {
            music_crc_ = crc16_update(music_crc_, bytes);
        }
    }
    void want_music_crc(bool wanted) { wants_music_crc_ = wanted; }
    [[nodiscard]] bool wants_music_crc() const { return wants_music_crc_; }
    [[nodiscard]] std::uint16_t music_crc() const { return music_crc_; }
    [[nodiscard]] std::span<const std::uint32_t> frame_positions() const { return frame_positions_; }

private:
    std::vector<std::uint32_t> frame_positions_;
    std::uint16_t music_crc_ = 0;
    bool wants_music_crc_ = false;
    bool wants_positions_ = true;
};

// Where a piece lies in its input.
struct PiecePlace {
    bool starts_input;   // its first audio frame is the input's first audio frame
    bool ends_input;     // its last audio frame is the input's last
};

// Writes a piece's frame and byte counts big-endian at xing_offset + 4 and + 8 of the Xing copy
// (xing_offset is just past the tag). A copy too short to hold them there is left unchanged.
// Returns 0, or -1 when it was too short.
int write_xing_counts(unsigned char* xing_frame, std::int32_t xing_size, std::int64_t xing_offset,
                      std::uint32_t frame_count, std::uint32_t byte_count);

// Whether the counts fit in a Xing copy of this size with its tag ending at xing_offset.
[[nodiscard]] bool xing_counts_fit(std::int32_t xing_size, std::int64_t xing_offset);

// Rewrites a piece's copy of the input's Xing frame, whose counts are already the piece's: the
// seek table from the piece's frame positions (entry i: the frame at i % of the piece's frames, as
// 256ths of byte_count, the byte count from the frame's first byte to the piece's end), and the
// LAME extension by the piece's place. The piece that starts the input keeps the encoder's delay;
// its padding becomes 529 (the decoder's own delay, so a gapless player trims nothing at its end)
// unless it also ends the input; its music length, music CRC and the extension's CRC are
// recomputed (when it also ends the input it holds the input's own audio, whose length and music
// CRC stay as the encoder wrote them). Any other piece gets the extension cleared, so nothing is trimmed at its start.
// Fields the layout lacks are left alone. A piece that starts the input must have asked its facts
// for the music CRC before its audio was added.
void make_xing_true_to_piece(std::span<unsigned char> frame, const XingLayout& layout,
                             const XingPieceFacts& facts, std::uint32_t byte_count, PiecePlace place);

// The copy of the input's Xing frame (tag ending at xing_offset) that a piece starts with: the
// piece's counts, then everything make_xing_true_to_piece rewrites.
[[nodiscard]] std::vector<unsigned char> piece_xing_frame(std::span<const unsigned char> input_frame,
                                                          std::int64_t xing_offset, const XingPieceFacts& facts,
                                                          std::uint32_t frame_count, std::uint32_t byte_count,
                                                          PiecePlace place);
