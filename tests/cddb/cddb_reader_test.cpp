// The CDDB file reader over entries as freedb serves them (tests/fixtures/cd/*.cddb) and over the
// hostile ones: thousands of offsets, 100 KB lines, binary garbage, fields cut short.
#include "cddb/cddb_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cddb/description_test_support.h"
#include "common/exit.h"
#include "support/synthetic_stream.h"

namespace {

// One fixture file and what the reader must make of it. The result is the number of audio tracks,
// 0 when there is none, or -1 for a refused entry; with 0 or -1 the fields behind it are not
// compared. Starts are in seconds, written as CD frames over 75 where they are not whole.
struct CddbFixture {
    const char* file;
    int result;
    std::string artist;
    std::string album;
    std::string year;
    int genre;
    std::vector<std::string> titles;
    std::vector<float> starts;
};

// The table is a local static, so it is built on the first call and does not depend on the order
// in which namespace-scope objects are initialised; the suite below asks for it while tests are
// being registered.
const std::vector<CddbFixture>& cddb_fixtures()
{
    static const std::vector<CddbFixture> fixtures = {
        {"good.001.freedb_entry.cddb", 3, "The Test Tones", "Sine Waves: Live", "2004", 52,
         {"Intro A Tone", "Caf\xc3\xa9 Quoted", "A title so long that the database wrote it over two lines"},
         {0.0f, 2.0f, 347.0f / 75.0f}},
        {"good.002.data_track_last_crlf.cddb", 2, "Pink Elephants", "Blue Album", "2003", 255, {"One", "Two"},
         {0.0f, 20902.0f / 75.0f}},
        // The audio tracks of a rip start where the data track would have: the first at 0.
        {"good.003.data_track_first.cddb", 3, "Game Studio", "Soundtrack", "", 36,
         {"Title Theme", "Boss Theme", "Credits"}, {0.0f, 200.0f, 400.0f}},
        {"good.004.data_track_middle.cddb", 3, "Odd Disc", "Middle", "", 255, {"First", "Third", "Fourth"},
         {0.0f, 100.0f, 200.0f}},
        // The character behind a '/' is always taken for the separator's blank.
        {"good.005.disc_title_without_slash.cddb", 2, "Solo", "", "", 255, {"nplugged", "Plain"},
         {0.0f, 175.0f / 75.0f}},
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

// Titles and performers count from 1 while splitpoints count from 0, so track i + 1 starts at
// splitpoints[i].
TEST_P(CddbFiles, ReadAsTheDatabaseMeantThem)
{
    const CddbFixture& entry = GetParam();
    auto state = fresh_state();
    ASSERT_EQ(read_cddb_file(cd_fixture(entry.file).c_str(), *state), entry.result);
    // A refused entry or one without audio tracks promises only its return value, so nothing in
    // the state is compared.
    if (entry.result <= 0)
        return;
    EXPECT_EQ(state->artist.data(), entry.artist);
    EXPECT_EQ(state->album.data(), entry.album);
    EXPECT_EQ(state->year.data(), entry.year);
    EXPECT_EQ(state->genre, entry.genre);
    // This has to hold before the loop, which indexes titles and starts by the same i.
    ASSERT_EQ(entry.titles.size(), static_cast<std::size_t>(entry.result));
    for (std::size_t i = 0; i < entry.titles.size(); ++i) {
        EXPECT_EQ(state->track_titles[i + 1].data(), entry.titles[i]) << "track " << i + 1;
        EXPECT_NEAR(state->splitpoints[i], entry.starts[i], 1e-3) << "track " << i + 1;
        // The tolerance of a millisecond is 0.075 of a frame, yet two values that close can still
        // fall on different frames, so the frame numbers are compared as well.
        EXPECT_EQ(cd_frame(state->splitpoints[i]), cd_frame(entry.starts[i])) << "track " << i + 1;
        EXPECT_EQ(state->track_performers[i + 1][0], '\0');
    }
    // The list of starts is closed by -1 in the place right behind the last track.
    EXPECT_EQ(state->splitpoints[entry.titles.size()], -1.0f);
}

// The generator names each case after its fixture file; without it a failure would show only the
// case's position in the table.
INSTANTIATE_TEST_SUITE_P(Fixtures, CddbFiles, testing::ValuesIn(cddb_fixtures()),
                         [](const auto& info) { return fixture_test_name(info.param.file); });

int read_cddb_text(const std::string& text, SplitState& state)
{
    return read_text(read_cddb_stream, text, state);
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
    auto state = fresh_state();
    // The first offset is subtracted before dividing: (21052 - 150) / 75 is 278.69 and (43000 -
    // 150) / 75 is 571.33.
    ASSERT_EQ(read_cddb_text(entry_of({150, 21052, 43000}, "A / B", "TTITLE0=a\nTTITLE1=b\nTTITLE2=c\n"), *state), 3);
    EXPECT_FLOAT_EQ(state->splitpoints[0], 0.0f);
    EXPECT_NEAR(state->splitpoints[1], 278.69f, 0.005);
    EXPECT_NEAR(state->splitpoints[2], 571.33f, 0.005);
    EXPECT_EQ(state->splitpoints[3], -1.0f);
    // No fixed lead-in: the first offset is the origin, whatever it is.
    state = fresh_state();
    // (357 - 182) / 75 is 2.3333; taking 150 as a fixed origin would give 2.76 instead.
    ASSERT_EQ(read_cddb_text(entry_of({182, 357}, "A / B", "TTITLE0=a\nTTITLE1=b\n"), *state), 2);
    EXPECT_NEAR(state->splitpoints[1], 2.3333f, 1e-4);
}

TEST(CddbReader, TitlesAndTheirContinuations)
{
    auto state = fresh_state();
    // Covers how a title is put together: text before a '/' is dropped, a repeated key appends to
    // its title, and quotes, angle brackets and '?' are removed. EXTT0 stands between two titles
    // to show that it neither joins nor ends them.
    const std::string titles = "TTITLE0=Various / Song Name\n"
                               "EXTT0=not a title\n"
                               "TTITLE1=First part\nTTITLE1= and second part\n"
                               "TTITLE2=A \"quoted\" <title>?\n"
                               "TTITLE3=Data\n"                       // one of the two words only: audio
                               "TTITLE4=" + std::string(300, 'z') + "\n"
                               "TTITLE5=" + std::string(250, 'y') + "\nTTITLE5=" + std::string(20, 'w') + "\n"
                               "TTITLE6=/\n";                         // nothing behind the '/'
    ASSERT_EQ(read_cddb_text(entry_of({150, 300, 450, 600, 750, 900, 1050}, "Artist / Album", titles), *state), 7);
    EXPECT_STREQ(state->track_titles[1].data(), "Song Name");
    EXPECT_STREQ(state->track_titles[2].data(), "First part and second part");
    EXPECT_STREQ(state->track_titles[3].data(), "A quoted title");
    EXPECT_STREQ(state->track_titles[4].data(), "Data");
    // A title keeps 255 characters, and the limit holds for the joined text: 250 from the first
    // line leave room for 5 of the 20 on the second.
    EXPECT_EQ(state->track_titles[5].data(), std::string(255, 'z'));
    EXPECT_EQ(state->track_titles[6].data(), std::string(250, 'y') + std::string(5, 'w'));
    EXPECT_STREQ(state->track_titles[7].data(), "");
    // Slot 0 belongs to the disc and holds its title whole, before the split into artist and
    // album.
    EXPECT_STREQ(state->track_titles[0].data(), "Artist / Album");
}

TEST(CddbReader, DiscTitleParts)
{
    // The artist is the text before the first '/', without the blank at its end; the album starts
    // two characters behind that '/', which is why "AC/DC" loses its D. Both are cut to 30
    // characters.
    const struct {
        const char* disc;
        const char* artist;
        const char* album;
    } cases[] = {
        {"Pink Elephants / Blue Album", "Pink Elephants", "Blue Album"},
        {"Solo", "Solo", ""},
        {"Solo: Live?", "Solo Live", ""},
        {"AC/DC / Live", "AC", "C / Live"},  // the first '/' is the separator
        {"Artist /", "Artist", ""},  // the album would start behind the line
        {"Artist / ", "Artist", ""},
        {"/", "", ""},
        {"A Very Long Artist Name Of Forty Characters / An Album Title Longer Than Thirty",
         "A Very Long Artist Name Of For", "An Album Title Longer Than Thi"},
    };
    for (const auto& c : cases) {
        // A new state for each case keeps an artist or album left by the case before from hiding a
        // field that was not written.
        auto state = fresh_state();
        ASSERT_EQ(read_cddb_text(entry_of({150}, c.disc, "TTITLE0=t\n"), *state), 1) << c.disc;
        EXPECT_STREQ(state->artist.data(), c.artist) << c.disc;
        EXPECT_STREQ(state->album.data(), c.album) << c.disc;
    }
}

TEST(CddbReader, ExtendedDataStaysInsideItsLine)
{
    // A genre of 255 is what stays when no ID3G is read, and an empty year when no YEAR is. A
    // genre keeps only its low byte, so 300 becomes 44. The cut-off keywords check that the reader
    // does not look for a value beyond the end of the line.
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
        auto state = fresh_state();
        ASSERT_EQ(read_cddb_text(entry_of({150}, "A / B", std::string("TTITLE0=t\n") + c.lines), *state), 1)
            << c.lines;
        EXPECT_STREQ(state->year.data(), c.year) << c.lines;
        EXPECT_EQ(state->genre, c.genre) << c.lines;
    }
}

// A data track anywhere leaves the audio tracks with the starts they have in a rip of them alone.
TEST(CddbReader, DataTracksAreLeftOut)
{
    // The offsets used below put the four tracks at 0, 100, 300 and 400 seconds. In "first" the
    // audio tracks stand at 100, 300 and 400 and move back by the 100 seconds of data; in "second"
    // the 200 seconds of data at 100 drop out, so b moves from 300 to 100 and c from 400 to 200.
    // "Track Data" shows that both words count in either order.
    const struct {
        const char* name;
        std::vector<std::string> titles;
        int result;
        std::vector<float> starts;
    } cases[] = {
        {"last", {"a", "b", "c", "Data Track"}, 3, {0, 100, 300}},
        {"first", {"Data Track", "a", "b", "c"}, 3, {0, 200, 300}},
        {"second", {"a", "Track Data", "b", "c"}, 3, {0, 100, 200}},
        {"two", {"Data Track", "a", "Data Track", "b"}, 2, {0, 200}},
        {"all", {"Data Track", "Data Track", "Data Track", "Data Track"}, 0, {}},
    };
    for (const auto& c : cases) {
        std::string titles;
        // TTITLE numbers count data tracks too, as the offset list does, so the two stay in step
        // until the reader leaves a track out.
        for (std::size_t i = 0; i < c.titles.size(); ++i)
            titles += "TTITLE" + std::to_string(i) + "=" + c.titles[i] + "\n";
        auto state = fresh_state();
        // Tracks of 100, 200, 100 and 200 seconds.
        ASSERT_EQ(read_cddb_text(entry_of({150, 7650, 22650, 30150}, "A / B", titles), *state), c.result) << c.name;
        for (std::size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_NEAR(state->splitpoints[i], c.starts[i], 1e-3) << c.name << " track " << i + 1;
        // With no audio track the case makes no demand on splitpoints.
        if (c.result > 0) {
            EXPECT_EQ(state->splitpoints[static_cast<std::size_t>(c.result)], -1.0f) << c.name;
        }
    }
}

TEST(CddbReader, OffsetsStopAtTheTables)
{
    std::vector<long> offsets;
    std::string titles;
    // Offset i lies i seconds behind the first and belongs to title T(i + 1), so a kept track
    // shows by its own values which line it came from.
    for (int i = 0; i < 2000; ++i) {
        offsets.push_back(150 + 75L * i);
        titles += "TTITLE" + std::to_string(i) + "=T" + std::to_string(i + 1) + "\n";
    }
    auto state = fresh_state();
    // The surplus offsets and titles are passed over and do not make the entry invalid, and the
    // EXTD line behind them is still read.
    ASSERT_EQ(read_cddb_text(entry_of(offsets, "A / B", titles + "EXTD=YEAR: 1999\n"), *state), max_tracks);
    EXPECT_EQ(state->splitpoints[max_tracks], -1.0f);
    // The last track kept is the thousandth, 999 seconds in, and its title T1000 confirms that
    // titles stop at the same place as offsets.
    EXPECT_EQ(cd_frame(state->splitpoints[max_tracks - 1]), 999L * 75);
    EXPECT_STREQ(state->track_titles[max_tracks].data(), "T1000");
    EXPECT_STREQ(state->year.data(), "1999");
    // The terminator takes the place behind the last track, and the one after it must still hold
    // the zero of a fresh state: nothing was written past the end of the list.
    EXPECT_EQ(state->splitpoints[max_tracks + 1], 0.0f);
}

// Past 511 bytes a line arrives in pieces, each read as a line of its own.
TEST(CddbReader, HundredKilobyteLines)
{
    const std::string long_text(100 * 1024, 'a');
    auto state = fresh_state();
    // Artist and title are filled from the first piece of their lines. The later pieces are plain
    // letters without a key, so they add nothing, and TTITLE1 is still found behind them.
    ASSERT_EQ(read_cddb_text(entry_of({150, 300}, long_text, "TTITLE0=" + long_text + "\nTTITLE1=b\n"), *state), 2);
    EXPECT_EQ(state->artist.data(), std::string(30, 'a'));
    EXPECT_EQ(state->track_titles[1].data(), std::string(255, 'a'));
    EXPECT_STREQ(state->track_titles[2].data(), "b");
    // A long line inside the offset list: its first piece is an offset, the next one ends the list.
    state = fresh_state();
    const std::string entry = "# Track frame offsets:\n# 150 " + long_text + "\n# 300\nDTITLE=A / B\nTTITLE0=x\n";
    // The result is 1 because "# 300" comes after the list has ended. Were it taken as a second
    // offset, the single title would be too few and the entry refused, as in the fixture with
    // fewer titles than offsets.
    EXPECT_EQ(read_cddb_text(entry, *state), 1);
}

TEST(CddbReader, GarbageIsRefusedQuietly)
{
    const Bytes noise = synthetic::noise(64 * 1024, 11);
    // Building the string from a range keeps zero bytes, which a C string would end at.
    const std::string garbage(noise.begin(), noise.end());
    auto state = fresh_state();
    EXPECT_EQ(read_cddb_text(garbage, *state), -1);
    state = fresh_state();
    // With the header in place the reader gets as far as the offset list, so this reaches code
    // that the first check may not.
    EXPECT_EQ(read_cddb_text("# Track frame offsets:\n" + garbage, *state), -1);
    state = fresh_state();
    EXPECT_EQ(read_cddb_text("", *state), -1);
}

TEST(CddbReader, UnreadableFileEndsTheRun)
{
    auto state = fresh_state();
    // The capture starts before the call and is read after the catch, since the message is written
    // before the run ends. Here the end of the run arrives as an ExitRequest exception, which lets
    // the test look at the status.
    testing::internal::CaptureStderr();
    try {
        (void)read_cddb_file("/nonexistent/disc.cddb", *state);
        // Reached only when the call comes back, which would otherwise let the test pass without
        // its status check.
        ADD_FAILURE() << "the reader returned";
    } catch (const ExitRequest& request) {
        EXPECT_EQ(request.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "/nonexistent/disc.cddb: No such file or directory\n");
}

}  // namespace
