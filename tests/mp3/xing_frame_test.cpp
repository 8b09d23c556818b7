#include "mp3/xing/xing_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/frame_walk.h"
#include "support/synthetic_stream.h"
#include "support/xing_judge.h"

namespace {

std::uint32_t big_endian(const Bytes& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int k = 0; k < width; ++k) {
        value = (value << 8) | bytes[at + static_cast<std::size_t>(k)];
    }
    return value;
}

// The Xing frame of a lame file and where its fields are, as the fixture was written.
struct LameFile {
    Bytes file;
    std::vector<std::size_t> starts;  // starts[0] is the Xing frame
    Bytes xing;
    std::int64_t tag_end = 0;
    std::size_t toc_at = 0;
    std::size_t lame_at = 0;
};

LameFile load_lame_file(const std::string& name)
{
    LameFile lame;
    lame.file = read_bytes(fixture(name));
    for (const std::int64_t start : walk_frames(lame.file, 0).starts) {
        lame.starts.push_back(static_cast<std::size_t>(start));
    }
    lame.xing.assign(lame.file.begin(), lame.file.begin() + static_cast<std::ptrdiff_t>(lame.starts.at(1)));
    for (std::size_t at = 0; at + 4 <= lame.xing.size(); ++at) {
        if (std::memcmp(&lame.xing[at], "Xing", 4) == 0 || std::memcmp(&lame.xing[at], "Info", 4) == 0) {
            lame.tag_end = static_cast<std::int64_t>(at + 4);
            break;
        }
    }
    // lame writes all four fields: flags, frames, bytes, seek table, quality, then its extension.
    lame.toc_at = static_cast<std::size_t>(lame.tag_end) + 12;
    lame.lame_at = lame.toc_at + 100 + 4;
    return lame;
}

// The piece made of audio frames [first, last) of the file, behind a copy of the Xing frame.
struct Piece {
    XingPieceFacts facts;
    std::uint32_t byte_count = 0;
};

Piece facts_of(const LameFile& lame, std::size_t first, std::size_t last, bool music_crc)
{
    Piece piece;
    piece.facts.want_music_crc(music_crc);
    std::uint32_t position = static_cast<std::uint32_t>(lame.xing.size());
    for (std::size_t k = first; k < last; ++k) {
        const std::size_t end = k + 1 < lame.starts.size() ? lame.starts[k + 1] : lame.file.size();
        piece.facts.add_frame(position);
        piece.facts.add_audio({lame.file.data() + lame.starts[k], end - lame.starts[k]});
        position += static_cast<std::uint32_t>(end - lame.starts[k]);
    }
    piece.byte_count = position;
    return piece;
}

class XingFrameTest : public ::testing::TestWithParam<const char*> {};

TEST_P(XingFrameTest, LayoutFindsTheSeekTableAndACheckedExtension)
{
    LameFile lame = load_lame_file(GetParam());
    const XingLayout layout = read_xing_layout(lame.xing, lame.tag_end);
    EXPECT_EQ(layout.toc_at, static_cast<std::int64_t>(lame.toc_at));
    EXPECT_EQ(layout.lame_at, static_cast<std::int64_t>(lame.lame_at));

    // One byte changed inside the extension: its CRC fails and it counts as absent.
    lame.xing[lame.lame_at + 10] ^= 0x01;
    EXPECT_EQ(read_xing_layout(lame.xing, lame.tag_end).lame_at, -1);
    // No tag, or a tag too near the end of the frame for its fields.
    EXPECT_EQ(read_xing_layout(lame.xing, 0).lame_at, -1);
    EXPECT_EQ(read_xing_layout(std::span(lame.xing).first(lame.toc_at + 50), lame.tag_end).toc_at, -1);
}

// The whole input as one piece: what the program computes must agree with what lame wrote.
TEST_P(XingFrameTest, WholeInputAgreesWithTheEncoder)
{
    const LameFile lame = load_lame_file(GetParam());
    const Piece piece = facts_of(lame, 1, lame.starts.size(), true);
    Bytes rewritten = lame.xing;
    make_xing_true_to_piece(rewritten, read_xing_layout(lame.xing, lame.tag_end), piece.facts, piece.byte_count,
                            PiecePlace{true, true});

    EXPECT_EQ(piece.byte_count, lame.file.size());
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_NEAR(rewritten[lame.toc_at + i], lame.xing[lame.toc_at + i], 2) << "seek table entry " << i;
    }
    // Delay, padding, music length and music CRC are the encoder's own.
    for (std::size_t at = lame.lame_at + 21; at < lame.lame_at + 34; ++at) {
        EXPECT_EQ(rewritten[at], lame.xing[at]) << "extension byte " << at - lame.lame_at;
    }
    EXPECT_EQ(big_endian(rewritten, lame.lame_at + 34, 2), reference_crc16(rewritten.data(), lame.lame_at + 34));
}

TEST_P(XingFrameTest, PiecesGetTheirOwnSeekTableAndExtension)
{
    const LameFile lame = load_lame_file(GetParam());
    const XingLayout layout = read_xing_layout(lame.xing, lame.tag_end);
    const std::uint32_t encoder_gap = big_endian(lame.xing, lame.lame_at + 21, 3);
    const std::size_t cut = lame.starts.size() / 3;

    // The first piece: delay kept, padding 529, its own length and CRCs.
    const Piece first = facts_of(lame, 1, cut, true);
    Bytes first_xing = lame.xing;
    make_xing_true_to_piece(first_xing, layout, first.facts, first.byte_count, PiecePlace{true, false});
    EXPECT_EQ(big_endian(first_xing, lame.lame_at + 21, 3), (encoder_gap & 0xFFF000u) | 529u);
    EXPECT_EQ(big_endian(first_xing, lame.lame_at + 28, 4), first.byte_count);
    EXPECT_EQ(big_endian(first_xing, lame.lame_at + 32, 2),
              reference_crc16(lame.file.data() + lame.starts[1], lame.starts[cut] - lame.starts[1]));
    EXPECT_EQ(big_endian(first_xing, lame.lame_at + 34, 2), reference_crc16(first_xing.data(), lame.lame_at + 34));
    EXPECT_EQ(0, std::memcmp(first_xing.data(), lame.xing.data(), lame.toc_at)) << "bytes before the table";

    // A later piece: its table walks its own frames, its extension is gone.
    const Piece later = facts_of(lame, cut, lame.starts.size(), false);
    Bytes later_xing = lame.xing;
    make_xing_true_to_piece(later_xing, layout, later.facts, later.byte_count, PiecePlace{false, true});
    const auto positions = later.facts.frame_positions();
    EXPECT_EQ(later_xing[lame.toc_at], 0);
    for (std::size_t i = 1; i < 100; ++i) {
        const std::uint64_t expected = std::uint64_t{positions[i * positions.size() / 100]} * 256 / later.byte_count;
        EXPECT_EQ(later_xing[lame.toc_at + i], expected) << "seek table entry " << i;
    }
    for (std::size_t at = lame.lame_at; at < lame.lame_at + 36; ++at) {
        EXPECT_EQ(later_xing[at], 0) << "extension byte " << at - lame.lame_at;
    }
}

// Every flags value: the layout puts each field where the format's description says (fields the
// flags leave out take no room), the counts go there and nowhere else, and a piece's copy still
// finds its seek table and LAME extension behind them.
TEST_P(XingFrameTest, LayoutAndCountsFollowTheFlags)
{
    const LameFile lame = load_lame_file(GetParam());
    for (std::uint32_t flags = 0; flags < 16; ++flags) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const Bytes file = with_xing_flags(lame.file, flags);
        const Bytes frame(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(lame.xing.size()));
        const XingPlaces places = xing_places(frame);
        ASSERT_GE(places.lame_at, 0);

        const XingLayout layout = read_xing_layout(frame, lame.tag_end);
        EXPECT_EQ(layout.tag_end, lame.tag_end);
        EXPECT_TRUE(layout.has_flags);
        EXPECT_EQ(layout.flags, flags);
        EXPECT_EQ(layout.frames_at, places.frames_at);
        EXPECT_EQ(layout.bytes_at, places.bytes_at);
        EXPECT_EQ(layout.toc_at, places.toc_at);
        EXPECT_EQ(layout.quality_at, places.quality_at);
        EXPECT_EQ(layout.fields_end, places.lame_at);
        EXPECT_EQ(layout.lame_at, places.lame_at);
        EXPECT_TRUE(layout.counts_whole);
        EXPECT_TRUE(xing_takes_piece_values(layout)) << "the extension is there to rewrite";

        Bytes counted = frame;
        ASSERT_EQ(write_xing_counts(counted, layout, 0x01020304u, 0x05060708u), 0);
        Bytes expected = frame;
        if (places.frames_at >= 0) {
            std::copy_n("\x01\x02\x03\x04", 4, expected.begin() + places.frames_at);
        }
        if (places.bytes_at >= 0) {
            std::copy_n("\x05\x06\x07\x08", 4, expected.begin() + places.bytes_at);
        }
        EXPECT_EQ(counted, expected);

        // The first third as a piece: counts in place, "LAME" and its checked extension behind.
        const Piece piece = facts_of(lame, 1, lame.starts.size() / 3, true);
        const Bytes copy = piece_xing_frame(frame, lame.tag_end, piece.facts, 77, piece.byte_count, PiecePlace{true, false});
        ASSERT_EQ(copy.size(), frame.size());
        if (places.frames_at >= 0) {
            EXPECT_EQ(big_endian(copy, static_cast<std::size_t>(places.frames_at), 4), 77u);
        }
        if (places.bytes_at >= 0) {
            EXPECT_EQ(big_endian(copy, static_cast<std::size_t>(places.bytes_at), 4), piece.byte_count);
        }
        EXPECT_EQ(std::memcmp(copy.data() + places.lame_at, "LAME3.100", 9), 0);
        EXPECT_EQ(read_xing_layout(copy, lame.tag_end).lame_at, places.lame_at) << "the extension's CRC";
        EXPECT_EQ(big_endian(copy, static_cast<std::size_t>(places.lame_at) + 28, 4), piece.byte_count)
            << "music length";
    }
}

// A frame built ahead of its piece, for every flags value: the same frame as the encoder would
// have laid out without a byte count and seek table (fields behind moved forward, size kept), with
// the piece's frame count and, with a gap, an extension that carries it, music length and music
// CRC 0 and a CRC right for its new place; without a gap the extension is gone.
TEST_P(XingFrameTest, FrameBuiltAheadKeepsOnlyWhatTheCutTimesTell)
{
    const LameFile lame = load_lame_file(GetParam());
    const EncoderGap gap{1234, 567};
    for (std::uint32_t flags = 0; flags < 16; ++flags) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        const Bytes file = with_xing_flags(lame.file, flags);
        const Bytes frame(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(lame.xing.size()));
        const Bytes dropped_file = with_xing_flags(lame.file, flags & ~6u);
        const Bytes dropped(dropped_file.begin(), dropped_file.begin() + static_cast<std::ptrdiff_t>(lame.xing.size()));
        const XingPlaces places = xing_places(dropped);
        ASSERT_EQ(places.flags, flags & ~6u);
        ASSERT_GE(places.lame_at, 0);
        const auto lame_at = static_cast<std::size_t>(places.lame_at);

        Bytes expected = dropped;
        if (places.frames_at >= 0) {
            std::copy_n("\x00\x00\x01\x4D", 4, expected.begin() + places.frames_at);  // 333
        }
        std::copy_n("\x4D\x22\x37", 3, expected.begin() + static_cast<std::ptrdiff_t>(lame_at + 21));  // 1234, 567
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(lame_at + 28), 6, 0);
        const std::uint16_t crc = reference_crc16(expected.data(), lame_at + 34);
        expected[lame_at + 34] = static_cast<unsigned char>(crc >> 8);
        expected[lame_at + 35] = static_cast<unsigned char>(crc & 0xFFu);

        const Bytes built = build_piece_xing_frame(frame, lame.tag_end, 333, gap);
        EXPECT_EQ(built, expected);
        EXPECT_EQ(read_xing_layout(built, lame.tag_end).lame_at, places.lame_at) << "the extension's CRC";

        const Bytes cleared = build_piece_xing_frame(frame, lame.tag_end, 333, std::nullopt);
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(lame_at), 36, 0);
        EXPECT_EQ(cleared, expected);
    }
    // A frame that takes no values of a piece goes out as the input had it.
    Bytes broken = lame.xing;
    broken.resize(static_cast<std::size_t>(lame.tag_end) + 6);
    EXPECT_EQ(build_piece_xing_frame(broken, lame.tag_end, 333, gap), broken);
}

// The gap a piece keeps by its place: the input's delay only for the piece that starts it, the
// input's padding only when that piece is the whole input, else 529, the decoder's own delay.
TEST_P(XingFrameTest, PiecesKeepTheEncoderGapTheirPlaceCallsFor)
{
    const LameFile lame = load_lame_file(GetParam());
    const XingLayout layout = read_xing_layout(lame.xing, lame.tag_end);
    const std::uint32_t bits = big_endian(lame.xing, lame.lame_at + 21, 3);
    const auto first = piece_encoder_gap(lame.xing, layout, true, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->delay, bits >> 12);
    EXPECT_EQ(first->padding, 529u);
    const auto whole = piece_encoder_gap(lame.xing, layout, true, true);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->padding, bits & 0xFFFu);
    EXPECT_FALSE(piece_encoder_gap(lame.xing, layout, false, false));
    EXPECT_FALSE(piece_encoder_gap(lame.xing, layout, false, true));
    XingLayout without = layout;
    without.lame_at = -1;
    EXPECT_FALSE(piece_encoder_gap(lame.xing, without, true, false));
}

INSTANTIATE_TEST_SUITE_P(LameInputs, XingFrameTest, ::testing::Values("vbr_xing.mp3", "cbr_info.mp3"),
                         [](const auto& info) { return std::string(info.param).substr(0, 3); });

// Frames too short for what their flags announce, on a frame of 0xAA bytes with its tag ending at
// 40: a count is written only when every count the flags announce lies whole in the frame, and a
// frame that cannot take them is left as it was.
TEST(XingCountsWriteTest, WritesOnlyCountsTheFrameHoldsWhole)
{
    struct Case {
        std::size_t size;
        std::int64_t tag_end;
        std::uint32_t flags;
        int result;
        std::int64_t frames_at;
        std::int64_t bytes_at;
        bool takes_values;
    };
    const Case cases[] = {
        {64, 40, 3, 0, 44, 48, true},    {52, 40, 3, 0, 44, 48, true},    {51, 40, 3, -1, 44, -1, false},
        {48, 40, 1, 0, 44, -1, true},    {47, 40, 1, -1, -1, -1, false},  {48, 40, 2, 0, -1, 44, true},
        {64, 40, 0, 0, -1, -1, false},   {64, 40, 0xF0, 0, -1, -1, false}, {60, 40, 7, 0, 44, 48, true},
        {43, 40, 3, -1, -1, -1, false},  {64, 0, 3, -1, -1, -1, false},   {8, 40, 3, -1, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, tag end " + std::to_string(c.tag_end) + ", flags " +
                     std::to_string(c.flags));
        Bytes frame(c.size, 0xAA);
        for (int k = 0; k < 4 && c.tag_end + k < static_cast<std::int64_t>(c.size); ++k) {
            frame[static_cast<std::size_t>(c.tag_end + k)] = static_cast<unsigned char>(c.flags >> (24 - 8 * k));
        }
        const Bytes before = frame;
        const XingLayout layout = read_xing_layout(frame, c.tag_end);
        EXPECT_EQ(layout.frames_at, c.frames_at);
        EXPECT_EQ(layout.bytes_at, c.bytes_at);
        EXPECT_EQ(layout.toc_at, -1) << "a seek table that does not fit is absent";
        EXPECT_EQ(xing_takes_piece_values(layout), c.takes_values);
        EXPECT_EQ(write_xing_counts(frame, layout, 0x01020304u, 0x05060708u), c.result);
        if (c.result == 0 && c.frames_at >= 0) {
            EXPECT_EQ(big_endian(frame, static_cast<std::size_t>(c.frames_at), 4), 0x01020304u);
            std::fill_n(frame.begin() + c.frames_at, 4, 0xAA);
        }
        if (c.result == 0 && c.bytes_at >= 0) {
            EXPECT_EQ(big_endian(frame, static_cast<std::size_t>(c.bytes_at), 4), 0x05060708u);
            std::fill_n(frame.begin() + c.bytes_at, 4, 0xAA);
        }
        EXPECT_EQ(frame, before) << "bytes that are no announced count";
        // A piece's copy of a frame that takes no values is the input's frame.
        if (!c.takes_values) {
            EXPECT_EQ(piece_xing_frame(before, c.tag_end, XingPieceFacts{}, 1, 2, PiecePlace{true, false}), before);
        }
    }
    // A layout read from a longer frame does not write past a shorter one.
    Bytes longer(64, 0);
    longer[43] = 3;
    Bytes shorter(50, 0);
    EXPECT_EQ(write_xing_counts(shorter, read_xing_layout(longer, 40), 1, 2), -1);
    EXPECT_EQ(shorter, Bytes(50, 0));
}

TEST(XingFrameCrcTest, TableAgreesWithTheBitwiseDefinition)
{
    const Bytes bytes = synthetic::noise(1000);
    EXPECT_EQ(crc16_update(0, bytes), reference_crc16(bytes.data(), bytes.size()));
    // Fed in two parts it gives the same as in one.
    EXPECT_EQ(crc16_update(crc16_update(0, std::span(bytes).first(333)), std::span(bytes).subspan(333)),
              reference_crc16(bytes.data(), bytes.size()));
}

// Both ways take whole blocks and then single bytes (the carry-less one from 64 bytes on, 64 and
// then 16 a step; on 32-byte registers from 256 bytes on, 256 a step): every length around their
// block sizes, from every start within a block, after a prefix that leaves the register at some
// other value.
using Crc16 = std::uint16_t (*)(std::uint16_t, std::span<const unsigned char>);
const std::pair<const char*, Crc16> crc16_ways[] = {{"crc16_update", crc16_update}, {"crc16_sliced", crc16_sliced}};

TEST(XingFrameCrcTest, AgreesWithTheBitwiseDefinitionAtEveryShortLengthAndStart)
{
    const Bytes bytes = synthetic::noise(640, 777);
    const std::span<const unsigned char> all(bytes);
    for (const auto& [name, crc16] : crc16_ways) {
        for (std::size_t start = 0; start < 32; ++start) {
            const std::uint16_t before = crc16(0, all.first(start));
            for (std::size_t length = 0; length <= 600; ++length) {
                ASSERT_EQ(crc16(before, all.subspan(start, length)), reference_crc16(bytes.data(), start + length))
                    << name << ", start " << start << ", length " << length;
            }
        }
        // All-ones bytes, whose every share and fold is all ones.
        const Bytes ones(200, 0xFF);
        EXPECT_EQ(crc16(0, ones), reference_crc16(ones.data(), ones.size())) << name;
    }
}

// Large buffers fed in parts cut at random places, as the piece copies feed their blocks.
TEST(XingFrameCrcTest, AgreesWithTheBitwiseDefinitionOverLargeBuffersInRandomParts)
{
    std::mt19937 random(2027);
    for (const std::size_t size : {std::size_t{65536}, std::size_t{1000003}, std::size_t{3} << 20}) {
        const Bytes bytes = synthetic::noise(size, static_cast<std::uint32_t>(size));
        const std::uint16_t expected = reference_crc16(bytes.data(), bytes.size());
        for (const auto& [name, crc16] : crc16_ways) {
            EXPECT_EQ(crc16(0, bytes), expected) << name << ", " << size << " bytes in one part";
            for (int round = 0; round < 4; ++round) {
                std::vector<std::size_t> cuts{0, size};
                std::uniform_int_distribution<std::size_t> place(0, size);
                const int parts = 1 + round * 5;
                for (int k = 1; k < parts; ++k) {
                    cuts.push_back(place(random));
                }
                std::sort(cuts.begin(), cuts.end());
                std::uint16_t crc = 0;
                for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                    crc = crc16(crc, std::span(bytes).subspan(cuts[k], cuts[k + 1] - cuts[k]));
                }
                EXPECT_EQ(crc, expected) << name << ", " << size << " bytes in " << parts << " parts";
            }
        }
    }
}

// The counts as libmad's ancillary bits show them: the tag opens the bits or only its last two
// letters are seen; a field is taken only when it is flagged and lies whole inside the bits.
TEST(XingCountsTest, ReadsFlaggedFieldsThatLieWholeInsideTheBits)
{
    struct Case {
        std::string bytes;
        unsigned int bits;
        bool found;
        std::int64_t frames;  // -1 = not read
        std::int64_t byte_count;
    };
    const std::string both("\0\0\0\x03\0\0\x01\x2C\0\x01\xE2\x40", 12);  // flags 3, 300 frames, 123456 bytes
    const Case cases[] = {
        {"Xing" + both, 128, true, 300, 123456},
        {"Info" + both, 128, true, 300, 123456},
        {"ng" + both, 112, true, 300, 123456},
        {"Xing" + both, 96, true, 300, -1},
        {"Xing" + both, 95, true, -1, -1},
        {"Xing" + both, 64, false, -1, -1},
        {"Xing" + std::string("\0\0\0\x02\0\x01\xE2\x40", 8), 96, true, -1, 123456},
        {"Xinh" + both, 128, false, -1, -1},
    };
    for (const Case& c : cases) {
        Bytes bytes(c.bytes.begin(), c.bytes.end());
        bytes.resize(bytes.size() + 8);  // what the bits may not reach is still memory
        mad_bitptr start;
        mad_bit_init(&start, bytes.data());
        const XingCounts counts = read_xing_counts(start, c.bits);
        EXPECT_EQ(counts.found, c.found) << c.bytes.substr(0, 4) << " " << c.bits;
        EXPECT_EQ(counts.frames ? std::int64_t{*counts.frames} : -1, c.frames) << c.bytes.substr(0, 4) << " " << c.bits;
        EXPECT_EQ(counts.bytes ? std::int64_t{*counts.bytes} : -1, c.byte_count) << c.bytes.substr(0, 4) << " " << c.bits;
    }
}

}  // namespace
