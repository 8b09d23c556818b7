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
#include <cstddef>
#include <cstdint>
#include <span>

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

// The headers a walk steps to, by bitrate index and padding bit, made once from a header word of
// the stream: make_frame_header divides, and a long walk takes the next header from here.
class FrameHeaderTable {
public:
    FrameHeaderTable(const StreamFormat& info, std::uint32_t stream_word);

    // A header of the stream word's sync, version, layer and sample rate with a bitrate index of
    // 1 to 14: every such word is valid (header_bitrate_index takes it), and make_frame_header
    // gives it the header at() gives. None is when the stream word has no valid header's bits.
    [[nodiscard]] bool of_the_stream(std::uint32_t word) const
    {
        const std::uint32_t index = (word >> 12) & 0xFu;
        return (word & stream_mask) == stream_bits_ && index != 0 && index != 15 && usable_;
    }
    [[nodiscard]] const FrameHeader& header(std::uint32_t word) const { return headers_[slot(word)]; }
    // The frame length of a header of the stream from its third byte alone (bitrate index and
    // padding bit), which a walk loads apart from the word it checks: one step less to the next.
    [[nodiscard]] std::int32_t frame_size(unsigned char third_byte) const { return sizes_[third_byte]; }
    [[nodiscard]] FrameHeader at(std::uint32_t word, std::int64_t offset) const
    {
        FrameHeader found = header(word);
        found.offset = offset;
        return found;
    }

    // Where a walk over the frames in memory stands: the frame at file offset `at`, `size` bytes
    // long, of header `word`; `count` frames stepped over to reach it.
    struct Walked {
        std::int64_t at;
        std::int32_t size;
        std::uint32_t word;
        std::int64_t count;
    };
    // Steps from `from` to each next frame whose header of the stream lies where the frame ends,
    // at most `most` times, while that header starts at or before `last_header` and the frame
    // stepped from before `before`; `bytes` hold the file from offset `start` on, `last_header` + 4
    // included. Calls stepped(offset, size) for each frame stepped over. The step is a load and
    // the table's length: no read, search or division.
    template <typename Stepped>
    Walked step_over(std::span<const unsigned char> bytes, std::int64_t start, Walked from, std::int64_t most,
                     std::int64_t last_header, std::int64_t before, Stepped stepped) const
    {
        Walked walked = from;
        while (walked.count < most && walked.size > 0 && walked.at + walked.size <= last_header &&
               walked.at < before) {
            const unsigned char* const header = bytes.data() + (walked.at + walked.size - start);
            const std::uint32_t next = header_word_at(header);
            if (!of_the_stream(next))
                break;
            stepped(walked.at, walked.size);
            walked.at += walked.size;
            walked.size = frame_size(header[2]);
            walked.word = next;
            ++walked.count;
        }
        return walked;
    }

private:
    static constexpr std::uint32_t stream_mask = 0xFFFE0C00u;  // sync, version, layer, sample rate
    static std::size_t slot(std::uint32_t word) { return ((word >> 12) & 0xFu) * 2 + ((word >> 9) & 1u); }
    std::uint32_t stream_bits_;
    bool usable_;
    std::array<FrameHeader, 32> headers_{};
    std::array<std::int32_t, 256> sizes_{};
};
