// The pieces' ID3v2.3 tags: which frames of the input's own tag are carried over from each
// version, how the piece's texts are written, and that a damaged input tag carries only what is
// sound.
#include <gtest/gtest.h>

#include <attachedpictureframe.h>
#include <commentsframe.h>
#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tbytevectorstream.h>
#include <textidentificationframe.h>

#include <map>
#include <string>
#include <vector>

#include "support/id3v2_fixture.h"
#include "tags/id3v2_tag.h"

namespace {

// What a rendered tag holds: its version and each frame's texts (the picture as its bytes).
struct ReadBack {
    int version = 0;
    // A list for each frame name, so that a frame written twice shows up as two entries.
    std::map<std::string, std::vector<std::string>> frames;
    Bytes picture;
    std::string picture_mime;

    // Gives the first text, and an empty string both for a missing frame and for an empty one; use
    // has() to tell them apart.
    std::string text(const std::string& id) const
    {
        const auto found = frames.find(id);
        return found == frames.end() || found->second.empty() ? std::string() : found->second.front();
    }
    bool has(const std::string& id) const { return frames.count(id) != 0; }
};

// Parses rendered bytes with TagLib and flattens them into texts. TagLib turns older frame names
// into those of version 2.4 as it reads, so a version 2.3 year is looked up as TDRC.
ReadBack read_back(const std::vector<unsigned char>& bytes)
{
    ReadBack result;
    if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3')
        return result;
    result.version = bytes[3];
    TagLib::ByteVector data(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
    TagLib::ByteVectorStream stream(data);
    // The false turns off reading of audio properties, as there may be no audio behind the tag.
    // The file uses the stream and so is declared after it, to be destroyed first.
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.hasID3v2Tag())
        return result;
    for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList()) {
        const std::string id(frame->frameID().data(), frame->frameID().size());
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            const TagLib::ByteVector bytes = picture->picture();
            result.picture.assign(bytes.begin(), bytes.end());
            result.picture_mime = picture->mimeType().to8Bit(true);
        }
        std::string text = frame->toString().to8Bit(true);
        // The description goes in front, so "|text" means a comment without one, and a comment
        // that has a description cannot pass for it.
        if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame))
            text = comment->description().to8Bit(true) + "|" + comment->text().to8Bit(true);
        result.frames[id].push_back(text);
    }
    return result;
}

// The common starting point: tests change single fields to show what each does. Its track 2 of 3
// must come out as "2/3".
PieceTagFields piece_fields()
{
    PieceTagFields fields;
    fields.title = "album.mp3";
    fields.artist = "From 1.00 To 2.30";
    fields.album = "Splitted by Segmora v. 2.1";
    fields.comment = "segmora.example.org";
    fields.track = 2;
    fields.track_total = 3;
    return fields;
}

struct VersionCase {
    const char* name;
    // A function without arguments, so the tag is built when the test runs; tag_v23 and tag_v24
    // fix the version for it.
    Bytes (*make)();
};

Bytes tag_v23() { return album_tag(3); }
Bytes tag_v24() { return album_tag(4); }

class CarriedFrames : public testing::TestWithParam<VersionCase> {};

TEST_P(CarriedFrames, AlbumFramesComeOverAndTheWholeInputsStayBehind)
{
    const AlbumTexts album;
    PieceTagWriter writer(GetParam().make());
    const ReadBack tag = read_back(writer.render(piece_fields()));

    EXPECT_EQ(tag.version, 3);
    EXPECT_EQ(tag.text("TIT2"), "album.mp3");
    EXPECT_EQ(tag.text("TPE1"), "From 1.00 To 2.30");
    EXPECT_EQ(tag.text("TRCK"), "2/3");
    EXPECT_EQ(tag.frames.at("TIT2").size(), 1u);
    EXPECT_EQ(tag.frames.at("TRCK").size(), 1u);
    // The input's album replaces the mode's filler text.
    EXPECT_EQ(tag.frames.at("TALB"), std::vector<std::string>{album.album});
    EXPECT_EQ(tag.text("TPE2"), album.album_artist);
    EXPECT_EQ(tag.text("TDRC"), album.year);
    EXPECT_EQ(tag.text("TCON"), album.genre);
    EXPECT_EQ(tag.text("TCOM"), album.composer);
    EXPECT_EQ(tag.text("TPOS"), album.disc);
    EXPECT_EQ(tag.text("TCOP"), album.copyright);
    EXPECT_EQ(tag.text("TPUB"), album.publisher);
    // The input's own comment, not the program's, and not the encoder's gapless data.
    EXPECT_EQ(tag.frames.at("COMM"), std::vector<std::string>{"|" + album.comment});
    EXPECT_EQ(tag.picture, album_picture());
    EXPECT_EQ(tag.picture_mime, "image/png");
    // These must not come over, such as TLEN, whose length of the whole input would be false for a
    // piece.
    for (const char* id : {"TLEN", "TSRC", "USLT", "TXXX", "PRIV"})
        EXPECT_FALSE(tag.has(id)) << id;
}

INSTANTIATE_TEST_SUITE_P(Versions, CarriedFrames,
                         testing::Values(VersionCase{"v23", tag_v23}, VersionCase{"v24", tag_v24}),
                         [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// Version 2.2 has three-letter frame names and stores a picture's format as three letters too, so
// both the names and the MIME type have to be converted.
TEST(CarriedFramesV22, OldFrameNamesComeOverAsTheirCurrentOnes)
{
    PieceTagWriter writer(album_tag_v22());
    const ReadBack tag = read_back(writer.render(piece_fields()));
    EXPECT_EQ(tag.version, 3);
    EXPECT_EQ(tag.text("TIT2"), "album.mp3");
    EXPECT_EQ(tag.text("TALB"), "Old Album");
    EXPECT_EQ(tag.text("TPE2"), "Old Band");
    EXPECT_EQ(tag.text("TDRC"), "1999");
    EXPECT_EQ(tag.text("TCOM"), AlbumTexts{}.composer);
    EXPECT_EQ(tag.picture, album_picture());
    EXPECT_EQ(tag.picture_mime, "image/png");
    EXPECT_FALSE(tag.has("TLEN"));
}

// An empty input carries no frames, so album and comment are the piece's own. Genre 17 is written
// as "Rock", and a track total of 0 gives "2" rather than "2/0".
TEST(PieceTexts, WithoutAnInputTagThePiecesOwnTextsAreWritten)
{
    PieceTagWriter writer({});
    EXPECT_EQ(writer.carried_frames(), 0u);
    PieceTagFields fields = piece_fields();
    fields.year = "1999";
    fields.genre = 17;
    fields.track_total = 0;
    const ReadBack tag = read_back(writer.render(fields));
    EXPECT_EQ(tag.text("TALB"), "Splitted by Segmora v. 2.1");
    EXPECT_EQ(tag.text("TDRC"), "1999");
    EXPECT_EQ(tag.text("TCON"), "Rock");
    EXPECT_EQ(tag.text("TRCK"), "2");
    EXPECT_EQ(tag.frames.at("COMM"), std::vector<std::string>{"|segmora.example.org"});
    EXPECT_FALSE(tag.has("APIC"));
}

// With album_data_chosen the piece's album wins over the input's, the reverse of CarriedFrames. An
// empty year and genre 255 count as not given, so the input's values fill them.
TEST(PieceTexts, ACdDescriptionsAlbumDataStaysAndTheInputFillsTheRest)
{
    PieceTagWriter writer(album_tag(3));
    PieceTagFields fields = piece_fields();
    fields.album = "Album From The Cue";
    fields.year = "";
    fields.genre = 255;
    fields.album_data_chosen = true;
    const ReadBack tag = read_back(writer.render(fields));
    EXPECT_EQ(tag.frames.at("TALB"), std::vector<std::string>{"Album From The Cue"});
    EXPECT_EQ(tag.text("TDRC"), AlbumTexts{}.year);
    EXPECT_EQ(tag.text("TCON"), AlbumTexts{}.genre);
}

TEST(PieceTexts, LongAndNonLatinTextsSurviveWhole)
{
    std::string title;
    // The size counts bytes: each round adds 20, so 13 rounds give 260.
    while (title.size() < 250)
        title += "Жёлтый 黄色 ";
    struct Case {
        std::string given;
        std::string read;
    };
    // In the second case E9 would open a three-byte UTF-8 sequence, but a space follows, so the
    // whole text is taken as ISO-8859-1.
    const std::vector<Case> cases = {
        {title, title},
        {"Caf\xE9 \xE0 la cr\xE8me", "Café à la crème"},  // not UTF-8: ISO-8859-1
        {std::string(255, 'x'), std::string(255, 'x')},
    };
    PieceTagWriter writer({});
    for (const Case& c : cases) {
        PieceTagFields fields = piece_fields();
        fields.title = c.given;
        fields.artist = c.given;
        const ReadBack tag = read_back(writer.render(fields));
        EXPECT_EQ(tag.text("TIT2"), c.read);
        EXPECT_EQ(tag.text("TPE1"), c.read);
    }
}

// Titles are compared as whole lists, so one left from the piece before would show, and the
// carried picture must survive repeated rendering.
TEST(PieceTexts, EachPieceGetsItsOwnTextsFromOneWriter)
{
    PieceTagWriter writer(album_tag(4));
    for (int track = 1; track <= 3; ++track) {
        PieceTagFields fields = piece_fields();
        fields.title = "piece " + std::to_string(track);
        fields.track = track;
        const ReadBack tag = read_back(writer.render(fields));
        EXPECT_EQ(tag.frames.at("TIT2"), std::vector<std::string>{fields.title});
        EXPECT_EQ(tag.text("TRCK"), std::to_string(track) + "/3");
        EXPECT_EQ(tag.picture, album_picture());
    }
}

// Sets the size field of a tag to the size of its body (syncsafe).
void set_size(Bytes& tag, std::size_t body)
{
    // Seven bits per byte, highest first: a body of 300 bytes gives 00 00 02 2C. The 10 header
    // bytes are not counted.
    for (int i = 0; i < 4; ++i)
        tag[6 + i] = static_cast<unsigned char>((body >> (7 * (3 - i))) & 0x7F);
}

// A version 2.3 tag made by hand: the header with the given flags and the frames.
Bytes v23_tag(unsigned char flags, const Bytes& body)
{
    Bytes tag{'I', 'D', '3', 3, 0, flags, 0, 0, 0, 0};
    tag.insert(tag.end(), body.begin(), body.end());
    set_size(tag, body.size());
    return tag;
}

Bytes v23_frame(const std::string& id, const std::string& text, std::uint32_t declared = 0)
{
    // A declared size of 0 means the true one: "Band" gives 5, with the encoding byte. Another
    // value is written as it is, without matching the bytes that follow.
    const std::uint32_t size = declared != 0 ? declared : static_cast<std::uint32_t>(text.size() + 1);
    Bytes frame(id.begin(), id.end());
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<unsigned char>((size >> shift) & 0xFF));
    frame.insert(frame.end(), {0, 0, 0});
    frame.insert(frame.end(), text.begin(), text.end());
    return frame;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Unsynchronisation as a tagger applies it: a zero byte after every 0xFF.
Bytes unsynchronised(const Bytes& body)
{
    Bytes out;
    for (unsigned char byte : body) {
        out.push_back(byte);
        // FF E0 becomes FF 00 E0; the added bytes count in the tag's size, which v23_tag takes
        // from the result.
        if (byte == 0xFF)
            out.push_back(0);
    }
    return out;
}

struct DamagedCase {
    const char* name;
    Bytes tag;
    std::string album;     // expected TALB ("" = the piece's own)
    bool picture;          // the picture comes over whole
};

std::vector<DamagedCase> damaged_cases()
{
    const Bytes whole = album_tag(3);
    const Bytes body(whole.begin() + 10, whole.end());
    const std::string album = AlbumTexts{}.album;
    const std::string filler = "Splitted by Segmora v. 2.1";

    Bytes cut = whole;  // the size says more than there is: cut inside the last frames
    cut.resize(whole.size() / 2);

    // The extended header is 10 bytes, but its size field says 6, as in version 2.3 it leaves out
    // its own four bytes.
    Bytes extended = v23_tag(0x40, joined({Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0}, body}));
    Bytes footer = album_tag(4);
    // A footer belongs to version 2.4 and does not count in the header's size, which therefore
    // stays as it was.
    footer[5] |= 0x10;
    footer.insert(footer.end(), {'3', 'D', 'I', 4, 0, 0x10});
    footer.insert(footer.end(), footer.begin() + 6, footer.begin() + 10);

    const Bytes good = v23_frame("TALB", "Good Album");
    // The first three headers must be refused, so the piece's own album is expected; a sound TALB
    // in front of a damaged frame must still be kept. The 0x80 size byte has the top bit that
    // syncsafe bytes leave clear. 0x7FFFFFF0 is so near the 32-bit signed limit that adding the 31
    // body bytes before that frame's payload would overflow.
    return {
        {"NotATag", {'T', 'A', 'G', 'x', 0, 0, 0, 0, 0, 0, 0, 0}, "", false},
        {"WrongVersion", joined({Bytes{'I', 'D', '3', 5, 0, 0, 0, 0, 0, 20}, v23_frame("TALB", "x")}), "", false},
        {"SizeNotSyncsafe", joined({Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 20}, v23_frame("TALB", "x")}), "", false},
        {"HeaderOnly", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, "", false},
        {"SizePastTheBytes", cut, album, false},
        {"Unsynchronised", v23_tag(0x80, unsynchronised(body)), album, true},
        {"ExtendedHeader", extended, album, true},
        {"Footer", footer, album, true},
        {"FrameLargerThanTag", v23_tag(0, joined({good, v23_frame("TPE2", "Band", 0x7FFFFFF0)})), "Good Album", false},
        {"ZeroSizedFrame", v23_tag(0, joined({good, v23_frame("TPE2", "", 0)})), "Good Album", false},
        {"PaddingOnly", v23_tag(0, Bytes(64, 0)), "", false},
        {"GarbageFrames", v23_tag(0, Bytes(300, 0xFF)), "", false},
    };
}

TEST(DamagedInputTag, CarriesWhatIsSoundAndNothingElse)
{
    for (const DamagedCase& c : damaged_cases()) {
        SCOPED_TRACE(c.name);
        PieceTagWriter writer(c.tag);
        const ReadBack tag = read_back(writer.render(piece_fields()));
        EXPECT_EQ(tag.version, 3);
        EXPECT_EQ(tag.text("TIT2"), "album.mp3");
        EXPECT_EQ(tag.text("TALB"), c.album.empty() ? "Splitted by Segmora v. 2.1" : c.album);
        EXPECT_EQ(tag.frames.count("TALB") ? tag.frames.at("TALB").size() : 0u, 1u);
        // False means no check at all, not that the picture must be absent.
        if (c.picture) {
            EXPECT_EQ(tag.picture, album_picture());
        }
    }
}

TEST(Utf8Check, TellsUtf8FromOtherBytes)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // C0 AF and E0 80 AF are overlong forms of a slash, ED A0 80 is a surrogate, F4 90 80 80 is
    // U+110000, one past the last code point, and C3 and 80 are a lead and a continuation byte
    // alone.
    const Case cases[] = {
        {"plain", true},          {"Ärger", true},        {"日本語", true},  {"\xF0\x9F\x8E\xB5", true},
        {"\xE9t\xE9", false},     {"\xC0\xAF", false},    {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},  {"\xF4\x90\x80\x80", false}, {"\xC3", false}, {"\x80", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
