#include "tags/id3v2_tag.h"

#include <attachedpictureframe.h>
#include <commentsframe.h>
#include <id3v1genres.h>
#include <id3v2frame.h>
#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tbytevector.h>
#include <tbytevectorstream.h>
#include <tdebuglistener.h>
#include <textidentificationframe.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The frames that describe the whole recording, by the names the library gives them whatever the
// input's version (2.2 names and 2.3 dates come out as these).
constexpr std::array<std::string_view, 11> carried_ids = {"APIC", "TPE2", "TALB", "TDRC", "TYER", "TCON",
                                                         "TCOM", "TPOS", "TCOP", "TPUB", "COMM"};

// The library reports what it could not parse through a debug channel; the reader's job is to
// carry what is sound, and it has nothing to tell the user about the rest.
class SilentListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void silence_library_messages()
{
    static SilentListener listener;
    static const bool set = [] {
        TagLib::setDebugListener(&listener);
        return true;
    }();
    (void)set;
}

std::string id_of(const TagLib::ID3v2::Frame* frame)
{
    const TagLib::ByteVector id = frame->frameID();
    return std::string(id.data(), id.size());
}

bool is_carried_id(const std::string& id)
{
    return std::find(carried_ids.begin(), carried_ids.end(), id) != carried_ids.end();
}

// Only frames the library understood are carried: one it keeps as raw bytes (an encrypted or
// otherwise unreadable frame) would be written back without the flags that make sense of them.
// Comments whose description starts with "iTun" hold the encoder's gapless and loudness data of
// the whole input (iTunSMPB, iTunNORM): a player would apply them to the piece.
bool carries_over(TagLib::ID3v2::Frame* frame)
{
    const std::string id = id_of(frame);
    if (!is_carried_id(id))
        return false;
    if (id == "APIC")
        return dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame) != nullptr;
    if (id == "COMM") {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        return comment != nullptr && !comment->description().startsWith("iTun");
    }
    return dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame) != nullptr;
}

bool looks_like_id3v2(std::span<const unsigned char> bytes)
{
    if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0)
        return false;
    const unsigned char version = bytes[3];
    if (version < 2 || version > 4 || bytes[4] == 0xFF)
        return false;
    return std::all_of(bytes.begin() + 6, bytes.begin() + 10, [](unsigned char b) { return b < 0x80; });
}

// The library reads a version 2.3 extended header's size as version 2.4 counts it (itself
// included), four bytes short, and then finds no frames. Such a header carries nothing a piece
// needs (a CRC of the whole tag, its padding size), so it is taken out first. Returns the tag as
// the library is to read it: the same bytes, or without the extended header.
TagLib::ByteVector without_v23_extended_header(std::span<const unsigned char> tag)
{
    TagLib::ByteVector bytes(reinterpret_cast<const char*>(tag.data()), static_cast<unsigned int>(tag.size()));
    const auto flags = static_cast<unsigned char>(bytes[5]);
    // Under unsynchronisation the extended header's own bytes are changed too: left to the library.
    if (tag[3] != 3 || (flags & 0x40) == 0 || (flags & 0x80) != 0 || tag.size() < 14)
        return bytes;
    const std::uint32_t declared = (std::uint32_t{tag[10]} << 24) | (std::uint32_t{tag[11]} << 16) |
                                   (std::uint32_t{tag[12]} << 8) | std::uint32_t{tag[13]};
    const std::size_t removed = 4 + std::size_t{declared};
    if ((declared != 6 && declared != 10) || tag.size() < 10 + removed)
        return bytes;
    std::uint32_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size * 128 + tag[static_cast<std::size_t>(i)];
    if (size < removed)
        return bytes;
    size -= static_cast<std::uint32_t>(removed);
    TagLib::ByteVector header = bytes.mid(0, 10);
    header[5] = static_cast<char>(flags & ~0x40);
    for (int i = 9; i >= 6; --i, size >>= 7)
        header[i] = static_cast<char>(size & 0x7F);
    return header.append(bytes.mid(static_cast<unsigned int>(10 + removed)));
}

TagLib::String text_of(const std::string& bytes)
{
    return is_valid_utf8(bytes) ? TagLib::String(bytes, TagLib::String::UTF8)
                                : TagLib::String(bytes, TagLib::String::Latin1);
}

TagLib::String::Type encoding_of(const std::string& bytes)
{
    return is_valid_utf8(bytes) ? TagLib::String::UTF16 : TagLib::String::Latin1;
}

}  // namespace

struct PieceTagWriter::Carried {
    // Owned here; lent to each piece's tag while it renders.
    std::vector<TagLib::ID3v2::Frame*> frames;
    bool has(std::string_view id) const
    {
        return std::any_of(frames.begin(), frames.end(),
                           [id](const TagLib::ID3v2::Frame* frame) { return id_of(frame) == id; });
    }
    ~Carried()
    {
        for (TagLib::ID3v2::Frame* frame : frames)
            delete frame;
    }
};

PieceTagWriter::PieceTagWriter(std::span<const unsigned char> input_tag) : carried_(std::make_unique<Carried>())
{
    silence_library_messages();
    if (!looks_like_id3v2(input_tag))
        return;
    TagLib::ByteVectorStream stream(without_v23_extended_header(input_tag));
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid() || !file.hasID3v2Tag())
        return;
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    // The frames are picked first and taken out of the tag after: the tag's own list deletes
    // what it holds, and so would any copy of it that outlived a change.
    std::vector<TagLib::ID3v2::Frame*> picked;
    for (TagLib::ID3v2::Frame* frame : tag->frameList())
        if (carries_over(frame))
            picked.push_back(frame);
    for (TagLib::ID3v2::Frame* frame : picked) {
        tag->removeFrame(frame, false);
        carried_->frames.push_back(frame);
    }
}

PieceTagWriter::~PieceTagWriter() = default;

std::size_t PieceTagWriter::carried_frames() const
{
    return carried_->frames.size();
}

std::vector<unsigned char> PieceTagWriter::render(const PieceTagFields& fields)
{
    TagLib::ID3v2::Tag tag;
    // The carried frames go back to their owner before the tag deletes what it holds.
    struct Lend {
        TagLib::ID3v2::Tag& tag;
        std::vector<TagLib::ID3v2::Frame*> lent;
        ~Lend()
        {
            for (TagLib::ID3v2::Frame* frame : lent)
                tag.removeFrame(frame, false);
        }
    } lend{tag, {}};

    auto add_text = [&tag](const char* id, const std::string& text) {
        if (text.empty())
            return;
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id), encoding_of(text));
        frame->setText(text_of(text));
        tag.addFrame(frame);
    };

    add_text("TIT2", fields.title);
    add_text("TPE1", fields.artist);
    if (fields.track > 0) {
        char track[32];
        if (fields.track_total > 0)
            std::snprintf(track, sizeof track, "%d/%d", fields.track, fields.track_total);
        else
            std::snprintf(track, sizeof track, "%d", fields.track);
        add_text("TRCK", track);
    }

    // The piece's album, year and genre where the input has none, or where they were chosen.
    const bool album_chosen = fields.album_data_chosen && !fields.album.empty();
    const bool year_chosen = fields.album_data_chosen && !fields.year.empty();
    const bool genre_chosen = fields.album_data_chosen && fields.genre != 255;
    const bool input_year = carried_->has("TDRC") || carried_->has("TYER");
    if (album_chosen || !carried_->has("TALB"))
        add_text("TALB", fields.album);
    if (year_chosen || !input_year)
        add_text("TDRC", fields.year);
    if (fields.genre != 255 && (genre_chosen || !carried_->has("TCON"))) {
        // A number the genre list does not name is written the way version 2.3 refers to one.
        const TagLib::String name = TagLib::ID3v1::genre(fields.genre);
        char number[8];
        std::snprintf(number, sizeof number, "(%d)", static_cast<int>(fields.genre));
        add_text("TCON", name.isEmpty() ? std::string(number) : name.to8Bit(true));
    }
    if (!fields.comment.empty() && !carried_->has("COMM")) {
        auto* comment = new TagLib::ID3v2::CommentsFrame(encoding_of(fields.comment));
        comment->setLanguage("eng");
        comment->setText(text_of(fields.comment));
        tag.addFrame(comment);
    }

    for (TagLib::ID3v2::Frame* frame : carried_->frames) {
        const std::string id = id_of(frame);
        if ((id == "TALB" && album_chosen) || ((id == "TDRC" || id == "TYER") && year_chosen) ||
            (id == "TCON" && genre_chosen))
            continue;
        tag.addFrame(frame);
        lend.lent.push_back(frame);
    }

    const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v3);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}
