/*
 * Checks an ID3v1 tag byte by byte and the conversion of its texts. The tag tests call
 * build_id3v1_tag on a buffer full of 0xAA, then compare fixed offsets and use all_zero for the
 * padding between them. The text test runs id3v1_text over pairs of input and expected bytes.
 */
#include "mp3/frames/id3v1.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Tag = std::array<unsigned char, 128>;

// Both bounds are inclusive and must lie within 0 to 127.
bool all_zero(const Tag& tag, int from, int to)
{
    for (int i = from; i <= to; ++i)
        if (tag[i] != 0)
            return false;
    return true;
}

TEST(Id3v1Tag, LaysOutFieldsWithTrackNumber)
{
    Tag tag;
    tag.fill(0xAA);  // whatever the buffer held before must not show through
    const char* comment = "segmora.example.org1";  // 20 characters
    build_id3v1_tag(tag, "Intro", nullptr, "A", "", comment, 255, 3);

    EXPECT_EQ(std::memcmp(tag.data(), "TAG", 3), 0);
    EXPECT_EQ(std::memcmp(tag.data() + 3, "Intro", 5), 0);
    // The title field is bytes 3 to 32; the five letters of "Intro" end at byte 7, so padding
    // starts at 8.
    EXPECT_TRUE(all_zero(tag, 8, 32));
    EXPECT_TRUE(all_zero(tag, 33, 62));
    EXPECT_EQ(tag[63], 'A');
    EXPECT_TRUE(all_zero(tag, 64, 92));
    EXPECT_TRUE(all_zero(tag, 93, 96));
    EXPECT_EQ(std::memcmp(tag.data() + 97, comment, 20), 0);
    // The 20 characters end at byte 116. Byte 125 has to be zero here: that is what marks byte 126
    // as a track number and not as comment text.
    EXPECT_TRUE(all_zero(tag, 117, 125));
    EXPECT_EQ(tag[126], 3);
    EXPECT_EQ(tag[127], 255);
}

TEST(Id3v1Tag, FullFieldsHaveNoTerminator)
{
    Tag tag;
    tag.fill(0xAA);
    std::string title(40, 'T');
    std::string comment(30, 'C');
    build_id3v1_tag(tag, title.c_str(), "Artist", "Album", "19999", comment.c_str(), 17, 0);

    // Of 40 letters 30 are kept, with no zero behind them; byte 33 already belongs to the artist.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag.data()) + 3, 30), std::string(30, 'T'));
    EXPECT_EQ(tag[33], 'A');
    EXPECT_EQ(std::memcmp(tag.data() + 93, "1999", 4), 0);
    EXPECT_EQ(tag[97], 'C');
    // Track 0 leaves the comment's last byte alone: an ID3v1.0 tag.
    EXPECT_EQ(tag[126], 'C');
    EXPECT_EQ(tag[127], 17);
}

TEST(Id3v1Tag, TrackZeroWithShortCommentReadsAsVersionOne)
{
    Tag tag;
    tag.fill(0xAA);
    build_id3v1_tag(tag, nullptr, nullptr, nullptr, nullptr, nullptr, 255, 0);
    EXPECT_EQ(std::memcmp(tag.data(), "TAG", 3), 0);
    EXPECT_TRUE(all_zero(tag, 3, 126));
    EXPECT_EQ(tag[127], 255);
}

}  // namespace

namespace {

// ID3v1 readers take the texts as Latin-1: UTF-8 is written in it, a character it lacks as '?';
// bytes that are no UTF-8 are Latin-1 already and stay.
TEST(Id3v1Text, UnicodeIsWrittenInLatin1)
{
    // One character gives one '?', however many bytes it takes: 0xE2 0x80 0x94 becomes a single
    // '?'.
    const struct {
        const char* what;
        std::string text;
        std::string written;
    } cases[] = {
        {"ascii", "Plain Title", "Plain Title"},
        {"latin-1 letters", "Zo\xc3\xab Caf\xc3\xa9 \xc3\x9f\xc3\xbf", "Zo\xeb Caf\xe9 \xdf\xff"},
        {"outside latin-1", "\xe6\x97\xa5\xe6\x9c\xac x \xe2\x80\x94 \xf0\x9f\x8e\xb5", "?? x ? ?"},
        {"already latin-1", "Fin\xe9", "Fin\xe9"},
        {"broken sequence", "Zo\xc3", "Zo\xc3"},
        {"overlong form", "\xc0\xaf", "\xc0\xaf"},
        {"surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(id3v1_text(c.text), c.written) << c.what;
}

}  // namespace
