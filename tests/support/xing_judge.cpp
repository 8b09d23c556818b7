/*
 * Works out what the Xing frame at a piece's start must hold and compares it field by field. The
 * tag is located in the input's frame and the same offsets then serve for the piece, so both
 * frames must share one layout. Counts and seek table are checked against a walk over the piece's
 * frames, and the piece's place in the input decides which extension fields must be kept,
 * recomputed or zero.
 */
#include "support/xing_judge.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/frame_walk.h"

namespace {

std::uint32_t big_endian(const std::vector<unsigned char>& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int k = 0; k < width; ++k)
        value = (value << 8) | bytes[at + static_cast<std::size_t>(k)];
    return value;
}

// Returns the offset just behind the tag, or 0 when there is none; a real hit is at least 4.
std::size_t tag_end_of(const std::vector<unsigned char>& frame)
{
    for (std::size_t at = 0; at + 4 <= frame.size(); ++at) {
        if (std::memcmp(&frame[at], "Xing", 4) == 0 || std::memcmp(&frame[at], "Info", 4) == 0)
            return at + 4;
    }
    return 0;
}

// lame writes flags, both counts, the seek table and the quality field, then its extension.
std::size_t lame_extension_at(std::size_t tag_end) { return tag_end + 12 + 100 + 4; }

}  // namespace

LameGap lame_gap_of(const std::vector<unsigned char>& lame_xing)
{
    // Delay and padding share three bytes, 12 bits each: 24 04 68 gives delay 576 and padding
    // 1128.
    const std::size_t at = lame_extension_at(tag_end_of(lame_xing)) + 21;
    if (at + 3 > lame_xing.size())
        return LameGap{0, 0};
    const std::uint32_t bits = big_endian(lame_xing, at, 3);
    return LameGap{static_cast<int>(bits >> 12), static_cast<int>(bits & 0xFFFu)};
}

std::uint16_t reference_crc16(const unsigned char* bytes, std::size_t count)
{
    // Starts at 0 and takes the lowest bit first; the single byte 01 gives C0C1.
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1);
    }
    return crc;
}

void expect_piece_xing(const std::vector<unsigned char>& piece, const std::vector<unsigned char>& input_xing,
                       PieceSpot spot, std::size_t tag_size)
{
    const std::size_t xing_size = input_xing.size();
    const std::size_t tag_end = tag_end_of(input_xing);
    ASSERT_GT(tag_end, 0u);
    // With flags 15 no optional field is left out, which is what makes the fixed offsets below
    // hold.
    ASSERT_EQ(big_endian(input_xing, tag_end, 4), 15u) << "a lame frame with all four fields";
    ASSERT_GE(piece.size(), xing_size + tag_size);
    const std::size_t toc_at = tag_end + 12;
    const std::size_t lame_at = lame_extension_at(tag_end);
    ASSERT_LE(lame_at + 36, xing_size);

    const FrameWalk walk = walk_frames(piece.data(), piece.size() - tag_size, static_cast<std::int64_t>(xing_size));
    const auto frames = walk.starts.size();
    // The byte count takes in the Xing frame itself, whereas the walk is handed the offset behind
    // it.
    const auto byte_count = static_cast<std::uint32_t>(piece.size() - tag_size);
    ASSERT_GT(frames, 0u);
    EXPECT_EQ(big_endian(piece, tag_end + 4, 4), frames) << "frame count";
    EXPECT_EQ(big_endian(piece, tag_end + 8, 4), byte_count) << "byte count";

    EXPECT_EQ(0, std::memcmp(piece.data(), input_xing.data(), tag_end + 4)) << "bytes before the counts";
    EXPECT_EQ(0, std::memcmp(piece.data() + toc_at + 100, input_xing.data() + toc_at + 100, 4)) << "quality";
    EXPECT_EQ(0, std::memcmp(piece.data() + lame_at + 36, input_xing.data() + lame_at + 36, xing_size - lame_at - 36))
        << "bytes behind the extension";

    // Entry i is the position of the frame i hundredths of the way through, scaled to 256: byte
    // 50000 of 200000 gives 64. With 10 frames, entries 1 to 9 all use the first.
    for (std::size_t i = 1; i < 100; ++i) {
        const auto position = static_cast<std::uint64_t>(walk.starts[i * frames / 100]);
        const auto expected = static_cast<int>(std::min<std::uint64_t>(255, position * 256 / byte_count));
        EXPECT_NEAR(piece[toc_at + i], expected, 2) << "seek table entry " << i;
    }

    if (!spot.starts_input) {
        for (std::size_t at = lame_at; at < lame_at + 36; ++at)
            EXPECT_EQ(piece[at], 0) << "extension byte " << at - lame_at << " of a later piece";
        return;
    }
    EXPECT_EQ(0, std::memcmp(piece.data() + lame_at, input_xing.data() + lame_at, 21)) << "encoder fields";
    const std::uint32_t input_gap = big_endian(input_xing, lame_at + 21, 3);
    const std::uint32_t gap = big_endian(piece, lame_at + 21, 3);
    EXPECT_EQ(gap >> 12, input_gap >> 12) << "encoder delay";
    // A piece that is the whole input keeps gap, music length and music CRC; one that is cut short
    // gets its own.
    if (spot.ends_input) {
        EXPECT_EQ(gap, input_gap) << "padding of a piece that is the whole input";
        EXPECT_EQ(0, std::memcmp(piece.data() + lame_at + 24, input_xing.data() + lame_at + 24, 10));
    } else {
        EXPECT_EQ(gap & 0xFFFu, 529u) << "padding";
        EXPECT_EQ(0, std::memcmp(piece.data() + lame_at + 24, input_xing.data() + lame_at + 24, 4));
        EXPECT_EQ(big_endian(piece, lame_at + 28, 4), byte_count) << "music length";
        EXPECT_EQ(big_endian(piece, lame_at + 32, 2),
                  reference_crc16(piece.data() + xing_size, byte_count - xing_size))
            << "music CRC";
    }
    // This CRC covers every byte before it, so a change to a count or to the music CRC changes it
    // too.
    EXPECT_EQ(big_endian(piece, lame_at + 34, 2), reference_crc16(piece.data(), lame_at + 34)) << "frame CRC";
}
