// The CDDB file reader over entries as freedb serves them (tests/fixtures/cd/*.cddb) and over the
// hostile ones: thousands of offsets, 100 KB lines, binary garbage, fields cut short.
#include "cddb/cddb_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cddb/description_test_support.h"
#include "common/exit.h"
#include "common/split_state.h"
#include "support/synthetic_stream.h"

namespace {

struct CddbFixture {
    const char* file;
    int result;
    std::string artist;
    std::string album;
    std::string year;
    int genre;
    std::vector<std::string> titles;
    std::vector<std::int64_t> frames;  // each track's start in CD frames from the first's
};

const std::vector<CddbFixture>& cddb_fixtures()
{
    static const std::vector<CddbFixture> fixtures = {
        {"good.001.freedb_entry.cddb", 3, "The Test Tones", "Sine Waves: Live", "2004", 52,
         {"Intro: A Tone", "Caf\xc3\xa9 \"Quoted\"", "A title so long that the database wrote it over two lines"},
         {0, 150, 347}},
        {"good.002.data_track_last_crlf.cddb", 2, "Pink Elephants", "Blue Album", "2003", 255, {"One", "Two"},
         {0, 20902}},
        // The audio tracks of a rip start where the data track would have: the first at 0.
        {"good.003.data_track_first.cddb", 3, "Game Studio", "Soundtrack", "", 36,
         {"Title Theme", "Boss Theme", "Credits"}, {0, 15000, 30000}},
        {"good.004.data_track_middle.cddb", 3, "Odd Disc", "Middle", "", 255, {"First", "Third", "Fourth"},
         {0, 7500, 15000}},
        // The character behind a '/' is always taken for the separator's blank.
        {"good.005.disc_title_without_slash.cddb", 2, "Solo", "", "", 255, {"nplugged", "Plain"}, {0, 175}},
        {"bad.001.no_offset_header.cddb", -1, "", "", "", 255, {}, {}},
        {"bad.002.ends_in_offset_list.cddb", -1, "", "", "", 255, {}, {}},
        {"bad.003.fewer_titles_than_offsets.cddb", -1, "", "", "", 255, {}, {}},
        {"bad.004.title_without_equals.cddb", -1, "", "", "", 255, {}, {}},
        {"bad.005.empty_offset_list.cddb", 0, "", "", "", 255, {}, {}},
        {"bad.006.every_track_data.cddb", 0, "", "", "", 255, {}, {}},
    };
    return fixtures;
}

class CddbFiles : public testing::TestWithParam<CddbFixture> {};

TEST_P(CddbFiles, ReadAsTheDatabaseMeantThem)
{
    const CddbFixture& entry = GetParam();
    CdDescription cd;
    ASSERT_EQ(read_cddb_file(cd_fixture(entry.file).c_str(), cd), entry.result);
    if (entry.result <= 0)
        return;
    EXPECT_EQ(cd.artist, entry.artist);
    EXPECT_EQ(cd.album, entry.album);
    EXPECT_EQ(cd.year, entry.year);
    EXPECT_EQ(cd.genre, entry.genre);
    ASSERT_EQ(cd.tracks.size(), static_cast<std::size_t>(entry.result));
    for (std::size_t i = 0; i < entry.titles.size(); ++i) {
        EXPECT_EQ(cd.tracks[i].title, entry.titles[i]) << "track " << i + 1;
        EXPECT_EQ(cd.tracks[i].performer, "") << "track " << i + 1;
        EXPECT_EQ(cd.tracks[i].begin_cd_frames, entry.frames[i]) << "track " << i + 1;
        EXPECT_EQ(cd_frame(cd.tracks[i].begin), entry.frames[i]) << "track " << i + 1;
    }
}

// The generator names each case after its fixture file; without it a failure would show only the
// case's position in the table.
INSTANTIATE_TEST_SUITE_P(Fixtures, CddbFiles, testing::ValuesIn(cddb_fixtures()),
                         [](const auto& info) { return fixture_test_name(info.param.file); });

int read_cddb_text(const std::string& text, CdDescription& cd)
{
    return read_text(read_cddb_stream, text, cd);
}

// An entry with the given offsets, disc title and lines behind the disc title.
std::string entry_of(const std::vector<long>& offsets, const std::string& disc, const std::string& rest)
{
    // Offsets are CD frames, 75 to the second. The disc title goes in unchanged, so a case can
    // leave out the '/' or the text behind it, and rest has to bring its own line ends.
    std::ostringstream entry;
    entry << "# xmcd\n#\n# Track frame offsets:\n";
    for (long offset : offsets)
        entry << "#\t" << offset << "\n";
    entry << "#\n# Disc length: 600 seconds\nDISCID=01020304\nDTITLE=" << disc << "\n" << rest;
    return entry.str();
}

TEST(CddbReader, OffsetsBecomeSecondsFromTheFirstTrack)
{
    CdDescription cd;
    ASSERT_EQ(read_cddb_text(entry_of({150, 21052, 43000}, "A / B", "TTITLE0=a\nTTITLE1=b\nTTITLE2=c\n"), cd), 3);
    EXPECT_FLOAT_EQ(cd.tracks[0].begin, 0.0f);
    EXPECT_NEAR(cd.tracks[1].begin, 278.69f, 0.005);
    EXPECT_NEAR(cd.tracks[2].begin, 571.33f, 0.005);
    EXPECT_EQ(cd.tracks[2].begin_cd_frames, 42850);
    // No fixed lead-in: the first offset is the origin, whatever it is.
    ASSERT_EQ(read_cddb_text(entry_of({182, 357}, "A / B", "TTITLE0=a\nTTITLE1=b\n"), cd), 2);
    EXPECT_NEAR(cd.tracks[1].begin, 2.3333f, 1e-4);
    EXPECT_EQ(cd.tracks[1].begin_cd_frames, 175);
    // Where a float no longer holds every frame (past 2^24 frames, 62 hours), the count still does.
    ASSERT_EQ(read_cddb_text(entry_of({150, 16777367}, "A / B", "TTITLE0=a\nTTITLE1=b\n"), cd), 2);
    EXPECT_EQ(cd.tracks[1].begin_cd_frames, 16777217);
}

// A track that starts before the one in front of it is refused before anything is cut; equal
// starts (a track of no length) are not.
TEST(CddbReader, OffsetsThatGoBackwardsAreRefused)
{
    const std::string titles = "TTITLE0=a\nTTITLE1=b\nTTITLE2=c\n";
    CdDescription cd;
    EXPECT_EQ(read_cddb_text(entry_of({150, 21052, 21051}, "A / B", titles), cd), -1);
    EXPECT_EQ(read_cddb_text(entry_of({21052, 150, 43000}, "A / B", titles), cd), -1);
    EXPECT_EQ(read_cddb_text(entry_of({150, 21052, 21052}, "A / B", titles), cd), 3);
    EXPECT_EQ(cd.tracks[2].begin_cd_frames, 20902);
}

// Titles are kept whole, as the file gives them, behind the '=' or behind "artist / ".
TEST(CddbReader, TitlesAndTheirContinuations)
{
    const std::string long_title = utf8_title_of_400_bytes();
    const std::string titles = "TTITLE0=Various / Song Name\n"
                               "EXTT0=not a title\n"
                               "TTITLE1=First part\nTTITLE1= and second part\n"
                               "TTITLE2=A \"quoted\" <title>?\n"
                               "TTITLE3=Data\n"                       // one of the two words only: audio
                               "TTITLE4=" + std::string(300, 'z') + "\n"
                               "TTITLE5=" + std::string(250, 'y') + "\nTTITLE5=" + std::string(20, 'w') + "\n"
                               "TTITLE6=/\n"                          // nothing behind the '/'
                               "TTITLE7=Split at a blank \nTTITLE7=and on\n"
                               "TTITLE8=Various / AC/DC: who? me\n"
                               "TTITLE9=" + long_title + "\n";
    CdDescription cd;
    ASSERT_EQ(read_cddb_text(entry_of({150, 300, 450, 600, 750, 900, 1050, 1200, 1350, 1500}, "Artist / Album", titles), cd),
              10);
    const std::vector<std::string> expected = {"Song Name",
                                               "First part and second part",
                                               "A \"quoted\" <title>?",
                                               "Data",
                                               std::string(300, 'z'),
                                               std::string(250, 'y') + std::string(20, 'w'),
                                               "",
                                               "Split at a blank and on",
                                               "AC/DC: who? me",
                                               long_title};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(cd.tracks[i].title, expected[i]) << "track " << i + 1;
}

TEST(CddbReader, DiscTitleParts)
{
    const struct {
        const char* disc;
        const char* artist;
        const char* album;
    } cases[] = {
        {"Pink Elephants / Blue Album", "Pink Elephants", "Blue Album"},
        {"Solo", "Solo", ""},
        {"Solo: Live?", "Solo: Live?", ""},
        {"AC/DC / Live", "AC", "C / Live"},  // the first '/' is the separator
        {"Artist /", "Artist", ""},  // the album would start behind the line
        {"Artist / ", "Artist", ""},
        {"/", "", ""},
        {"A Very Long Artist Name Of Forty Characters / An Album Title Longer Than Thirty",
         "A Very Long Artist Name Of Forty Characters", "An Album Title Longer Than Thirty"},
    };
    for (const auto& c : cases) {
        CdDescription cd;
        ASSERT_EQ(read_cddb_text(entry_of({150}, c.disc, "TTITLE0=t\n"), cd), 1) << c.disc;
        EXPECT_EQ(cd.artist, c.artist) << c.disc;
        EXPECT_EQ(cd.album, c.album) << c.disc;
    }
}

TEST(CddbReader, ExtendedDataStaysInsideItsLine)
{
    const struct {
        const char* lines;
        const char* year;
        int genre;
    } cases[] = {
        {"EXTD= YEAR: 1999 ID3G: 17\n", "1999", 17},
        {"EXTD=YEAR: 2003\n", "2003", 255},
        {"EXTD=ID3G: 300\n", "", 300 & 0xFF},
        {"EXTD=YEAR: 19\n", "19", 255},
        {"EXTD=YEAR", "", 255},
        {"EXTD=YEAR: 1999 ID3G", "1999", 0},  // nothing behind the keyword reads as 0
        {"EXTD YEAR: 1999\n", "", 255},       // no '=': the line is not read
        {"EXTD=\nEXTD=YEAR: 1999\n", "", 255},  // only the first EXTD line counts
        {"", "", 255},
    };
    for (const auto& c : cases) {
        CdDescription cd;
        ASSERT_EQ(read_cddb_text(entry_of({150}, "A / B", std::string("TTITLE0=t\n") + c.lines), cd), 1)
            << c.lines;
        EXPECT_EQ(cd.year, c.year) << c.lines;
        EXPECT_EQ(cd.genre, c.genre) << c.lines;
    }
    // A genre found before (a query's category) stays when the file names none.
    CdDescription queried;
    queried.genre = 17;
    ASSERT_EQ(read_cddb_text(entry_of({150}, "A / B", "TTITLE0=t\nEXTD=YEAR: 2003\n"), queried), 1);
    EXPECT_EQ(queried.genre, 17);
}

// A data track anywhere leaves the audio tracks with the starts they have in a rip of them alone.
TEST(CddbReader, DataTracksAreLeftOut)
{
    const struct {
        const char* name;
        std::vector<std::string> titles;
        int result;
        std::vector<std::int64_t> frames;
    } cases[] = {
        {"last", {"a", "b", "c", "Data Track"}, 3, {0, 7500, 22500}},
        {"first", {"Data Track", "a", "b", "c"}, 3, {0, 15000, 22500}},
        {"second", {"a", "Track Data", "b", "c"}, 3, {0, 7500, 15000}},
        // The words are looked for in the title as a file name would show it.
        {"cleaned", {"a", "Da:ta Track", "b", "c"}, 3, {0, 7500, 15000}},
        {"two", {"Data Track", "a", "Data Track", "b"}, 2, {0, 15000}},
        {"all", {"Data Track", "Data Track", "Data Track", "Data Track"}, 0, {}},
    };
    for (const auto& c : cases) {
        std::string titles;
        for (std::size_t i = 0; i < c.titles.size(); ++i)
            titles += "TTITLE" + std::to_string(i) + "=" + c.titles[i] + "\n";
        CdDescription cd;
        // Tracks of 100, 200, 100 and 200 seconds.
        ASSERT_EQ(read_cddb_text(entry_of({150, 7650, 22650, 30150}, "A / B", titles), cd), c.result) << c.name;
        ASSERT_EQ(cd.tracks.size(), c.frames.size()) << c.name;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(cd.tracks[i].begin_cd_frames, c.frames[i]) << c.name << " track " << i + 1;
            EXPECT_EQ(cd_frame(cd.tracks[i].begin), c.frames[i]) << c.name << " track " << i + 1;
        }
    }
}

TEST(CddbReader, OffsetsStopAtMaxTracks)
{
    std::vector<long> offsets;
    std::string titles;
    for (int i = 0; i < 2000; ++i) {
        offsets.push_back(150 + 75L * i);
        titles += "TTITLE" + std::to_string(i) + "=T" + std::to_string(i + 1) + "\n";
    }
    CdDescription cd;
    ASSERT_EQ(read_cddb_text(entry_of(offsets, "A / B", titles + "EXTD=YEAR: 1999\n"), cd), max_tracks);
    ASSERT_EQ(cd.tracks.size(), static_cast<std::size_t>(max_tracks));
    EXPECT_EQ(cd.tracks.back().begin_cd_frames, 999L * 75);
    EXPECT_EQ(cd.tracks.back().title, "T1000");
    EXPECT_EQ(cd.year, "1999");
}

// Past 511 bytes a line arrives in pieces, each read as a line of its own.
TEST(CddbReader, HundredKilobyteLines)
{
    const std::string long_text(100 * 1024, 'a');
    CdDescription cd;
    ASSERT_EQ(read_cddb_text(entry_of({150, 300}, long_text, "TTITLE0=" + long_text + "\nTTITLE1=b\n"), cd), 2);
    EXPECT_EQ(cd.artist, std::string(511 - 7, 'a'));  // the first piece, less "DTITLE="
    EXPECT_EQ(cd.tracks[0].title, std::string(511 - 8, 'a'));
    EXPECT_EQ(cd.tracks[1].title, "b");
    // A long line inside the offset list: its first piece is an offset, the next one ends the list.
    const std::string entry = "# Track frame offsets:\n# 150 " + long_text + "\n# 300\nDTITLE=A / B\nTTITLE0=x\n";
    EXPECT_EQ(read_cddb_text(entry, cd), 1);
}

TEST(CddbReader, GarbageIsRefusedQuietly)
{
    const Bytes noise = synthetic::noise(64 * 1024, 11);
    const std::string garbage(noise.begin(), noise.end());
    CdDescription cd;
    EXPECT_EQ(read_cddb_text(garbage, cd), -1);
    EXPECT_EQ(read_cddb_text("# Track frame offsets:\n" + garbage, cd), -1);
    EXPECT_EQ(read_cddb_text("", cd), -1);
}

TEST(CddbReader, UnreadableFileEndsTheRun)
{
    CdDescription cd;
    testing::internal::CaptureStderr();
    try {
        (void)read_cddb_file("/nonexistent/disc.cddb", cd);
        ADD_FAILURE() << "the reader returned";
    } catch (const ExitRequest& request) {
        EXPECT_EQ(request.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "/nonexistent/disc.cddb: No such file or directory\n");
}

}  // namespace
