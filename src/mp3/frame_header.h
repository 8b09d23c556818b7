// MPEG audio frame headers, bit by bit: the validity test, the bitrate table and the frame length.
// The searches for headers in a file are in header_search.h.
//
// The header word, first byte in the highest bits:
//   AAAAAAAA AAABBCCD EEEEFFGH IIJJKLMM
//   A sync (11 bits, all 1)   B version (bit 19: 1 = MPEG-1, 0 = MPEG-2/2.5; bit 20 only through A)
//   C layer (11 = I, 10 = II, 01 = III, 00 reserved)   D protection (1 = no CRC)
//   E bitrate index   F sample-rate index (11 reserved)   G padding   H..M not examined
#pragma once

#include <array>
#include <cstdint>

// What a header is read against: the version, layer and sample rate of the stream's first audio
// frame (StreamInfo, mp3_input.h, is one).
struct StreamFormat {
    std::int32_t mpeg_id;      // 1 = MPEG-1, 0 = MPEG-2 and MPEG-2.5
    std::int32_t layer;        // 1, 2 or 3
    std::int32_t sample_rate;  // Hz
};

struct FrameHeader {
    std::int64_t offset;      // file offset of the frame's first byte
    std::int32_t bitrate;     // kbit/s, from bitrate_table
    std::int32_t padding;     // 0 or 1
    std::int32_t frame_size;  // bytes, header included
};

// [1 - mpeg_id][layer - 1][bitrate index] in kbit/s. Index 0 (free format) reads as 128 so that a
// frame length can always be computed; index 15 is 0.
extern const std::array<std::array<std::array<std::int32_t, 16>, 3>, 2> bitrate_table;

// Indexed by StreamInfo::channel_mode (mp3_input.h): "Mono", "Dual Mono", "Joint Stereo", "Stereo", "?".
extern const std::array<const char*, 5> channel_mode_names;

// The four bytes from `bytes` on as a header word (first byte highest); the caller has them.
[[nodiscard]] inline std::uint32_t header_word_at(const unsigned char* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// Returns the bitrate index 1..14 of a valid header word, 0 for an invalid one.
[[nodiscard]] int header_bitrate_index(std::uint32_t word);

// True when the word's bitrate index is 0: a free-format frame, whose length only the distance to
// the next sync tells. header_bitrate_index calls such a word invalid.
[[nodiscard]] bool header_is_free_format(std::uint32_t word);

// True when the word is a valid header whose version, layer and sample rate are those of the
// stream: a frame that can continue it. MPEG-2 and MPEG-2.5 are told apart by their sample rates.
[[nodiscard]] bool header_agrees(std::uint32_t word, const StreamFormat& info);

// The sample rate in Hz that the word's version and sample-rate index give its frame; 0 for the
// reserved version or index.
[[nodiscard]] std::int32_t header_sample_rate(std::uint32_t word);

// Decodes the word with the stream's version, layer and sample rate (those of the first audio
// frame). An invalid word gets the 128 kbit/s entry of index 0.
[[nodiscard]] FrameHeader make_frame_header(std::uint32_t word, const StreamFormat& info, std::int64_t offset);
