// The index reader over small files: where the marker search finds "WRAP" and where it does not,
// the AlbumWrap size fields, and the offsets and names it hands to the extractor.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/files.h"
#include "driver/wrap_lines.h"
#include "support/wrapped_album.h"
#include "wrap/wrap_index.h"

namespace {

// A temporary file holding the bytes, positioned at its start.
FileOwner file_with(const std::string& bytes)
{
    FileOwner file(std::tmpfile());
    // Writing leaves the position at the end of the file, and C requires a positioning call before
    // an update stream goes from writing to reading, so the rewind does both jobs.
    if (file && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size())
        std::rewind(file.get());
    else
        ADD_FAILURE() << "no temporary file";
    return file;
}

// The reader's steps as the wrap mode shows them, in the order they were told.
WrapProgress shown_in(std::string& shown)
{
    return [&shown](WrapStep step, const WrapIndex& index) { shown += wrap_progress_text(step, index); };
}

// Opens the index quietly; returns the result and keeps what its steps show. The reader itself
// writes nothing to standard error.
int open_index(const FileOwner& file, WrapIndex& index, std::string& shown)
{
    testing::internal::CaptureStderr();
    const int result = wrap_open(file.get(), true, index, shown_in(shown), {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return result;
}

// The text overwrites zero bytes, so the result keeps its size as long as the text fits. An offset
// past the size makes replace throw.
std::string at(std::size_t offset, const std::string& text, std::size_t size = 20000)
{
    std::string bytes(size, '\0');
    bytes.replace(offset, text.size(), text);
    return bytes;
}

// "WRAP", versions "1" and "0", index version 0, one member.
const std::string marker_and_header = std::string("WRAP10\0\1", 8);

TEST(WrapIndex, MarkerSearch)
{
    const std::string tag_of_100 = std::string("ID3\3\0\0\0\0\0\x64", 10);
    struct Case {
        const char* what;
        std::string bytes;
        std::int64_t marker;  // -1: not wrapped
    };
    const Case cases[] = {
        {"at the start", at(0, marker_and_header), 0},
        {"after one byte", at(0, "x" + marker_and_header), 1},
        {"W W R A P: the second W is taken as the byte after the first", at(0, "W" + marker_and_header), -1},
        {"the last place of the window", at(16383, marker_and_header), 16383},
        {"just past the window", at(16384, marker_and_header), -1},
        {"from the ID3v2 size, not after the header", tag_of_100 + at(90, marker_and_header), 100},
        {"before the ID3v2 size", tag_of_100 + at(89, marker_and_header), -1},
        {"the file ends inside the window", at(0, "no marker here", 1000), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrapIndex index;
        std::string shown;
        const int result = open_index(file_with(c.bytes), index, shown);
        if (c.marker < 0) {
            EXPECT_EQ(result, wrap_not_wrapped);
            EXPECT_EQ(shown, "");
        } else {
            EXPECT_EQ(result, wrap_opened);
            EXPECT_EQ(index.format, WrapFormat::catenix);
            EXPECT_EQ(index.marker, c.marker);
            EXPECT_EQ(shown, "Detected file created with: Catenix v. 1.0\nTotal files: 1\n");
        }
    }
}

TEST(WrapIndex, AlbumWrapSignatureNeedsTheWholeSearchWindow)
{
    std::vector<AlbumMember> members = {{"a.mp3", std::string(20000, 'a')}};
    const std::string album = make_albumwrap(members);
    for (const auto& [bytes, wrapped] : {std::pair{album, true}, std::pair{album.substr(0, 17000), false}}) {
        WrapIndex index;
        std::string shown;
        EXPECT_EQ(open_index(file_with(bytes), index, shown), wrapped ? wrap_opened : wrap_not_wrapped);
    }
}

TEST(WrapIndex, AlbumWrapSizesAreTenThousandsOfBytes)
{
    std::vector<AlbumMember> members = {{"one.mp3", ""}, {"two.mp3", ""}, {"three.mp3", ""}, {"last.mp3", ""}};
    members[3].bytes = std::string(20000, 'z');
    AlbumWrapLayout layout;
    layout.entries = {{"45.6789", "1.2345"}, {"45.6", ""}, {"45", ""}};
    const std::string album = make_albumwrap(members, layout);
    WrapIndex index;
    std::string shown;
    const FileOwner file = file_with(album);
    ASSERT_EQ(open_index(file, index, shown), wrap_opened);
    EXPECT_EQ(shown, "Detected file created with: AlbumWrap\nTotal files: 4\n");
    struct Expected {
        const char* name;
        std::int64_t start;
        std::int64_t end;
    };
    const std::int64_t length = static_cast<std::int64_t>(album.size());
    const Expected expected[] = {{"one.mp3", 12345, 12345 + 456789},
                                 {"two.mp3", 12345 + 456789, 12345 + 456789 + 456000},
                                 {"three.mp3", 12345 + 456789 + 456000, 12345 + 456789 + 456000 + 450000},
                                 {"last.mp3", 12345 + 456789 + 456000 + 450000, length}};
    for (const Expected& e : expected) {
        WrapMember member;
        ASSERT_EQ(wrap_next_member(index, member), wrap_member_read);
        EXPECT_STREQ(member.name.data(), e.name);
        EXPECT_EQ(member.start, e.start) << e.name;
        EXPECT_EQ(member.end, e.end) << e.name;
    }
}

TEST(WrapIndex, CatenixOffsetsCountFromTheMarkerAndNamesUseSlashes)
{
    const std::vector<AlbumMember> members = {{"dir\\song.mp3", std::string(1000, 's')}, {"b", std::string(10, 'b')}};
    const std::string album = make_catenix(members);
    const std::int64_t marker = static_cast<std::int64_t>(catenix_marker_offset());
    WrapIndex index;
    std::string shown;
    const FileOwner file = file_with(album);
    ASSERT_EQ(open_index(file, index, shown), wrap_opened);
    EXPECT_EQ(index.marker, marker);
    WrapMember first;
    WrapMember second;
    ASSERT_EQ(wrap_next_member(index, first), wrap_member_read);
    ASSERT_EQ(wrap_next_member(index, second), wrap_member_read);
    EXPECT_STREQ(first.name.data(), "dir/song.mp3");
    EXPECT_EQ(album.substr(static_cast<std::size_t>(first.start), 1000), members[0].bytes);
    EXPECT_EQ(second.start, first.end);
    EXPECT_EQ(second.end - second.start, 10);
    // The ID3v1 tag of the whole album follows the last member.
    EXPECT_EQ(album.substr(static_cast<std::size_t>(second.end), 3), "TAG");
}

TEST(WrapIndex, IndexesThatCannotBeReadThroughAreResults)
{
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    };
    const Case cases[] = {
        {"index version 2", at(0, std::string("WRAP10\2\1", 8)), wrap_newer_index},
        {"member count 0", at(0, std::string("WRAP10\0\0", 8)), wrap_no_members},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrapIndex index;
        std::string shown;
        EXPECT_EQ(open_index(file_with(c.bytes), index, shown), c.result);
        // The detection line only: the failure is the caller's to word.
        EXPECT_EQ(shown, "Detected file created with: Catenix v. 1.0\n");
    }
}

// A Catenix file whose stored CRC is wrong asks the caller's question once, after "BAD"; its
// answer decides. Quiet, the CRC is not checked and nothing is asked.
TEST(WrapIndex, TheBadCrcQuestionIsTheCallers)
{
    const std::vector<AlbumMember> members = {{"a.mp3", std::string(3000, 'a')}, {"b.mp3", std::string(10, 'b')}};
    CatenixLayout bad;
    bad.crc = 0x12345678;
    const std::string good_album = make_catenix(members);
    const std::string bad_album = make_catenix(members, bad);
    const std::string detected = "Detected file created with: Catenix v. 2.1\n";
    const std::string checking = "Check for file integrity: calculating CRC please wait... ";
    struct Case {
        const char* what;
        const std::string* album;
        bool quiet;
        bool answer;
        int result;
        int asked;
        std::string shown;
    };
    const Case cases[] = {
        {"a bad CRC, go on", &bad_album, false, true, wrap_opened, 1,
         detected + checking + "BAD\nTotal files: 2\n"},
        {"a bad CRC, stop", &bad_album, false, false, wrap_crc_refused, 1, detected + checking + "BAD\n"},
        {"a good CRC", &good_album, false, false, wrap_opened, 0, detected + checking + "OK\nTotal files: 2\n"},
        {"quiet", &bad_album, true, false, wrap_opened, 0, detected + "Total files: 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileOwner file = file_with(*c.album);
        WrapIndex index;
        int asked = 0;
        std::string shown;
        testing::internal::CaptureStderr();
        const int result = wrap_open(file.get(), c.quiet, index, shown_in(shown), [&] {
            // The verdict is shown before the question is asked.
            EXPECT_EQ(shown, detected + checking + "BAD\n");
            ++asked;
            return c.answer;
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(asked, c.asked);
        if (result != wrap_opened)
            continue;
        // Going on, the members are read from where the index goes on.
        WrapMember member;
        ASSERT_EQ(wrap_next_member(index, member), wrap_member_read);
        EXPECT_STREQ(member.name.data(), "a.mp3");
        EXPECT_EQ(c.album->substr(static_cast<std::size_t>(member.start), 3000), members[0].bytes);
    }
    // No question given: a bad CRC does not go on.
    const FileOwner file = file_with(bad_album);
    WrapIndex index;
    EXPECT_EQ(wrap_open(file.get(), false, index, {}, {}), wrap_crc_refused);
}

TEST(WrapIndex, ADamagedEntryIsAResult)
{
    // One member whose name runs to the end of the file without its zero byte.
    const std::string album = at(0, std::string("WRAP10\0\1", 8) + std::string("\0\0\0\x10", 4) + "name", 12 + 4);
    const FileOwner file = file_with(album);
    WrapIndex index;
    std::string shown;
    ASSERT_EQ(open_index(file, index, shown), wrap_opened);
    WrapMember member;
    testing::internal::CaptureStderr();
    EXPECT_EQ(wrap_next_member(index, member), wrap_entry_damaged);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
