// MPEG audio frame headers: the validity test, the bitrate table, the frame length and the
// header searches over a seekable input.
//
// The header word, first byte in the highest bits:
//   AAAAAAAA AAABBCCD EEEEFFGH IIJJKLMM
//   A sync (11 bits, all 1)   B version (bit 19: 1 = MPEG-1, 0 = MPEG-2/2.5; bit 20 only through A)
//   C layer (11 = I, 10 = II, 01 = III, 00 reserved)   D protection (1 = no CRC)
//   E bitrate index   F sample-rate index (11 reserved)   G padding   H..M not examined
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

struct Mp3Input;
struct StreamInfo;

struct FrameHeader {
    std::int64_t offset;      // file offset of the frame's first byte
    std::int32_t bitrate;     // kbit/s, from bitrate_table
    std::int32_t padding;     // 0 or 1
    std::int32_t frame_size;  // bytes, header included
};

// A window of input bytes that find_header scans instead of going through stdio, so that a header
// walk costs one pread per 64 KiB rather than a seek per frame. The bytes are keyed by the FILE*
// and its descriptor: the input is never written while it is read, so a filled window stays true
// for as long as the same file is read through the same record.
struct HeaderWindow {
    static constexpr std::int32_t capacity = 64 * 1024;
    std::unique_ptr<unsigned char[]> bytes;  // allocated on first use
    const std::FILE* file = nullptr;         // the stream the bytes were read for
    int descriptor = -1;
    std::int64_t start = 0;                  // file offset of bytes[0]
    std::int32_t size = 0;                   // valid bytes
    bool reaches_end = false;                // the read stopped short: the file ends at start + size
    bool unusable = false;                   // pread does not work on this file: plain stdio
};

// [1 - mpeg_id][layer - 1][bitrate index] in kbit/s. Index 0 (free format) reads as 128 so that a
// frame length can always be computed; index 15 is 0.
extern const std::array<std::array<std::array<std::int32_t, 16>, 3>, 2> bitrate_table;

// Indexed by StreamInfo::channel_mode: "Mono", "Dual Mono", "Joint Stereo", "Stereo", "?".
extern const std::array<const char*, 5> channel_mode_names;

// Returns the bitrate index 1..14 of a valid header word, 0 for an invalid one.
[[nodiscard]] int header_bitrate_index(std::uint32_t word);

// True when the word is a valid header whose version, layer and sample rate are those of the
// stream: a frame that can continue it. MPEG-2 and MPEG-2.5 are told apart by their sample rates.
[[nodiscard]] bool header_agrees(std::uint32_t word, const StreamInfo& info);

// The sample rate in Hz that the word's version and sample-rate index give its frame; 0 for the
// reserved version or index.
[[nodiscard]] std::int32_t header_sample_rate(std::uint32_t word);

// Decodes the word with the stream's version, layer and sample rate (those of the first audio
// frame). An invalid word gets the 128 kbit/s entry of index 0.
[[nodiscard]] FrameHeader make_frame_header(std::uint32_t word, const StreamInfo& info, std::int64_t offset);

// Reads the big-endian word at offset from origin (SEEK_SET, SEEK_CUR, SEEK_END). The end-of-file
// indicator is tested before each of the four byte reads: set, the result is -1. A read at the end
// shifts in all one bits (EOF). Returns -1 when positioning fails or at the end, 0 otherwise.
[[nodiscard]] int read_word_at(std::FILE* file, std::int64_t offset, int origin, std::uint32_t& word);

// Returns the offset of the next valid header word whose four bytes lie in the input at or after
// offset, or -1 at the end of the input (or for a negative offset). The word is left in
// input.header_word (all ones at the end). When the file has a descriptor that supports pread the
// bytes come from input.header_window and the FILE* position is left where it was; otherwise the
// search reads through stdio and leaves the position just past the word.
[[nodiscard]] std::int64_t find_header(Mp3Input& input, std::int64_t offset);

// Returns the offset of the next header at or after offset that agrees with the stream
// (header_agrees) and is confirmed by an agreeing header word exactly one frame length later, or
// -1 at the end. A candidate that fails is given up and the search goes on from the byte after it.
// input.header_word holds the confirming word and the FILE* stands just past it.
[[nodiscard]] std::int64_t find_frame(Mp3Input& input, std::int64_t offset);
