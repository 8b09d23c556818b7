// The CUE sheet reader over sheets as rippers write them (tests/fixtures/cd/*.cue) and over the
// hostile ones: lines cut short, lines of 100 KB, thousands of tracks, binary garbage.
#include "cddb/cue_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cddb/description_test_support.h"
#include "common/exit.h"
#include "common/split_state.h"
#include "support/files.h"
#include "support/judges.h"
#include "support/synthetic_stream.h"

namespace {

using namespace std::string_literals;

struct CueTrack {
    std::string title;
    std::string performer;
    float start;
    std::int64_t frames;  // the INDEX 01 time in CD frames
};

struct CueFixture {
    const char* file;
    int result;
    std::string album;
    std::string artist;
    std::vector<CueTrack> tracks;
    // Which of our starts cuebreakpoints prints first (it leaves out the first track of the sheet,
    // data or audio), and how many of its lines belong to a data track at the end; -1: the sheet
    // is not one cuebreakpoints can judge.
    int first_breakpoint = 1;
    int data_breakpoints_after = 0;
};

const std::vector<CueFixture>& cue_fixtures()
{
    static const std::vector<CueFixture> fixtures = {
        {"good.001.eac_crlf_no_final_newline.cue", 3, "Sine Waves: Live/Studio", "The Test Tones",
         {{"Intro: A/B", "Tone Generator", 0.0f, 0},
          {"Say ", "Caf\xc3\xa9 Se\xc3\xb1or", 2.0f + 10.0f / 75.0f, 160},
          {"Fin\xe9 *?<>|", "", 4.0f + 37.0f / 75.0f, 337}}},
        {"good.002.album_long_minutes.cue", 5, "A Double Album With A Title Longer Than Thirty Characters",
         "Long Player",
         {{std::string(300, 'x'), "", 0.0f, 0},
          {"Second", "", 205.0f + 50.0f / 75.0f, 15425},
          {"Third", "", 599.0f + 74.0f / 75.0f, 44999},
          {"Fourth", "", 4501.0f + 74.0f / 75.0f, 337649},
          {"Fifth", "", 7200.0f + 1.0f / 75.0f, 540001}}},
        {"good.003.data_track_first.cue", 2, "Game Data", "Game Studio",
         {{"Title Theme", "", 602.0f, 45150}, {"Boss Theme", "", 901.0f + 74.0f / 75.0f, 67649}}, 0},
        {"good.004.data_track_last.cue", 2, "Enhanced", "Band", {{"One", "", 0.0f, 0}, {"Two", "", 240.0f, 18000}}, 1, 1},
        {"good.005.last_track_without_index.cue", 2, "", "", {{"", "", 0.0f, 0}, {"", "", 60.0f, 4500}}, -1},
        // An enhanced CD: the data track in a file of its own, the audio tracks in one other file.
        {"good.006.mixed_mode_data_file_first.cue", 2, "Enhanced CD", "Band",
         {{"One", "", 0.0f, 0}, {"Two", "", 192.0f + 30.0f / 75.0f, 14430}}, 1},
        {"good.007.data_file_last.cue", 2, "Blue Book", "Band", {{"One", "", 0.0f, 0}, {"Two", "", 150.0f, 11250}}, 1},
        {"bad.001.unquoted_title.cue", -1, "", "", {}, -1},
        {"bad.002.index_without_colon.cue", -1, "", "", {}, -1},
        {"bad.003.seconds_over_59.cue", -1, "", "", {}, -1},
        {"bad.004.track_without_index_then_track.cue", -1, "", "", {}, -1},
        {"bad.005.no_audio_track.cue", -1, "", "", {}, -1},
        {"bad.006.single_track_without_index.cue", 0, "", "", {}, -1},
        {"bad.007.index_keyword_ends_line.cue", -1, "", "", {}, -1},
        {"bad.008.letters_in_time.cue", -1, "", "", {}, -1},
        {"bad.009.unquoted_performer_before_tracks.cue", -1, "", "", {}, -1},
        {"bad.010.index_going_back.cue", cue_going_back, "", "", {}, -1},
        {"bad.011.audio_in_two_files_after_data.cue", cue_several_files, "", "", {}, -1},
    };
    return fixtures;
}

class CueSheets : public testing::TestWithParam<CueFixture> {};

TEST_P(CueSheets, ReadAsTheRipperMeantThem)
{
    const CueFixture& sheet = GetParam();
    CdDescription cd;
    ASSERT_EQ(read_cue_file(cd_fixture(sheet.file).c_str(), cd), sheet.result);
    if (sheet.result <= 0)
        return;
    // The texts as quoted, whole: names and tags make of them what they need.
    EXPECT_EQ(cd.album, sheet.album);
    EXPECT_EQ(cd.artist, sheet.artist);
    EXPECT_EQ(cd.year, "");
    EXPECT_EQ(cd.genre, 255);
    ASSERT_EQ(cd.tracks.size(), static_cast<std::size_t>(sheet.result));
    for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
        const CueTrack& track = sheet.tracks[i];
        EXPECT_EQ(cd.tracks[i].title, track.title) << "track " << i + 1;
        EXPECT_EQ(cd.tracks[i].performer, track.performer) << "track " << i + 1;
        EXPECT_NEAR(cd.tracks[i].begin, track.start, 1e-3) << "track " << i + 1;
        EXPECT_EQ(cd_frame(cd.tracks[i].begin), track.frames) << "track " << i + 1;
        EXPECT_EQ(cd.tracks[i].begin_cd_frames, track.frames) << "track " << i + 1;
    }
}

// The starts agree with an independent reader of CUE sheets to the CD frame.
TEST_P(CueSheets, StartsAgreeWithCuebreakpoints)
{
    const CueFixture& sheet = GetParam();
    if (sheet.result <= 0 || sheet.first_breakpoint < 0)
        return;
    if (!judge_available("cuebreakpoints"))
        return;
    // Its parser needs the final newline that some rippers leave out.
    const TempDir dir;
    const std::string copy = dir / "sheet.cue";
    write_file(copy, read_file(cd_fixture(sheet.file)) + "\n");
    std::FILE* pipe = popen(("cuebreakpoints '" + copy + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<long> theirs;
    int minutes = 0, seconds = 0, frames = 0;
    while (std::fscanf(pipe, "%d:%d.%d", &minutes, &seconds, &frames) == 3)
        theirs.push_back((minutes * 60L + seconds) * 75 + frames);
    EXPECT_EQ(pclose(pipe), 0);

    CdDescription cd;
    ASSERT_EQ(read_cue_file(cd_fixture(sheet.file).c_str(), cd), sheet.result);
    std::vector<long> ours;
    for (int i = sheet.first_breakpoint; i < sheet.result; ++i)
        ours.push_back(static_cast<long>(cd.tracks[static_cast<std::size_t>(i)].begin_cd_frames));
    ASSERT_GE(theirs.size(), static_cast<std::size_t>(sheet.data_breakpoints_after));
    theirs.resize(theirs.size() - static_cast<std::size_t>(sheet.data_breakpoints_after));
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CueSheets, testing::ValuesIn(cue_fixtures()),
                         [](const auto& info) { return fixture_test_name(info.param.file); });

int read_cue_text(const std::string& text, CdDescription& cd)
{
    return read_text(read_cue_stream, text, cd);
}

// A sheet of count audio tracks, one second apart.
std::string sheet_of(int count, bool last_has_index = true)
{
    std::ostringstream sheet;
    sheet << "FILE \"x.wav\" WAVE\n";
    for (int i = 0; i < count; ++i) {
        sheet << "  TRACK " << i + 1 << " AUDIO\n    TITLE \"T" << i + 1 << "\"\n";
        if (i + 1 < count || last_has_index)
            sheet << "    INDEX 01 " << i / 60 << ":" << (i % 60 < 10 ? "0" : "") << i % 60 << ":00\n";
    }
    return sheet.str();
}

TEST(CueReader, IndexTimesOfEveryShape)
{
    const struct {
        const char* time;
        int result;
        std::int64_t frames;
    } cases[] = {
        {"00:00:00", 1, 0},
        {"03:25:50", 1, 205 * 75 + 50},
        {"00:00:74", 1, 74},
        {"00:00", 1, 0},              // two fields: minutes and seconds
        {"1:02:03", 1, 62 * 75 + 3},
        {"0:01:02", 1, 75 + 2},       // minutes, seconds, frames: never hours, minutes, seconds
        {"0:00:01.5", 1, 10},         // the frames' last part read as in any time, not as a fraction
        {"00:00:5", 1, 50},           // one digit counts tens, as in any time
        {"00:00:00   \r", 1, 0},      // trailing blanks and the carriage return go
        {"5:", -1, 0},                // the second separator would lie behind the line
        {"5:0", 1, 300 * 75},         // min.s: five minutes
        {"", -1, 0},
        {"00:60:00", -1, 0},
        {"-1:00:00", -1, 0},
        {"00:00:0x", -1, 0},
    };
    for (const auto& c : cases) {
        CdDescription cd;
        std::string sheet = std::string("TRACK 01 AUDIO\nINDEX 01 ") + c.time + "\n";
        ASSERT_EQ(read_cue_text(sheet, cd), c.result) << c.time;
        if (c.result == 1) {
            ASSERT_EQ(cd.tracks.size(), 1u);
            EXPECT_EQ(cd.tracks[0].begin_cd_frames, c.frames) << c.time;
            EXPECT_EQ(cd_frame(cd.tracks[0].begin), c.frames) << c.time;
        }
    }
    // The keyword right at the end of the line, with and without a newline: no time text at all.
    for (const char* sheet : {"TRACK 01 AUDIO\nINDEX 01", "TRACK 01 AUDIO\nINDEX 01\n", "TRACK 01 AUDIO\nINDEX 01 \n"}) {
        CdDescription cd;
        EXPECT_EQ(read_cue_text(sheet, cd), -1) << sheet;
    }
}

// Quoted texts are kept as quoted, however long and whatever they hold: the clean-up and the
// widths belong to names and ID3v1 tags.
TEST(CueReader, QuotedTextsAreKeptWhole)
{
    const std::string long_title = utf8_title_of_400_bytes();
    ASSERT_EQ(long_title.size(), 400u);
    const std::string sheet = "PERFORMER \"" + std::string(40, 'p') + "\"\nTITLE \"AB:CD" + std::string(26, 'e') +
                              " / more\"\nTRACK 01 AUDIO\nTITLE \"A:B/C\" and \"more\"\nPERFORMER \"" +
                              std::string(200, 'q') + "\"\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nTITLE \"first\"\n"
                              "TITLE \"second\"\nINDEX 01 00:01:00\n"
                              "TRACK 03 AUDIO\nTITLE \"What: now / then?\"\nPERFORMER \"" + long_title +
                              "\"\nINDEX 01 00:02:00\nTRACK 04 AUDIO\nTITLE \"" + long_title + "\"\nINDEX 01 00:03:00\n";
    CdDescription cd;
    ASSERT_EQ(read_cue_text(sheet, cd), 4);
    EXPECT_EQ(cd.artist, std::string(40, 'p'));
    EXPECT_EQ(cd.album, "AB:CD" + std::string(26, 'e') + " / more");
    EXPECT_EQ(cd.tracks[0].title, "A:B/C");  // nothing behind the second quote
    EXPECT_EQ(cd.tracks[0].performer, std::string(200, 'q'));
    EXPECT_EQ(cd.tracks[1].title, "second");  // the last TITLE of a track counts
    EXPECT_EQ(cd.tracks[1].performer, "");
    EXPECT_EQ(cd.tracks[2].title, "What: now / then?");
    EXPECT_EQ(cd.tracks[2].performer, long_title);
    EXPECT_EQ(cd.tracks[3].title, long_title);
}

// The times of a sheet whose audio tracks lie in several files count from the start of each:
// refused at the first audio track of a second FILE; a data track in a file of its own is skipped
// as any data track; the word elsewhere is no FILE command.
TEST(CueReader, SeveralFilesAreRefused)
{
    const std::string track_one = "TRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    const std::string track_two = "TRACK 02 AUDIO\nINDEX 01 00:00:00\n";
    const struct {
        const char* name;
        std::string sheet;
        int result;
    } cases[] = {
        {"one file", "FILE \"a.wav\" WAVE\n" + track_one + track_two, 2},
        {"a file per track", "FILE \"a.wav\" WAVE\n" + track_one + "FILE \"b.wav\" WAVE\n" + track_two,
         cue_several_files},
        {"indented, with a tab", "FILE \"a.wav\" WAVE\n" + track_one + "  FILE\t\"b.wav\" WAVE\r\n" + track_two,
         cue_several_files},
        // The first file holds no audio track: the times count from the start of the second.
        {"before any track", "FILE \"a.wav\" WAVE\nFILE \"b.wav\" WAVE\n" + track_one, 1},
        {"a data track in a file of its own", "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                             "FILE \"b.wav\" WAVE\n" + track_one + track_two, 2},
        {"a data file between audio files", "FILE \"a.wav\" WAVE\n" + track_one +
                                               "FILE \"b.bin\" BINARY\nTRACK 02 MODE1/2352\nINDEX 01 00:00:00\n"
                                               "FILE \"c.wav\" WAVE\n" + track_two, cue_several_files},
        {"a data file after the audio", "FILE \"a.wav\" WAVE\n" + track_one + track_two +
                                           "FILE \"b.bin\" BINARY\nTRACK 03 MODE1/2352\nINDEX 01 00:00:00\n", 2},
        {"the word in other lines", "FILE \"a.wav\" WAVE\nREM FILE \"b.wav\"\n" + track_one +
                                        "TITLE \"FILE b\"\nFILES \"c\"\n" + track_two, 2},
        // A long REM line's second piece starts with the word: still the REM line.
        {"inside a long line", "FILE \"a.wav\" WAVE\nREM " + std::string(507, 'r') + "FILE \"b.wav\"\n" + track_one, 1},
    };
    for (const auto& c : cases) {
        CdDescription cd;
        EXPECT_EQ(read_cue_text(c.sheet, cd), c.result) << c.name;
    }
}

// A track that starts before the one in front of it (chapters written in the order of a tag)
// would be cut backwards: the sheet is refused, and the first such track is named. Equal starts
// are no going back: that piece is only empty.
TEST(CueReader, TimesGoingBackwardsAreRefused)
{
    const auto track = [](int number, const char* time) {
        char text[96];
        std::snprintf(text, sizeof text, "TRACK %02d AUDIO\nINDEX 01 %s\n", number, time);
        return std::string(text);
    };
    const struct {
        const char* name;
        std::string sheet;
        int result;
        int going_back;  // the track cue_track_going_back names
    } cases[] = {
        {"in order", track(1, "00:00:00") + track(2, "00:10:00") + track(3, "01:00:00"), 3, 0},
        {"equal starts", track(1, "00:00:00") + track(2, "00:10:00") + track(3, "00:10:00"), 3, 0},
        {"by one CD frame", track(1, "00:00:00") + track(2, "00:10:01") + track(3, "00:10:00"), cue_going_back, 3},
        {"the second track", track(1, "05:00:00") + track(2, "00:00:00"), cue_going_back, 2},
        {"tag order", track(1, "00:00:00") + track(2, "72:54:00") + track(3, "31:20:10") + track(4, "80:00:00"),
         cue_going_back, 3},
        {"the last track, which has no INDEX 01, is dropped first",
         track(1, "00:00:00") + track(2, "00:10:00") + "TRACK 03 AUDIO\n", 2, 0},
    };
    for (const auto& c : cases) {
        CdDescription cd;
        EXPECT_EQ(read_cue_text(c.sheet, cd), c.result) << c.name;
        EXPECT_EQ(cue_track_going_back(cd), c.going_back) << c.name;
    }
}

// Past 511 bytes a line arrives in pieces, each read as a line: a long comment is harmless, a long
// title loses its closing quote.
TEST(CueReader, HundredKilobyteLines)
{
    const std::string long_text(100 * 1024, 'a');
    CdDescription cd;
    EXPECT_EQ(read_cue_text("REM COMMENT " + long_text + "\n" + sheet_of(2), cd), 2);
    EXPECT_EQ(read_cue_text("TRACK 01 AUDIO\nTITLE \"" + long_text + "\"\nINDEX 01 00:00:00\n", cd), -1);
    EXPECT_EQ(read_cue_text(sheet_of(1) + "INDEX 01 " + long_text + "\n", cd), -1);
}

TEST(CueReader, TracksStopAtMaxTracks)
{
    CdDescription cd;
    ASSERT_EQ(read_cue_text(sheet_of(max_tracks), cd), max_tracks);
    ASSERT_EQ(cd.tracks.size(), static_cast<std::size_t>(max_tracks));
    EXPECT_EQ(cd.tracks.back().title, "T1000");
    EXPECT_EQ(cd.tracks.back().begin_cd_frames, 999L * 75);

    // One track more that never got its INDEX 01 is dropped, as at any sheet's end.
    EXPECT_EQ(read_cue_text(sheet_of(max_tracks + 1, false), cd), max_tracks);
    EXPECT_EQ(cd.tracks.size(), static_cast<std::size_t>(max_tracks));

    // More is refused.
    for (int count : {max_tracks + 1, 2000})
        EXPECT_EQ(read_cue_text(sheet_of(count), cd), -1) << count;
}

TEST(CueReader, GarbageIsRefusedQuietly)
{
    const Bytes noise = synthetic::noise(64 * 1024, 7);
    const std::string garbage(noise.begin(), noise.end());
    CdDescription cd;
    EXPECT_EQ(read_cue_text(garbage, cd), -1);
    EXPECT_EQ(read_cue_text("", cd), -1);
    // A byte 0 ends what the reader sees of a line.
    EXPECT_EQ(read_cue_text("TRACK 01 AUDIO\nINDEX 01 00:01:00\0garbage\n"s, cd), 1);
    EXPECT_EQ(cd.tracks.at(0).begin_cd_frames, 75);
}

TEST(CueReader, LineEndsReadAlike)
{
    const std::string lf = "PERFORMER \"A\"\nTRACK 01 AUDIO\nTITLE \"T\"\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 01:02:03\n";
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& sheet : {lf, crlf, crlf.substr(0, crlf.size() - 2)}) {
        CdDescription cd;
        ASSERT_EQ(read_cue_text(sheet, cd), 2);
        EXPECT_EQ(cd.artist, "A");
        EXPECT_EQ(cd.tracks[0].title, "T");
        EXPECT_EQ(cd.tracks[1].begin_cd_frames, (62L * 75) + 3);
        EXPECT_EQ(cd_frame(cd.tracks[1].begin), (62L * 75) + 3);
    }
}

TEST(CueReader, UnreadableSheetEndsTheRun)
{
    CdDescription cd;
    testing::internal::CaptureStderr();
    try {
        (void)read_cue_file("/nonexistent/sheet.cue", cd);
        ADD_FAILURE() << "the reader returned";
    } catch (const ExitRequest& request) {
        EXPECT_EQ(request.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "/nonexistent/sheet.cue: No such file or directory\n");
}

}  // namespace
