// End-to-end runs of the track loop: standard cuts, -t windows, names, tags and the failures that
// end a run. The central promise checked throughout: the pieces of one input, less the tags this
// program adds, are exactly the input's bytes from its first audio frame on, in order, each cut
// on a frame start.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/judges.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t tag_size = 128;
constexpr std::size_t tags_audio_start = 1000;  // cbr128_tags.mp3: its ID3v2 tag is 1000 bytes

std::string fixture_bytes(const char* name)
{
    return read_file(fixture(name));
}

// The input file under the given name in the run's directory.
RunSetup place(const std::string& name, const std::string& bytes)
{
    return RunSetup{.files = {{name, bytes}}};
}

// Offsets of the frame headers met when walking frame by frame from start, and where the walk
// stopped (the end of the last whole frame).
std::set<std::size_t> frame_starts(const std::string& bytes, std::size_t start)
{
    const FrameWalk walk = walk_frames(bytes, static_cast<std::int64_t>(start));
    std::set<std::size_t> starts(walk.starts.begin(), walk.starts.end());
    starts.insert(static_cast<std::size_t>(walk.end));
    return starts;
}

struct Tag {
    std::string title, artist, album, comment;
    int track;
    int genre;
};

std::string field(const std::string& tag, std::size_t offset, std::size_t size)
{
    std::string text = tag.substr(offset, size);
    return text.substr(0, text.find('\0'));
}

Tag read_tag(const std::string& piece)
{
    EXPECT_GE(piece.size(), tag_size);
    std::string tag = piece.substr(piece.size() - tag_size);
    EXPECT_EQ(tag.substr(0, 3), "TAG");
    return {field(tag, 3, 30), field(tag, 33, 30), field(tag, 63, 30), field(tag, 97, 28),
            static_cast<unsigned char>(tag[126]), static_cast<unsigned char>(tag[127])};
}

std::string piece(const ProgramRun& result, const std::string& name)
{
    auto found = result.files.find(name);
    if (found == result.files.end()) {
        ADD_FAILURE() << "no output " << name << "\nstderr:\n" << result.err;
        return {};
    }
    return found->second;
}

// Joins the named pieces, each less its trailing tag when strip_tags is set, and checks that every
// cut lies on a frame start of the original.
std::string join_pieces(const ProgramRun& result, const std::vector<std::string>& names, bool strip_tags,
                        const std::set<std::size_t>& starts, std::size_t audio_start)
{
    std::string joined;
    for (const auto& name : names) {
        std::string bytes = piece(result, name);
        if (strip_tags && bytes.size() >= tag_size)
            bytes.resize(bytes.size() - tag_size);
        joined += bytes;
        if (&name != &names.back()) {
            EXPECT_TRUE(starts.count(audio_start + joined.size())) << "cut after " << name << " is not on a frame";
        }
    }
    return joined;
}

// Lets ffprobe judge a piece: it must decode without a complaint.
void expect_decodes(const std::string& name, const std::string& bytes)
{
    if (!judge_available("ffprobe"))
        return;
    TempDir dir;
    write_file(dir / name, bytes);
    EXPECT_EQ(ffprobe_complaints(dir / name), "") << name;
}

TEST(TrackLoop, TypicalRunCutsOnFramesAndTagsEachPiece)
{
    const std::string input = fixture_bytes("cbr128_tags.mp3");
    const auto starts = frame_starts(input, tags_audio_start);
    ProgramRun result = run_program({"album.mp3", "0.00", "0.03", "0.04.50", "EOF"}, "", place("album.mp3", input));

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("  33 % -> Splitting album_0.00_0.03.mp3... OK\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("  66 % -> Splitting album_0.03_0.04.50.mp3... OK\n"), std::string::npos);
    EXPECT_NE(result.err.find(" 100 % -> Splitting album_0.04.50_EOF.mp3... OK (EOF)\n"), std::string::npos);

    const std::vector<std::string> names = {"album_0.00_0.03.mp3", "album_0.03_0.04.50.mp3", "album_0.04.50_EOF.mp3"};
    // The input's own ID3v1 tag travels with the last piece and is replaced by the new one.
    EXPECT_EQ(join_pieces(result, names, true, starts, tags_audio_start),
              input.substr(tags_audio_start, input.size() - tags_audio_start - tag_size));

    const char* artists[] = {"From 0.00 To 0.03", "From 0.03 To 0.04.50", "From 0.04.50 To EOF"};
    for (int k = 0; k < 3; ++k) {
        Tag tag = read_tag(piece(result, names[k]));
        EXPECT_EQ(tag.title, "album.mp3");
        EXPECT_EQ(tag.artist, artists[k]);
        EXPECT_EQ(tag.album, "Splitted by Segmora v. " SEGMORA_VERSION);
        EXPECT_FALSE(tag.comment.empty());
        EXPECT_EQ(tag.track, k + 1);
        EXPECT_EQ(tag.genre, 255);
        expect_decodes(names[k], piece(result, names[k]));
    }
}

TEST(TrackLoop, SingleTrackHasNoPercentageNoTrackNumberAndCutTitle)
{
    const std::string long_name = "a_name_longer_than_thirty_characters.mp3";
    ProgramRun result = run_program({long_name, "0.01", "0.02"}, "", place(long_name.c_str(), fixture_bytes("cbr128_plain.mp3")));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string name = "a_name_longer_than_thirty_characters_0.01_0.02.mp3";
    EXPECT_NE(result.err.find("\nSplitting " + name + "... OK\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('%'), std::string::npos);
    Tag tag = read_tag(piece(result, name));
    EXPECT_EQ(tag.title, long_name.substr(0, 30));
    EXPECT_EQ(tag.track, 0);
}

// Runs whose pieces, without tags, must give back the input from its first audio frame on.
struct LosslessCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> pieces;  // empty: the pieces are standard output
    bool from_standard_input = false;
    const char* input_name = "cbr128_tags.mp3";
    std::size_t audio_start = tags_audio_start;
    bool drops_input_tag = false;  // frame mode copies frames only
    const char* err_part = "OK (EOF)\n";
    friend void PrintTo(const LosslessCase& c, std::ostream* os) { *os << c.what; }
};

class LosslessRun : public testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessRun, PiecesJoinToTheInput)
{
    const LosslessCase& c = GetParam();
    const std::string input = fixture_bytes(c.input_name);
    ProgramRun result = c.from_standard_input ? run_program(c.args, input)
                                              : run_program(c.args, "", place("a.mp3", input));
    ASSERT_EQ(result.status, 0) << result.err;
    // Without new tags the input's own ID3v1 tag stays at the end of the last piece.
    std::string expected = input.substr(c.audio_start);
    if (c.drops_input_tag)
        expected.resize(expected.size() - tag_size);
    if (c.pieces.empty())
        EXPECT_EQ(result.out, expected);
    else
        EXPECT_EQ(join_pieces(result, c.pieces, false, frame_starts(input, c.audio_start), c.audio_start), expected);
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    TrackLoop, LosslessRun,
    testing::Values(
        LosslessCase{"no_tags", {"-n", "a.mp3", "0.00", "0.02", "EOF"}, {"a_0.00_0.02.mp3", "a_0.02_EOF.mp3"}},
        LosslessCase{"standard_output", {"-n", "-o", "-", "a.mp3", "0.00", "0.01", "0.04", "EOF"}, {}},
        LosslessCase{"standard_input", {"-n", "-", "0.00", "0.02", "EOF"}, {"0.00_0.02.mp3", "0.02_EOF.mp3"}, true},
        LosslessCase{"pattern_and_directory",
                     {"-n", "-d", "out", "-o", "part_@n", "a.mp3", "0.00", "0.02", "0.03", "EOF"},
                     {"out/part_1.mp3", "out/part_2.mp3", "out/part_3.mp3"}},
        LosslessCase{"slash_in_pattern", {"-n", "-o", "sub/@n", "a.mp3", "0.00", "0.02", "EOF"}, {"sub1.mp3", "sub2.mp3"}},
        LosslessCase{"fixed_time", {"-n", "-t", "0.02", "a.mp3"},
                     {"a_000.00_000.02.mp3", "a_000.02_000.04.mp3", "a_000.04_000.06.mp3"}},
        LosslessCase{"mpeg2_mono", {"-n", "a.mp3", "0.00", "0.01.50", "EOF"}, {"a_0.00_0.01.50.mp3", "a_0.01.50_EOF.mp3"},
                     false, "mpeg2_mono.mp3", 0},
        LosslessCase{"frame_mode", {"-n", "-f", "a.mp3", "0.00", "0.02", "EOF"}, {"a_0.00_0.02.mp3", "a_0.02_EOF.mp3"},
                     false, "cbr128_tags.mp3", tags_audio_start, true, " frames - Sync errors: 0\n"}),
    [](const testing::TestParamInfo<LosslessCase>& info) { return std::string(info.param.what); });

// The other layers and versions are cut as Layer III is: on their own frame starts, every byte
// of the input in exactly one piece, each piece a sound frame stream for mp3val.
struct KindCase {
    const char* what;
    const char* input_name;
    std::vector<std::string> options;
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.what; }
};

class OtherStreamKinds : public testing::TestWithParam<KindCase> {};

TEST_P(OtherStreamKinds, CutOnTheirOwnFramesWithoutLoss)
{
    const KindCase& c = GetParam();
    const std::string input = fixture_bytes(c.input_name);
    std::vector<std::string> args = c.options;
    // Pieces of a second or more: mp3val doubts a stream of fewer than ten frames.
    args.insert(args.end(), {"-n", "a.mp3", "0.00", "0.01", "0.02", "EOF"});
    ProgramRun result = run_program(args, "", place("a.mp3", input));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> names = {"a_0.00_0.01.mp3", "a_0.01_0.02.mp3", "a_0.02_EOF.mp3"};
    EXPECT_EQ(join_pieces(result, names, false, frame_starts(input, 0), 0), input);
    for (const std::string& name : names)
        EXPECT_GT(piece(result, name).size(), 0u) << name;
    if (judge_available("mp3val")) {
        TempDir dir;
        for (const std::string& name : names) {
            write_file(dir / name, piece(result, name));
            EXPECT_EQ(mp3val_complaints(dir / name), "") << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    TrackLoop, OtherStreamKinds,
    testing::Values(KindCase{"layer2_bytes", "layer2.mp2", {}}, KindCase{"layer2_frames", "layer2.mp2", {"-f"}},
                    KindCase{"layer2_forward_only", "layer2.mp2", {"-k"}}, KindCase{"mpeg25_bytes", "mpeg25.mp3", {}},
                    KindCase{"mpeg25_frames", "mpeg25.mp3", {"-f"}}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.what); });

TEST(TrackLoop, StandardInputPieceCarriesItsTag)
{
    ProgramRun result = run_program({"-", "0.00", "0.02", "EOF"}, fixture_bytes("cbr128_tags.mp3"));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Splitting 0.00_0.02.mp3... OK\n"), std::string::npos) << result.err;
    EXPECT_EQ(read_tag(piece(result, "0.00_0.02.mp3")).title, "-");
    EXPECT_EQ(read_tag(piece(result, "0.02_EOF.mp3")).artist, "From 0.02 To EOF");
}

TEST(TrackLoop, TwoInputsShareTheTimes)
{
    const std::string input = fixture_bytes("cbr128_plain.mp3");
    ProgramRun result = run_program({"-n", "a.mp3", "dir/b.mp3", "0.00", "0.02", "EOF"}, "",
                                  RunSetup{.files = {{"a.mp3", input}, {"dir/b.mp3", input}}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("a.mp3:\n"), std::string::npos);
    EXPECT_NE(result.err.find("dir/b.mp3:\n"), std::string::npos);
    // Default names go to the current directory whatever directory the input is in.
    for (const char* stem : {"a", "b"}) {
        std::string joined = piece(result, std::string(stem) + "_0.00_0.02.mp3") + piece(result, std::string(stem) + "_0.02_EOF.mp3");
        EXPECT_EQ(joined, input) << stem;
    }
}

TEST(TrackLoop, FixedTimeWindowsAndTrackNumbers)
{
    const std::string input = fixture_bytes("cbr128_tags.mp3");
    ProgramRun result = run_program({"-t", "0.02", "a.mp3"}, "", place("a.mp3", input));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find('%'), std::string::npos) << result.err;
    // The input's last frame starts just before 6 s and no frame follows to confirm it, so the
    // third window already runs to the end.
    const std::vector<std::string> names = {"a_000.00_000.02.mp3", "a_000.02_000.04.mp3", "a_000.04_000.06.mp3"};
    EXPECT_NE(result.err.find("Splitting a_000.02_000.04.mp3... OK\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Splitting a_000.04_000.06.mp3... OK (EOF)\n"), std::string::npos);
    EXPECT_EQ(result.files.count("a_000.06_000.08.mp3"), 0u);
    EXPECT_EQ(join_pieces(result, names, true, frame_starts(input, tags_audio_start), tags_audio_start),
              input.substr(tags_audio_start, input.size() - tags_audio_start - tag_size));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(read_tag(piece(result, names[k])).track, k + 1);
    EXPECT_EQ(read_tag(piece(result, names[1])).artist, "From 000.02 To 000.04");
}

TEST(TrackLoop, AutoAdjustIsAnnouncedUnlessQuietOrOff)
{
    const std::string announce = "Working with SILENCE AUTO-ADJUST (Threshold: ";
    const struct {
        std::vector<std::string> options;
        std::string line;  // empty: no announcement
    } cases[] = {
        {{"-a"}, announce + "-48.0 dB Gap: 30 sec Offset: 0.80)\n"},
        {{"-a", "-p", "th=-30.5,gap=5,off=0.25"}, announce + "-30.5 dB Gap: 5 sec Offset: 0.25)\n"},
        {{"-a", "-q"}, ""},
        {{"-a", "-p", "gap=0"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"a.mp3", "0.00", "0.02", "EOF"});
        ProgramRun result = run_program(args, "", place("a.mp3", fixture_bytes("cbr128_plain.mp3")));
        EXPECT_EQ(result.status, 0) << result.err;
        if (c.line.empty()) {
            EXPECT_EQ(result.err.find(announce), std::string::npos) << result.err;
        } else {
            std::size_t at = result.err.find(c.line);
            EXPECT_NE(at, std::string::npos) << result.err;
            EXPECT_LT(at, result.err.find("Splitting ")) << result.err;
        }
    }
}

// A truncated last frame is copied as it is; a long list of tiny pieces loses and doubles nothing.
TEST(TrackLoop, ThousandSplitpointsOverATruncatedEnd)
{
    const std::string plain = fixture_bytes("cbr128_plain.mp3");
    std::string input;
    for (int i = 0; i < 6; ++i)
        input += plain;  // about 36 s of whole frames
    input.resize(input.size() - 100);

    std::vector<std::string> args = {"-n", "a.mp3"};
    std::vector<std::string> names;
    std::string previous;
    for (int i = 0; i < 999; ++i) {
        int hundredths = i * 3;  // 30 ms apart: every piece holds at least one 26 ms frame
        char time[16];
        std::snprintf(time, sizeof time, "%d.%02d.%02d", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
        args.emplace_back(time);
        std::string label = time;
        if (label.size() > 3 && label.compare(label.size() - 3, 3, ".00") == 0)
            label.resize(label.size() - 3);
        if (!previous.empty())
            names.push_back("a_" + previous + "_" + label + ".mp3");
        previous = label;
    }
    args.emplace_back("EOF");
    names.push_back("a_" + previous + "_EOF.mp3");

    ProgramRun result = run_program(args, "", place("a.mp3", input));
    ASSERT_EQ(result.status, 0) << result.err.substr(0, 2000);
    ASSERT_EQ(names.size(), 999u);
    EXPECT_EQ(join_pieces(result, names, false, frame_starts(input, 0), 0), input);
    EXPECT_NE(result.err.find(" 100 % -> Splitting " + names.back() + "... OK (EOF)\n"), std::string::npos);
}

struct FailureCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> err_parts;  // in this order in standard error
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }
};

class FailingRun : public testing::TestWithParam<FailureCase> {};

TEST_P(FailingRun, EndsWithItsStatus)
{
    const FailureCase& c = GetParam();
    const std::string input = fixture_bytes("cbr128_plain.mp3");
    ProgramRun result = run_program(c.args, "", place("album.mp3", input));
    EXPECT_EQ(result.status, c.status) << result.err;
    std::size_t at = 0;
    for (const auto& part : c.err_parts) {
        std::size_t found = result.err.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing '" << part << "' in:\n" << result.err;
        at = found + part.size();
    }
    // Nothing is ever written over the input.
    EXPECT_EQ(piece(result, "album.mp3"), input);
}

INSTANTIATE_TEST_SUITE_P(
    TrackLoop, FailingRun,
    testing::Values(
        FailureCase{"begin_beyond_end",
                    {"album.mp3", "10.00", "11.00"},
                    132,
                    {"Splitting album_10.00_11.00.mp3... FAILED!\nError: begin is out of file or not enough seconds!\n"}},
        FailureCase{"output_name_is_input_name",
                    {"-o", "album", "album.mp3", "0.00", "EOF"},
                    130,
                    {"Error: input and output are the same file.\n"
                     "Piece 1 would be written to album.mp3, which is the input album.mp3.\n"}},
        FailureCase{"output_path_is_input_file",
                    {"-d", ".", "-o", "album", "album.mp3", "0.00", "EOF"},
                    130,
                    {"Error: input and output are the same file.\n"
                     "Piece 1 would be written to ./album.mp3, which is the input album.mp3.\n"}},
        // Missing parents are made; a parent that is a file is no folder.
        FailureCase{"directory_cannot_be_made",
                    {"-d", "album.mp3/deeper", "album.mp3", "0.00", "EOF"},
                    1,
                    {"Splitting album.mp3/deeper/album_0.00_EOF.mp3... \nalbum.mp3/deeper/album_0.00_EOF.mp3: Not a directory\n"}},
        // A name is never cut: one past 511 characters ends the run before its piece is opened.
        FailureCase{"overlong_directory",
                    {"-d", std::string(600, 'd'), "album.mp3", "0.00", "EOF"},
                    1,
                    {"Error: output file name longer than 511 characters: " + std::string(600, 'd') +
                     "/album_0.00_EOF.mp3\n"}},
        FailureCase{"bad_fixed_time",
                    {"-t", "1.x", "album.mp3"},
                    129,
                    {"Total time: 0m.06s\n", "Error: bad time expression '1.x'. Must be min.sec, read man page for details.\n"}},
        FailureCase{"bad_clock_time",
                    {"album.mp3", "0.00", "1:60"},
                    112,
                    {"Warning: omitting '1:60' (bad time format)\n'1:60' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n", "Error: no valid splitpoints found!\n"}},
        FailureCase{"bad_fixed_clock_time",
                    {"-t", "0:02.", "album.mp3"},
                    129,
                    {"Error: bad time expression '0:02.'. Must be min.sec, read man page for details.\n'0:02.' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n"}},
        FailureCase{"zero_fixed_time",
                    {"-t", "0.00", "album.mp3"},
                    129,
                    {"Error: bad time expression '0.00'. Must be min.sec, read man page for details.\n"}},
        FailureCase{"zero_fixed_seconds",
                    {"-t", "0s", "album.mp3"},
                    129,
                    {"Error: bad time expression '0s'. Must be min.sec, read man page for details.\n"}},
        // Seconds need their 's': a bare number stays no time.
        FailureCase{"fixed_seconds_without_s",
                    {"-t", "600", "album.mp3"},
                    129,
                    {"Error: bad time expression '600'. Must be min.sec, read man page for details.\n'600' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n"}},
        FailureCase{"seconds_with_four_decimals",
                    {"album.mp3", "0.00", "1.2345s"},
                    112,
                    {"Warning: omitting '1.2345s' (bad time format)\n'1.2345s' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n", "Error: no valid splitpoints found!\n"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.what); });

// A time typed on the clock or in seconds is the same cut as the dotted time of the same value:
// the same bytes under the same names, in both ways of finding the cut.
TEST(TrackLoop, ClockTimesCutWhereDottedTimesDo)
{
    const std::string input = fixture_bytes("cbr128_tags.mp3");
    const struct {
        std::vector<std::string> clock, dotted;
    } cases[] = {
        {{"a.mp3", "0:02.5", "0:00:04"}, {"a.mp3", "0.02.50", "0.04"}},
        {{"-f", "a.mp3", "0:02.5", "0:00:04"}, {"-f", "a.mp3", "0.02.50", "0.04"}},
        {{"-f", "a.mp3", "0:00.1", "1:05", "EOF"}, {"-f", "a.mp3", "0.00.10", "1.05", "EOF"}},
        {{"-t", "0:02", "a.mp3"}, {"-t", "0.02", "a.mp3"}},
        {{"-f", "-t", "0:00:01.5", "a.mp3"}, {"-f", "-t", "0.01.50", "a.mp3"}},
        {{"a.mp3", "2.5s", "4s"}, {"a.mp3", "0.02.50", "0.04"}},
        {{"-f", "a.mp3", "0.1s", "65.000s", "EOF"}, {"-f", "a.mp3", "0.00.10", "1.05", "EOF"}},
        {{"-t", "2s", "a.mp3"}, {"-t", "0.02", "a.mp3"}},
        {{"-f", "-t", "1.5s", "a.mp3"}, {"-f", "-t", "0.01.50", "a.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock[c.clock.size() - 2]);
        ProgramRun clock = run_program(c.clock, "", place("a.mp3", input));
        ProgramRun dotted = run_program(c.dotted, "", place("a.mp3", input));
        ASSERT_EQ(clock.status, 0) << clock.err;
        EXPECT_EQ(dotted.status, 0) << dotted.err;
        EXPECT_EQ(clock.err, dotted.err);
        EXPECT_EQ(clock.files, dotted.files);
    }
    ProgramRun run = run_program({"a.mp3", "0:02.5", "0:00:04"}, "", place("a.mp3", input));
    EXPECT_EQ(run.files.count("a_0.02.50_0.04.mp3"), 1u) << run.err;
    EXPECT_EQ(read_tag(piece(run, "a_0.02.50_0.04.mp3")).artist, "From 0.02.50 To 0.04");
    run = run_program({"-t", "0:02", "a.mp3"}, "", place("a.mp3", input));
    EXPECT_EQ(run.files.count("a_000.02_000.04.mp3"), 1u) << run.err;
}

// Cuts a few milliseconds apart differ in their names by the digit that tells them apart (by
// hundredths alone the middle two pieces would both be a_0.01.25_0.01.25), and the pieces still
// share out the input's bytes.
TEST(TrackLoop, TimesFinerThanHundredthsKeepTheirDigit)
{
    const std::string input = fixture_bytes("cbr128_plain.mp3");
    for (const char* mode : {"", "-f"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"a.mp3", "0:00", "0:01.25", "0:01.251", "0:01.252", "0:02", "EOF"};
        if (*mode != '\0')
            args.insert(args.begin(), mode);
        ProgramRun result = run_program(args, "", place("a.mp3", input));
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> names = {"a_0.00_0.01.25.mp3",    "a_0.01.25_0.01.251.mp3",
                                                "a_0.01.251_0.01.252.mp3", "a_0.01.252_0.02.mp3",
                                                "a_0.02_EOF.mp3"};
        // A piece that holds no frame is reported and not written.
        std::vector<std::string> written;
        for (const std::string& name : names) {
            EXPECT_NE(result.err.find("Splitting " + name + "... "), std::string::npos) << name << "\n" << result.err;
            if (result.files.count(name) != 0)
                written.push_back(name);
        }
        ASSERT_EQ(result.files.count(names[3]), 1u) << result.err;
        EXPECT_EQ(read_tag(piece(result, names[3])).artist, "From 0.01.252 To 0.02");
        if (*mode == '\0') {
            EXPECT_EQ(join_pieces(result, written, true, frame_starts(input, 0), 0), input);
        }
    }
}

// In frame mode a cut is found from its exact sample: at 44100 Hz frame 48 starts at 1.25388 s,
// so 1.253 and 1.254 end the piece on either side of it, where hundredths would give one place.
TEST(TrackLoop, FrameModeCutsAtTheMillisecond)
{
    const std::string input = fixture_bytes("cbr128_plain.mp3");
    std::size_t frames[2] = {0, 0};
    const char* ends[2] = {"0:01.253", "0:01.254"};
    for (int i = 0; i < 2; ++i) {
        ProgramRun result = run_program({"-n", "-f", "a.mp3", "0:00", ends[i]}, "", place("a.mp3", input));
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string name = std::string("a_0.00_0.01.25") + ends[i][7] + ".mp3";
        frames[i] = walk_frames(piece(result, name), 0).starts.size();
    }
    EXPECT_EQ(frames[0], 47u);
    EXPECT_EQ(frames[1], 48u);
}

// A zero length is a time, only not one to cut by: no line about the forms of a time.
TEST(TrackLoop, ZeroFixedTimeNamesNoForms)
{
    ProgramRun result = run_program({"-t", "0:00", "a.mp3"}, "", place("a.mp3", fixture_bytes("cbr128_plain.mp3")));
    EXPECT_EQ(result.status, 129);
    EXPECT_NE(result.err.find("Error: bad time expression '0:00'."), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("is not a time"), std::string::npos) << result.err;
}

// A symbolic link to the input under the output's name is the input too.
TEST(TrackLoop, OutputLinkedToInputIsRefused)
{
    const std::string input = fixture_bytes("cbr128_plain.mp3");
    fs::path dir = make_temp_dir();
    write_file(dir / "album.mp3", input);
    fs::create_symlink("album.mp3", dir / "album_0.00_EOF.mp3");
    ProgramRun result = run_program({"album.mp3", "0.00", "EOF"}, "", RunSetup{.work_dir = dir.string()});
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_EQ(read_file(dir / "album.mp3"), input);
    fs::remove_all(dir);
}

// Runs the program through the shell, for redirections of standard output that the run helper
// does not make. Returns the status (-1 when it did not exit) and standard error.
std::pair<int, std::string> shell_run(const std::string& name, const std::string& input,
                                      const std::string& arguments_and_redirection)
{
    fs::path dir = make_temp_dir();
    write_file(dir / "a.mp3", input);
    std::string command =
        "cd '" + dir.string() + "' && '" SEGMORA_BINARY "' " + arguments_and_redirection + " 2>err.txt";
    int raw = std::system(command.c_str());
    std::string err = read_file(dir / "err.txt");
    bool input_kept = read_file(dir / "a.mp3") == input;
    fs::remove_all(dir);
    EXPECT_TRUE(input_kept) << name;
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, err};
}

// Writing to a closed standard output fails piece by piece; the run reports each with the
// system's reason, goes on, and ends with status 1.
TEST(TrackLoop, ClosedStandardOutputIsReportedNotFatal)
{
    auto [status, err] = shell_run("closed", fixture_bytes("cbr128_plain.mp3"), "-o - a.mp3 0.00 0.02 EOF >&-");
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("Splitting -... FAILED!\nError: -: Bad file descriptor\n 100 % -> Splitting -... FAILED!\n"),
              std::string::npos)
        << err;
}

// Standard output appending to the input would read back what it writes, without end.
TEST(TrackLoop, StandardOutputOntoTheInputIsRefused)
{
    auto [status, err] = shell_run("append", fixture_bytes("cbr128_plain.mp3"), "-o - a.mp3 0.00 EOF >>a.mp3");
    EXPECT_EQ(status, 130) << err;
    EXPECT_NE(err.find("Error: input and output are the same file.\n"), std::string::npos) << err;
}

// A variable-bitrate stream without a Xing frame, cut outside frame mode: the first cut meets
// another bitrate, so the file is cut again in frame mode from its start, as -f would cut it,
// with one line to say so; the run ends well.
TEST(TrackLoop, BitrateChangeOutsideFrameModeCutsTheFileAgainInFrameMode)
{
    const std::string vbr = fixture_bytes("vbr_xing.mp3");
    const std::size_t xing_frame_size = 417;  // the first frame holds the Xing tag
    const RunSetup setup = place("v.mp3", vbr.substr(xing_frame_size));
    const std::vector<std::string> times{"v.mp3", "0.00", "0.02", "0.04", "EOF"};
    std::vector<std::string> frame_mode{"-f"};
    frame_mode.insert(frame_mode.end(), times.begin(), times.end());
    const ProgramRun asked = run_program(frame_mode, "", setup);
    ASSERT_EQ(asked.status, 0) << asked.err;

    ProgramRun result = run_program(times, "", setup);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Splitting v_0.00_0.02.mp3... OK (WARNING)\n"
                              "Warning: mp3 might be VBR. You should use -f option.\n"
                              "Warning: the bitrate changes: splitting the input again in frame mode...\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.files, asked.files);
    EXPECT_EQ(result.files.count("v_0.04_EOF.mp3"), 1u);
}

}  // namespace
