#include "tags/id3v2_chapters.h"

#include <chapterframe.h>
#include <id3v2frame.h>
#include <id3v2tag.h>
#include <tableofcontentsframe.h>
#include <tbytevector.h>
#include <textidentificationframe.h>

#include <algorithm>
#include <map>
#include <set>

#include "tags/input_tag.h"

namespace {

// An element ID of one character and its terminator, then start, end and the two byte offsets.
constexpr unsigned int smallest_chapter_frame = 2 + 4 * 4;

std::string bytes_of(const TagLib::ByteVector& bytes)
{
    return std::string(bytes.data(), bytes.size());
}

// The text of the first frame of that ID in the list, UTF-8; empty when there is none.
std::string first_text(const TagLib::ID3v2::FrameList& frames)
{
    for (const TagLib::ID3v2::Frame* frame : frames)
        if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame))
            return text->toString().to8Bit(true);
    return {};
}

const TagLib::ID3v2::TableOfContentsFrame* top_level_contents(const TagLib::ID3v2::Tag& tag)
{
    for (const TagLib::ID3v2::Frame* frame : tag.frameList("CTOC")) {
        const auto* contents = dynamic_cast<const TagLib::ID3v2::TableOfContentsFrame*>(frame);
        if (contents != nullptr && contents->isTopLevel())
            return contents;
    }
    return nullptr;
}

TagChapter chapter_of(const TagLib::ID3v2::ChapterFrame& frame)
{
    TagChapter chapter;
    chapter.element_id = bytes_of(frame.elementID());
    chapter.start_milliseconds = frame.startTime();
    chapter.title = first_text(frame.embeddedFrameList("TIT2"));
    return chapter;
}

}  // namespace

TagChapters read_tag_chapters(std::span<const unsigned char> tag_bytes)
{
    TagChapters result;
    const InputTag input(tag_bytes);
    const TagLib::ID3v2::Tag* tag = input.tag();
    if (tag == nullptr)
        return result;
    result.tag_found = true;
    result.artist = first_text(tag->frameList("TPE1"));
    result.album = first_text(tag->frameList("TALB"));

    // Every CHAP frame by its element ID, the first of an ID winning. Looked up by ID, so that a
    // tag of many thousand frames is read in its own time.
    std::vector<TagChapter> every;
    std::map<std::string, std::size_t> by_id;
    for (const TagLib::ID3v2::Frame* frame : tag->frameList("CHAP")) {
        const auto* chapter = dynamic_cast<const TagLib::ID3v2::ChapterFrame*>(frame);
        // The library leaves a frame shorter than an element ID of one character and the four
        // times unread, as a chapter of no ID at 0 ms: it is a damaged frame, no chapter.
        if (chapter == nullptr || chapter->size() < smallest_chapter_frame)
            continue;
        if (by_id.emplace(bytes_of(chapter->elementID()), every.size()).second)
            every.push_back(chapter_of(*chapter));
    }

    result.chapter_frames = every.size();
    if (const TagLib::ID3v2::TableOfContentsFrame* contents = top_level_contents(*tag)) {
        result.chosen_by_contents = true;
        std::set<std::string> taken;
        for (const TagLib::ByteVector& child : contents->childElements()) {
            const auto found = by_id.find(bytes_of(child));
            if (found != by_id.end() && taken.insert(found->first).second)
                result.chapters.push_back(every[found->second]);
        }
    } else {
        result.chapters = std::move(every);
    }
    std::stable_sort(result.chapters.begin(), result.chapters.end(), [](const TagChapter& a, const TagChapter& b) {
        return a.start_milliseconds < b.start_milliseconds;
    });
    return result;
}
