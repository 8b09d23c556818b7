// The chapters of an input's own ID3v2 tag as mutagen writes them: which CHAP frames count (the
// ones the top-level CTOC names, else all), in the order of their starts whatever order the file
// stores them in, with their titles whole; and the pieces' tags that take a chapter's own frames.
#include <gtest/gtest.h>

#include <attachedpictureframe.h>
#include <id3v2framefactory.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tbytevectorstream.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/chapters_fixture.h"
#include "support/files.h"
#include "support/judges.h"
#include "tags/id3v2_chapters.h"
#include "tags/id3v2_tag.h"

namespace {

// The leading tag of a file as the analysis keeps it: its header and the bytes it declares.
std::span<const unsigned char> leading_tag(const std::string& file)
{
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size * 128 + static_cast<unsigned char>(file[static_cast<std::size_t>(i)]);
    return {reinterpret_cast<const unsigned char*>(file.data()), std::min(file.size(), 10 + size)};
}

struct ReadCase {
    const char* name;
    int version;
    std::optional<std::vector<std::string>> toc;
    std::vector<std::string> expected_ids;  // in start order
};

// Four chapters; their IDs sort against their times, so mutagen stores them out of time order.
const std::vector<ChapterToWrite> four_chapters = {
    {"z", 0, 1000, "Intro: \"Welcome\"", ""},
    {"b", 2500, 3000, "Part 2 — Ünïcode/Ω", ""},
    {"y", 1000, 2500, "Part 1: a:b", ""},
    {"a", 3000, 5000, "", ""},
};

const ReadCase read_cases[] = {
    {"CtocNamesChaptersOutOfOrder", 3, std::vector<std::string>{"a", "y", "z", "b"}, {"z", "y", "b", "a"}},
    {"CtocLeavesOneOut", 3, std::vector<std::string>{"b", "z", "a"}, {"z", "b", "a"}},
    {"CtocNamesOneTwiceAndOneMissing", 4, std::vector<std::string>{"y", "y", "nothing", "z"}, {"z", "y"}},
    {"NoCtocTakesEveryChapter", 3, std::nullopt, {"z", "y", "b", "a"}},
    {"NoCtocVersion24", 4, std::nullopt, {"z", "y", "b", "a"}},
    {"CtocNamingNoChapterGivesNone", 3, std::vector<std::string>{"nothing"}, {}},
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadChapters : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadChapters, InStartOrderWithTheirTitlesWhole)
{
    if (!mutagen_available())
        return;
    const ReadCase& c = GetParam();
    ChapteredTag tag;
    tag.version = c.version;
    tag.artist = "Pod Ünïcode: The Show";
    tag.album = "Episode 7: \"Names\"";
    tag.chapters = four_chapters;
    tag.toc = c.toc;
    const std::string file = with_chapters(read_file(fixture("cbr128_plain.mp3")), tag);
    ASSERT_FALSE(file.empty());
    // The file itself does not store them in the order of their starts.
    const std::vector<std::string> stored = chapter_storage_order(file);
    ASSERT_EQ(stored.size(), 4u);
    ASSERT_NE(stored, (std::vector<std::string>{"z", "y", "b", "a"}));

    const TagChapters read = read_tag_chapters(leading_tag(file));
    EXPECT_TRUE(read.tag_found);
    EXPECT_EQ(read.artist, tag.artist);
    EXPECT_EQ(read.album, tag.album);
    std::vector<std::string> ids;
    for (const TagChapter& chapter : read.chapters) {
        ids.push_back(chapter.element_id);
        for (const ChapterToWrite& wanted : four_chapters) {
            if (wanted.element_id == chapter.element_id) {
                EXPECT_EQ(chapter.start_milliseconds, wanted.start_ms) << wanted.element_id;
                EXPECT_EQ(chapter.title, wanted.title) << wanted.element_id;
            }
        }
    }
    EXPECT_EQ(ids, c.expected_ids);
    // Every CHAP frame is counted, whether the CTOC frame names it or not.
    EXPECT_EQ(read.chapter_frames, 4u);
    EXPECT_EQ(read.chosen_by_contents, c.toc.has_value());
}

INSTANTIATE_TEST_SUITE_P(Tags, ReadChapters, testing::ValuesIn(read_cases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ReadChapters, BytesWithoutATagOrWithoutChaptersGiveNone)
{
    const std::string audio = read_file(fixture("cbr128_plain.mp3"));
    const TagChapters none = read_tag_chapters({reinterpret_cast<const unsigned char*>(audio.data()), audio.size()});
    EXPECT_FALSE(none.tag_found);
    EXPECT_TRUE(none.chapters.empty());
    EXPECT_FALSE(read_tag_chapters({}).tag_found);

    if (!mutagen_available())
        return;
    ChapteredTag tag;
    tag.album = "No chapters";
    const std::string file = with_chapters(audio, tag);
    const TagChapters read = read_tag_chapters(leading_tag(file));
    EXPECT_TRUE(read.tag_found);
    EXPECT_EQ(read.album, "No chapters");
    EXPECT_TRUE(read.chapters.empty());
    // A tag cut short keeps what it holds whole and never reads past the bytes.
    ChapteredTag chaptered;
    chaptered.chapters = four_chapters;
    const std::string chaptered_file = with_chapters(audio, chaptered);
    const std::span<const unsigned char> whole = leading_tag(chaptered_file);
    ASSERT_EQ(read_tag_chapters(whole).chapters.size(), 4u);
    for (std::size_t cut = 0; cut < whole.size(); cut += 7)
        (void)read_tag_chapters(whole.first(cut));
}

// The pictures a rendered piece tag holds, by their description.
std::vector<std::string> picture_descriptions(const std::vector<unsigned char>& rendered)
{
    TagLib::ByteVectorStream stream(TagLib::ByteVector(reinterpret_cast<const char*>(rendered.data()),
                                                       static_cast<unsigned int>(rendered.size())));
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    std::vector<std::string> descriptions;
    if (!file.hasID3v2Tag())
        return descriptions;
    for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList("APIC"))
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
            descriptions.push_back(picture->description().to8Bit(true));
    return descriptions;
}

TEST(ChapterPieceTags, AChaptersOwnPictureGoesOverTheAlbums)
{
    if (!mutagen_available())
        return;
    ChapteredTag tag;
    tag.album = "Album";
    tag.album_picture = chapter_picture(1);
    tag.chapters = {{"one", 0, 1000, "One", chapter_picture(2)}, {"two", 1000, 2000, "Two", ""}};
    const std::string file = with_chapters(read_file(fixture("cbr128_plain.mp3")), tag);
    PieceTagWriter writer(leading_tag(file));
    PieceTagFields fields;
    fields.title = "One";
    fields.chapter_id = "one";
    EXPECT_EQ(picture_descriptions(writer.render(fields)), std::vector<std::string>{"chapter"});
    fields.chapter_id = "two";  // no picture of its own
    EXPECT_EQ(picture_descriptions(writer.render(fields)), std::vector<std::string>{"cover"});
    fields.chapter_id = "";
    EXPECT_EQ(picture_descriptions(writer.render(fields)), std::vector<std::string>{"cover"});
    // Rendered again, the chapter's frames are still the writer's.
    fields.chapter_id = "one";
    EXPECT_EQ(picture_descriptions(writer.render(fields)), std::vector<std::string>{"chapter"});
}

// An ID3v2.3 frame: its ID, a 32-bit size, no flags.
std::string v23_frame(const std::string& id, const std::string& body)
{
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string frame = id;
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += static_cast<char>((size >> shift) & 0xFF);
    return frame + std::string(2, '\0') + body;
}

// The subtitle (TIT3) a rendered piece tag holds; empty: none.
std::string subtitle_of(const std::vector<unsigned char>& rendered)
{
    TagLib::ByteVectorStream stream(TagLib::ByteVector(reinterpret_cast<const char*>(rendered.data()),
                                                       static_cast<unsigned int>(rendered.size())));
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.hasID3v2Tag() || file.ID3v2Tag()->frameList("TIT3").isEmpty())
        return {};
    return file.ID3v2Tag()->frameList("TIT3").front()->toString().to8Bit(true);
}

// A tag of tens of thousands of CHAP frames (a hostile one may hold millions): each piece still
// finds its own chapter's frames, and an ID given twice keeps its first frame's.
TEST(ChapterPieceTags, ATagOfManyChaptersGivesEachPieceItsOwnFrames)
{
    constexpr int count = 50000;
    std::string body;
    const auto chapter = [](const std::string& id, const std::string& subtitle) {
        return v23_frame("CHAP", id + std::string(1, '\0') + std::string(8, '\0') + std::string(8, '\xFF') +
                                     v23_frame("TIT3", std::string(1, '\0') + subtitle));
    };
    for (int k = 0; k < count; ++k)
        body += chapter("c" + std::to_string(k), "sub " + std::to_string(k));
    body += chapter("c0", "again");
    std::string tag = "ID3" + std::string{3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char>((body.size() >> shift) & 0x7F);
    tag += body;

    PieceTagWriter writer({reinterpret_cast<const unsigned char*>(tag.data()), tag.size()});
    PieceTagFields fields;
    fields.title = "Last";
    fields.chapter_id = "c" + std::to_string(count - 1);
    EXPECT_EQ(subtitle_of(writer.render(fields)), "sub " + std::to_string(count - 1));
    fields.chapter_id = "c0";
    EXPECT_EQ(subtitle_of(writer.render(fields)), "sub 0");
    fields.chapter_id = "c" + std::to_string(count);  // no such chapter
    EXPECT_EQ(subtitle_of(writer.render(fields)), "");
}

// CHAP frames too short for their own fields (an empty element ID and the times, a body cut
// short, an element ID without its terminator) are damaged: none becomes a chapter at 0 ms.
TEST(ReadChaptersOfRawTags, FramesTooShortForTheirFieldsAreNoChapters)
{
    const std::string times = std::string(3, '\0') + '\x01' + std::string(12, '\0');  // starts at 1 ms
    std::string body = v23_frame("CHAP", "good" + std::string(1, '\0') + times +
                                            v23_frame("TIT2", std::string(1, '\0') + "Good"));
    body += v23_frame("CHAP", std::string(1, '\0') + times);
    body += v23_frame("CHAP", "cut" + std::string(1, '\0') + times.substr(0, 10));
    body += v23_frame("CHAP", "c1c1c1c1");
    std::string tag = "ID3" + std::string{3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7)
        tag += static_cast<char>((body.size() >> shift) & 0x7F);
    tag += body;
    const TagChapters read = read_tag_chapters({reinterpret_cast<const unsigned char*>(tag.data()), tag.size()});
    ASSERT_EQ(read.chapters.size(), 1u);
    EXPECT_EQ(read.chapters[0].element_id, "good");
    EXPECT_EQ(read.chapters[0].start_milliseconds, 1u);
    EXPECT_EQ(read.chapters[0].title, "Good");
    EXPECT_EQ(read.chapter_frames, 1u);
}

}  // namespace
