/*
 * Builds ID3v2 tags in memory along three routes. album_tag fills a TagLib tag and lets the
 * library render it as 2.3 or 2.4; album_tag_v22 and hand_made_tag lay out the bytes themselves.
 * The first two share the picture from album_picture, a PNG assembled here with its own checksums.
 * private_frame and header_lookalike_title make frames to hand to hand_made_tag.
 */
#include "support/id3v2_fixture.h"

#include <attachedpictureframe.h>
#include <commentsframe.h>
#include <id3v2tag.h>
#include <privateframe.h>
#include <textidentificationframe.h>
#include <unsynchronizedlyricsframe.h>

#include <cstdint>

#include "support/synthetic_stream.h"

namespace {

TagLib::String utf8(const std::string& text)
{
    return TagLib::String(text, TagLib::String::UTF8);
}

// addFrame hands the frame over to the tag, which deletes it, so the plain new here and in
// album_tag needs no delete.
void add_text(TagLib::ID3v2::Tag& tag, const char* id, const std::string& text)
{
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::UTF8);
    frame->setText(utf8(text));
    tag.addFrame(frame);
}

// A 2.2 frame has a three-letter ID and a three-byte size, high byte first, with all eight bits of
// each byte in use and no flags. A body must stay below 16 MiB for its size to fit.
void append_sized(Bytes& out, const std::string& id, const Bytes& body)
{
    out.insert(out.end(), id.begin(), id.end());
    out.push_back(static_cast<unsigned char>((body.size() >> 16) & 0xFF));
    out.push_back(static_cast<unsigned char>((body.size() >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(body.size() & 0xFF));
    out.insert(out.end(), body.begin(), body.end());
}

// The leading 0 marks the text as Latin-1. The bytes are copied without conversion, so a UTF-8
// text with accents would come out garbled; the callers pass ASCII.
Bytes latin1_text(const std::string& text)
{
    Bytes body{0};
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

}  // namespace

Bytes album_picture()
{
    // A grey-scale PNG of noise, its image data in one stored (uncompressed) deflate block.
    constexpr std::uint32_t side = 48;
    // Each of the 48 rows is a filter byte and 48 pixels, 2352 bytes in all.
    Bytes pixels;
    synthetic::Sequence random(12345);
    for (std::uint32_t row = 0; row < side; ++row) {
        pixels.push_back(0);  // no filter
        for (std::uint32_t column = 0; column < side; ++column) {
            const auto noise = static_cast<unsigned char>(random.next() >> 8);
            // Columns 0, 13, 26 and 39 are 0xFF and the ones after them 0x00, which puts the FF 00
            // pairs into the picture whatever the noise gives.
            pixels.push_back(column % 13 == 0 ? 0xFF : column % 13 == 1 ? 0x00 : noise);
        }
    }
    // No MPEG sync word: the analysis of an input must not take the picture for audio.
    for (std::size_t i = 0; i + 1 < pixels.size(); ++i)
        if (pixels[i] == 0xFF && pixels[i + 1] >= 0xE0)
            pixels[i + 1] &= 0x7F;

    auto put32 = [](Bytes& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
    };
    // The CRC-32 that PNG uses, bit by bit: the mask 0 - (crc & 1) is all ones when the lowest bit
    // is set and zero otherwise, so the polynomial is applied without a branch.
    auto crc32 = [](const unsigned char* data, std::size_t size) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < size; ++i) {
            crc ^= data[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    // The checksum covers the type and the data but not the length, so those two are joined before
    // it is taken.
    auto chunk = [&](Bytes& out, const char* type, const Bytes& data) {
        put32(out, static_cast<std::uint32_t>(data.size()));
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        put32(out, crc32(typed.data(), typed.size()));
    };

    Bytes header;
    put32(header, side);
    put32(header, side);
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8 bits, grey, deflate, no filter, no interlace
    // Two bytes of zlib header, then the byte that starts a final, stored block.
    Bytes deflated{0x78, 0x01, 0x01};
    // A stored block gives its length and the complement of it, low byte first: 2352 is 0x0930, so
    // the bytes are 30 09 CF F6. The 16 bits limit the pixels to 65535 bytes, which a larger side
    // could exceed.
    const auto length = static_cast<std::uint16_t>(pixels.size());
    deflated.insert(deflated.end(), {static_cast<unsigned char>(length & 0xFF), static_cast<unsigned char>(length >> 8),
                                     static_cast<unsigned char>(~length & 0xFF),
                                     static_cast<unsigned char>((~length >> 8) & 0xFF)});
    deflated.insert(deflated.end(), pixels.begin(), pixels.end());
    // Adler-32 of the uncompressed bytes, which ends the zlib stream, high byte first. It has to
    // be taken after the sync words are masked out, or a decoder would reject the image.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (unsigned char byte : pixels) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(deflated, (b << 16) | a);

    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", deflated);
    chunk(png, "IEND", {});
    return png;
}

// Any version other than 3 is rendered as 2.4. The frames are set up the 2.4 way, with TDRC for
// the year, and TagLib converts that one when it renders 2.3.
Bytes album_tag(int version)
{
    const AlbumTexts texts;
    TagLib::ID3v2::Tag tag;
    add_text(tag, "TIT2", "The Whole Concert");
    add_text(tag, "TPE1", "Whole-input Artist");
    add_text(tag, "TRCK", "7/9");
    add_text(tag, "TALB", texts.album);
    add_text(tag, "TPE2", texts.album_artist);
    add_text(tag, "TDRC", texts.year);
    add_text(tag, "TCON", texts.genre);
    add_text(tag, "TCOM", texts.composer);
    add_text(tag, "TPOS", texts.disc);
    add_text(tag, "TCOP", texts.copyright);
    add_text(tag, "TPUB", texts.publisher);
    // Milliseconds: 3723 seconds, or 1:02:03.
    add_text(tag, "TLEN", "3723000");
    add_text(tag, "TSRC", "USXXX0300001");

    auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
    picture->setMimeType("image/png");
    picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    picture->setDescription("cover");
    const Bytes bytes = album_picture();
    picture->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<unsigned int>(bytes.size())));
    tag.addFrame(picture);

    auto* comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    comment->setLanguage("eng");
    comment->setText(utf8(texts.comment));
    tag.addFrame(comment);
    auto* gapless = new TagLib::ID3v2::CommentsFrame(TagLib::String::Latin1);
    gapless->setLanguage("eng");
    gapless->setDescription("iTunSMPB");
    gapless->setText(" 00000000 00000210 000003C0 0000000000A1B2C3");
    tag.addFrame(gapless);

    auto* lyrics = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
    lyrics->setLanguage("eng");
    lyrics->setText("la la la");
    tag.addFrame(lyrics);
    auto* gain = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::Latin1);
    gain->setDescription("REPLAYGAIN_TRACK_GAIN");
    gain->setText("-6.20 dB");
    tag.addFrame(gain);
    auto* private_frame = new TagLib::ID3v2::PrivateFrame;
    private_frame->setOwner("com.example.player");
    private_frame->setData(TagLib::ByteVector("opaque", 6));
    tag.addFrame(private_frame);

    const TagLib::ByteVector rendered = tag.render(version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);
    return Bytes(rendered.begin(), rendered.end());
}

// Album, album artist and year are literals that differ from AlbumTexts; the composer is the one
// text taken from there. A test of this tag has to expect those values.
Bytes album_tag_v22()
{
    const AlbumTexts texts;
    Bytes frames;
    append_sized(frames, "TT2", latin1_text("The Whole Concert"));
    append_sized(frames, "TAL", latin1_text("Old Album"));
    append_sized(frames, "TP2", latin1_text("Old Band"));
    append_sized(frames, "TYE", latin1_text("1999"));
    append_sized(frames, "TCM", latin1_text(texts.composer));
    append_sized(frames, "TLE", latin1_text("3723000"));
    // A 2.2 picture body: Latin-1 marker, three-letter format in place of a MIME type, type 3 for
    // the front cover, the description "c" with its null, then the image.
    Bytes picture{0};
    picture.insert(picture.end(), {'P', 'N', 'G', 3, 'c', 0});
    const Bytes bytes = album_picture();
    picture.insert(picture.end(), bytes.begin(), bytes.end());
    append_sized(frames, "PIC", picture);

    Bytes tag{'I', 'D', '3', 2, 0, 0};
    // The header holds the size of the frames alone in four groups of seven bits, so 300 is
    // written 00 00 02 2C.
    const std::size_t size = frames.size();
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<unsigned char>((size >> shift) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

Bytes hand_made_tag(int version, const std::vector<HandFrame>& frames, bool footer)
{
    // Writes four bytes, high one first. A size of 300 becomes 00 00 02 2C when syncsafe and 00 00
    // 01 2C when not.
    const auto put_size = [](Bytes& out, std::size_t size, bool syncsafe) {
        const int step = syncsafe ? 7 : 8;
        const std::size_t mask = syncsafe ? 0x7F : 0xFF;
        for (int shift = 3 * step; shift >= 0; shift -= step)
            out.push_back(static_cast<unsigned char>((size >> shift) & mask));
    };
    Bytes body;
    for (const HandFrame& frame : frames) {
        body.insert(body.end(), frame.id.begin(), frame.id.end());
        put_size(body, frame.body.size(), version == 4);
        // Two flag bytes, none set.
        body.push_back(0);
        body.push_back(0);
        body.insert(body.end(), frame.body.begin(), frame.body.end());
    }
    // The bit that announces a footer; header and footer both carry it.
    const auto flags = static_cast<unsigned char>(footer ? 0x10 : 0);
    Bytes tag{'I', 'D', '3', static_cast<unsigned char>(version), 0, flags};
    // The tag size is syncsafe in 2.3 as well, unlike the frame sizes, and counts neither the
    // header nor the footer.
    put_size(tag, body.size(), true);
    tag.insert(tag.end(), body.begin(), body.end());
    if (footer) {
        tag.insert(tag.end(), {'3', 'D', 'I', static_cast<unsigned char>(version), 0, flags});
        put_size(tag, body.size(), true);
    }
    return tag;
}

HandFrame private_frame(const Bytes& data)
{
    HandFrame frame{"PRIV", {}};
    const std::string owner = "com.example.player";
    frame.body.assign(owner.begin(), owner.end());
    // The null ends the owner; what follows is the data, free to hold any bytes.
    frame.body.push_back(0);
    frame.body.insert(frame.body.end(), data.begin(), data.end());
    return frame;
}

HandFrame header_lookalike_title()
{
    // Encoding 1 is UTF-16 with a byte order mark; FF FE makes it little-endian, so each ASCII
    // letter below is followed by a zero byte. With the two-byte terminator the body has 5 + 20 +
    // 2 = 27 bytes.
    HandFrame frame{"TIT2", {1, 0xFF, 0xFE, 0x00, 0xD8}};
    for (const char c : std::string("Fixture te")) {
        frame.body.push_back(static_cast<unsigned char>(c));
        frame.body.push_back(0);
    }
    frame.body.insert(frame.body.end(), {0, 0});
    return frame;
}
