#include "support/id3v2_fixture.h"

#include <attachedpictureframe.h>
#include <commentsframe.h>
#include <id3v2tag.h>
#include <privateframe.h>
#include <textidentificationframe.h>
#include <unsynchronizedlyricsframe.h>

#include <cstdint>

namespace {

TagLib::String utf8(const std::string& text)
{
    return TagLib::String(text, TagLib::String::UTF8);
}

void add_text(TagLib::ID3v2::Tag& tag, const char* id, const std::string& text)
{
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), TagLib::String::UTF8);
    frame->setText(utf8(text));
    tag.addFrame(frame);
}

void append_sized(Bytes& out, const std::string& id, const Bytes& body)
{
    out.insert(out.end(), id.begin(), id.end());
    out.push_back(static_cast<unsigned char>((body.size() >> 16) & 0xFF));
    out.push_back(static_cast<unsigned char>((body.size() >> 8) & 0xFF));
    out.push_back(static_cast<unsigned char>(body.size() & 0xFF));
    out.insert(out.end(), body.begin(), body.end());
}

Bytes latin1_text(const std::string& text)
{
    Bytes body{0};
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

}  // namespace

Bytes album_picture()
{
    Bytes picture;
    std::uint32_t state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        picture.push_back(static_cast<unsigned char>(state >> 24));
        if (i % 97 == 0) {
            picture.push_back(0xFF);
            picture.push_back(i % 2 == 0 ? 0x00 : 0xD8);
        }
    }
    // No MPEG sync word: the analysis of an input must not take the picture for audio.
    for (std::size_t i = 0; i + 1 < picture.size(); ++i)
        if (picture[i] == 0xFF && picture[i + 1] >= 0xE0)
            picture[i + 1] &= 0x7F;
    return picture;
}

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
    add_text(tag, "TLEN", "3723000");
    add_text(tag, "TSRC", "USXXX0300001");

    auto* picture = new TagLib::ID3v2::AttachedPictureFrame;
    picture->setMimeType("image/jpeg");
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
    Bytes picture{0};
    picture.insert(picture.end(), {'J', 'P', 'G', 3, 'c', 0});
    const Bytes bytes = album_picture();
    picture.insert(picture.end(), bytes.begin(), bytes.end());
    append_sized(frames, "PIC", picture);

    Bytes tag{'I', 'D', '3', 2, 0, 0};
    const std::size_t size = frames.size();
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<unsigned char>((size >> shift) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}
