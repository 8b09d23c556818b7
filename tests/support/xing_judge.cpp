/*
 * Finds the fields of a Xing frame, lays such a frame out again for other flags, and checks the
 * frame at the head of a piece. All of it rests on the offsets xing_places derives from the
 * frame's own flags, so the layout is worked out in one place. The checking function applies the
 * offsets found in the input's frame to the piece as well, then recounts frames, bytes, seek
 * positions and CRCs from the piece itself. Nothing is kept between calls.
 */
#include "support/xing_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/frame_walk.h"

namespace {

// Reads at most 4 bytes into the result and does no range check, so callers must first make sure
// that at + width lies inside the vector.
std::uint32_t big_endian(const std::vector<unsigned char>& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int k = 0; k < width; ++k)
        value = (value << 8) | bytes[at + static_cast<std::size_t>(k)];
    return value;
}

// Searches the whole frame instead of computing the side information's length, so it works for any
// MPEG version or channel mode. A match ends at offset 4 or later, which leaves 0 free to mean no
// tag.
std::size_t tag_end_of(const std::vector<unsigned char>& frame)
{
    for (std::size_t at = 0; at + 4 <= frame.size(); ++at) {
        if (std::memcmp(&frame[at], "Xing", 4) == 0 || std::memcmp(&frame[at], "Info", 4) == 0)
            return at + 4;
    }
    return 0;
}

}  // namespace

XingPlaces xing_places(const std::vector<unsigned char>& frame)
{
    XingPlaces places;
    places.tag_end = tag_end_of(frame);
    // A tag with no room for a flags word behind it keeps its tag_end, but flags stays 0 and every
    // offset -1.
    if (places.tag_end == 0 || places.tag_end + 4 > frame.size())
        return places;
    places.flags = big_endian(frame, places.tag_end, 4);
    auto at = static_cast<long long>(places.tag_end) + 4;
    // Each announced field moves the shared cursor on and an absent one leaves it, so the calls
    // below must stay in the order of the fields. With tag_end 40 and flags 15 the fields lie at
    // 44, 48, 52 and 152, and the extension at 156; with flags 3 it would be at 52.
    const auto take = [&at, &places](std::uint32_t flag, long long size) {
        if ((places.flags & flag) == 0)
            return -1LL;
        at += size;
        return at - size;
    };
    places.frames_at = take(1, 4);
    places.bytes_at = take(2, 4);
    places.toc_at = take(4, 100);
    places.quality_at = take(8, 4);
    // Requires all 36 bytes of the extension, so a lame_at of 0 or more also proves that the
    // announced fields before it fit in the frame.
    if (static_cast<std::size_t>(at) + 36 <= frame.size() && std::memcmp(&frame[static_cast<std::size_t>(at)], "LAME", 4) == 0)
        places.lame_at = at;
    return places;
}

std::vector<unsigned char> with_xing_flags(const std::vector<unsigned char>& lame_file, std::uint32_t flags)
{
    const FrameWalk walk = walk_frames(lame_file, 0);
    // The second frame's start serves as the first one's length, hence the need for two frames.
    if (walk.starts.size() < 2) {
        ADD_FAILURE() << "no Xing frame to lay out";
        return lame_file;
    }
    const auto size = static_cast<std::size_t>(walk.starts[1]);
    const std::vector<unsigned char> frame(lame_file.begin(), lame_file.begin() + static_cast<std::ptrdiff_t>(size));
    const XingPlaces places = xing_places(frame);
    // Guarantees that every offset copied from below is set; a -1 would point before the frame.
    if (places.flags != 15 || places.lame_at < 0) {
        ADD_FAILURE() << "not a lame Xing frame with all four fields";
        return lame_file;
    }
    std::vector<unsigned char> laid_out(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(places.tag_end));
    for (int k = 3; k >= 0; --k)
        laid_out.push_back(static_cast<unsigned char>(flags >> (8 * k)));
    const struct {
        std::uint32_t flag;
        long long at;
        long long size;
    } fields[] = {{1, places.frames_at, 4}, {2, places.bytes_at, 4}, {4, places.toc_at, 100}, {8, places.quality_at, 4}};
    for (const auto& field : fields) {
        if ((flags & field.flag) != 0)
            laid_out.insert(laid_out.end(), frame.begin() + field.at, frame.begin() + field.at + field.size);
    }
    const std::size_t lame_at = laid_out.size();
    laid_out.insert(laid_out.end(), frame.begin() + places.lame_at, frame.end());
    // Dropped fields leave the frame short; zeros restore its length so that the following frames
    // keep their offsets.
    laid_out.resize(size, 0);
    // The CRC covers everything from the frame header up to its own two bytes, so it can only be
    // computed once flags, fields and extension are in place.
    const std::uint16_t crc = reference_crc16(laid_out.data(), lame_at + 34);
    laid_out[lame_at + 34] = static_cast<unsigned char>(crc >> 8);
    laid_out[lame_at + 35] = static_cast<unsigned char>(crc & 0xFFu);
    laid_out.insert(laid_out.end(), lame_file.begin() + static_cast<std::ptrdiff_t>(size), lame_file.end());
    return laid_out;
}

LameGap lame_gap_of(const std::vector<unsigned char>& lame_xing)
{
    const XingPlaces places = xing_places(lame_xing);
    if (places.lame_at < 0)
        return LameGap{0, 0};
    // Three bytes hold two 12-bit numbers, delay first: 0x2403E8 is delay 576 and padding 1000.
    const std::uint32_t bits = big_endian(lame_xing, static_cast<std::size_t>(places.lame_at) + 21, 3);
    return LameGap{static_cast<int>(bits >> 12), static_cast<int>(bits & 0xFFFu)};
}

std::uint16_t reference_crc16(const unsigned char* bytes, std::size_t count)
{
    // Starts from 0 and shifts low bit first, so the polynomial appears in its reflected form,
    // 0xA001. No bytes give 0.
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
    // The input's frame must be passed without any audio behind it, because its length also marks
    // where the piece's audio starts.
    const std::size_t xing_size = input_xing.size();
    const XingPlaces places = xing_places(input_xing);
    ASSERT_GT(places.tag_end, 0u);
    ASSERT_GE(places.lame_at, 0) << "a lame frame: its extension behind the fields its flags announce";
    ASSERT_GE(piece.size(), xing_size + tag_size);
    const auto lame_at = static_cast<std::size_t>(places.lame_at);

    // The walk starts behind the Xing frame, so that frame is not counted, whereas byte_count
    // below includes it. Both leave out the trailing tag.
    const FrameWalk walk = walk_frames(piece.data(), piece.size() - tag_size, static_cast<std::int64_t>(xing_size));
    const auto frames = walk.starts.size();
    const auto byte_count = static_cast<std::uint32_t>(piece.size() - tag_size);
    ASSERT_GT(frames, 0u);
    if (places.frames_at >= 0) {
        EXPECT_EQ(big_endian(piece, static_cast<std::size_t>(places.frames_at), 4), frames) << "frame count";
    }
    if (places.bytes_at >= 0) {
        EXPECT_EQ(big_endian(piece, static_cast<std::size_t>(places.bytes_at), 4), byte_count) << "byte count";
    }

    // What a piece has of its own; everything else is the input's.
    const auto within = [](std::size_t at, long long field_at, long long size) {
        // A field that is not announced has offset -1 and exempts no byte.
        return field_at >= 0 && static_cast<long long>(at) >= field_at && static_cast<long long>(at) < field_at + size;
    };
    // Tag, flags and quality must equal the input's, which also confirms that its offsets hold for
    // the piece. Stops at the first difference to report one failure, not hundreds.
    for (std::size_t at = 0; at < xing_size; ++at) {
        const bool own = within(at, places.frames_at, 4) || within(at, places.bytes_at, 4) ||
                         within(at, places.toc_at, 100) || within(at, places.lame_at, 36);
        if (!own && piece[at] != input_xing[at]) {
            ADD_FAILURE() << "Xing frame byte " << at << " (no field of the piece's, flags " << places.flags
                          << ") is " << int{piece[at]} << ", the input's " << int{input_xing[at]};
            break;
        }
    }

    if (places.toc_at >= 0) {
        const auto toc_at = static_cast<std::size_t>(places.toc_at);
        for (std::size_t i = 1; i < 100; ++i) {
            const auto position = static_cast<std::uint64_t>(walk.starts[i * frames / 100]);
            // Entry i is the position of the frame i percent of the way in, scaled to 256ths of
            // byte_count: with 250 frames entry 50 takes index 125, and a position halfway through
            // gives 128.
            const auto expected = static_cast<int>(std::min<std::uint64_t>(255, position * 256 / byte_count));
            EXPECT_NEAR(piece[toc_at + i], expected, 2) << "seek table entry " << i;
        }
    }

    // A piece from further in must have all 36 extension bytes zero, its CRC included, so none of
    // the checks below apply.
    if (!spot.starts_input) {
        for (std::size_t at = lame_at; at < lame_at + 36; ++at)
            EXPECT_EQ(piece[at], 0) << "extension byte " << at - lame_at << " of a later piece";
        return;
    }
    EXPECT_EQ(0, std::memcmp(piece.data() + lame_at, input_xing.data() + lame_at, 21)) << "encoder fields";
    const std::uint32_t input_gap = big_endian(input_xing, lame_at + 21, 3);
    const std::uint32_t gap = big_endian(piece, lame_at + 21, 3);
    EXPECT_EQ(gap >> 12, input_gap >> 12) << "encoder delay";
    if (spot.ends_input) {
        EXPECT_EQ(gap, input_gap) << "padding of a piece that is the whole input";
        // These 10 bytes include the music length and music CRC, which stay the input's when
        // nothing was cut off.
        EXPECT_EQ(0, std::memcmp(piece.data() + lame_at + 24, input_xing.data() + lame_at + 24, 10));
    } else {
        EXPECT_EQ(gap & 0xFFFu, 529u) << "padding";
        EXPECT_EQ(0, std::memcmp(piece.data() + lame_at + 24, input_xing.data() + lame_at + 24, 4));
        EXPECT_EQ(big_endian(piece, lame_at + 28, 4), byte_count) << "music length";
        EXPECT_EQ(big_endian(piece, lame_at + 32, 2),
                  reference_crc16(piece.data() + xing_size, byte_count - xing_size))
            << "music CRC";
    }
    // Applies to both cases above, since the CRC also covers the counts and seek table, which are
    // the piece's own.
    EXPECT_EQ(big_endian(piece, lame_at + 34, 2), reference_crc16(piece.data(), lame_at + 34)) << "frame CRC";
}
