#include "tags/id3v2_tag.h"

#include <attachedpictureframe.h>
#include <chapterframe.h>
#include <commentsframe.h>
#include <id3v1genres.h>
#include <id3v2frame.h>
#include <id3v2tag.h>
#include <tbytevector.h>
#include <textidentificationframe.h>
#include <urllinkframe.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tags/input_tag.h"

namespace {

// The frames that describe the whole recording, by the names the library gives them whatever the
// input's version (2.2 names and 2.3 dates come out as these).
constexpr std::array<std::string_view, 11> carried_ids = {"APIC", "TPE2", "TALB", "TDRC", "TYER", "TCON",
                                                         "TCOM", "TPOS", "TCOP", "TPUB", "COMM"};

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
bool understood(TagLib::ID3v2::Frame* frame, const std::string& id)
{
    if (id == "APIC")
        return dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame) != nullptr;
    if (id == "COMM") {
        auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
        return comment != nullptr && !comment->description().startsWith("iTun");
    }
    if (id.starts_with("W"))
        return dynamic_cast<TagLib::ID3v2::UrlLinkFrame*>(frame) != nullptr;
    return id.starts_with("T") && dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame) != nullptr;
}

bool carries_over(TagLib::ID3v2::Frame* frame)
{
    const std::string id = id_of(frame);
    return is_carried_id(id) && understood(frame, id);
}

// A chapter's own frames that its piece takes: its pictures, texts, links and comments. Its
// title is the piece's title already; a track number of its own would contradict the piece's.
bool carries_from_chapter(TagLib::ID3v2::Frame* frame)
{
    const std::string id = id_of(frame);
    return id != "TIT2" && id != "TRCK" && understood(frame, id);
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

using FrameOwners = std::vector<TagLib::ID3v2::Frame*>;
// Each chapter's own frames, by its element ID. Looked up by ID, so that a tag of many thousand
// CHAP frames is taken apart in its own time.
using ChapterFrames = std::map<std::string, FrameOwners>;

bool holds_id(const FrameOwners& frames, std::string_view id)
{
    return std::any_of(frames.begin(), frames.end(), [id](const TagLib::ID3v2::Frame* frame) { return id_of(frame) == id; });
}

const FrameOwners* frames_of_chapter(const ChapterFrames& chapters, const std::string& element_id)
{
    const auto found = chapters.find(element_id);
    return found != chapters.end() ? &found->second : nullptr;
}

// Takes the chapters' own frames out of the tag's chapter frames, for the pieces cut at them.
// A chapter named twice keeps the frames of its first frame, as its times are read.
void take_chapter_frames(TagLib::ID3v2::Tag& tag, ChapterFrames& chapters)
{
    for (TagLib::ID3v2::Frame* frame : tag.frameList("CHAP")) {
        auto* chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(frame);
        if (chapter == nullptr)
            continue;
        const TagLib::ByteVector element = chapter->elementID();
        std::string element_id(element.data(), element.size());
        if (chapters.contains(element_id))
            continue;
        FrameOwners own;
        for (TagLib::ID3v2::Frame* embedded : chapter->embeddedFrameList())
            if (carries_from_chapter(embedded))
                own.push_back(embedded);
        for (TagLib::ID3v2::Frame* embedded : own)
            chapter->removeEmbeddedFrame(embedded, false);
        chapters.emplace(std::move(element_id), std::move(own));
    }
}

}  // namespace

struct PieceTagWriter::Carried {
    // Owned here; lent to each piece's tag while it renders.
    FrameOwners frames;
    ChapterFrames chapters;
    bool has(std::string_view id) const { return holds_id(frames, id); }
    ~Carried()
    {
        for (TagLib::ID3v2::Frame* frame : frames)
            delete frame;
        for (auto& [id, own] : chapters)
            for (TagLib::ID3v2::Frame* frame : own)
                delete frame;
    }
};

PieceTagWriter::PieceTagWriter(std::span<const unsigned char> input_tag) : carried_(std::make_unique<Carried>())
{
    const InputTag input(input_tag);
    TagLib::ID3v2::Tag* tag = input.tag();
    if (tag == nullptr)
        return;
    take_chapter_frames(*tag, carried_->chapters);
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

    // A chapter's own frames go over the album's and the piece's of the same kind.
    static const FrameOwners none;
    const FrameOwners* found = fields.chapter_id.empty() ? nullptr : frames_of_chapter(carried_->chapters, fields.chapter_id);
    const FrameOwners& own = found != nullptr ? *found : none;

    auto add_text = [&tag, &own](const char* id, const std::string& text) {
        if (text.empty() || holds_id(own, id))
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
    if (!fields.comment.empty() && !carried_->has("COMM") && !holds_id(own, "COMM")) {
        auto* comment = new TagLib::ID3v2::CommentsFrame(encoding_of(fields.comment));
        comment->setLanguage("eng");
        comment->setText(text_of(fields.comment));
        tag.addFrame(comment);
    }

    for (TagLib::ID3v2::Frame* frame : carried_->frames) {
        const std::string id = id_of(frame);
        if ((id == "TALB" && album_chosen) || ((id == "TDRC" || id == "TYER") && year_chosen) ||
            (id == "TCON" && genre_chosen) || holds_id(own, id))
            continue;
        tag.addFrame(frame);
        lend.lent.push_back(frame);
    }
    for (TagLib::ID3v2::Frame* frame : own) {
        tag.addFrame(frame);
        lend.lent.push_back(frame);
    }

    const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v3);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}
