// End-to-end runs of the piece plan and its one writer: the dry run (-P) against what a real run
// of the same command writes, in every mode, and the naming rules every mode shares: names
// checked before the first piece, names two pieces would share, names from a description that
// would hide the file, mean standard output or carry control bytes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/wrapped_album.h"

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string cue_sheet(const std::vector<std::string>& titles)
{
    std::string sheet = "PERFORMER \"The Artist\"\nTITLE \"The Album\"\nFILE \"album.mp3\" MP3\n";
    for (std::size_t i = 0; i < titles.size(); ++i) {
        char track[96];
        std::snprintf(track, sizeof track, "  TRACK %02zu AUDIO\n", i + 1);
        sheet += track;
        sheet += "    TITLE \"" + titles[i] + "\"\n";
        std::snprintf(track, sizeof track, "    INDEX 01 00:%02zu:00\n", i * 2);
        sheet += track;
    }
    return sheet;
}

const char cddb_entry[] =
    "# xmcd\n#\n# Track frame offsets:\n#       150\n#       300\n#       450\n#\n# Disc length: 8 seconds\n#\n"
    "DISCID=0a000803\nDTITLE=The Artist / The Album\nTTITLE0=One\nTTITLE1=Two\nTTITLE2=Three\nEXTD=YEAR: 2004\n";

std::string joined_streams()
{
    return read_file(fixture("joined_128_tags.mp3")) + read_file(fixture("joined_192_info.mp3"));
}

// The names a dry run printed: the last tab-separated field of each line.
std::vector<std::string> planned_names(const std::string& out)
{
    std::vector<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tab = line.rfind('\t');
        names.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return names;
}

// The files a run added to its setup, less the silence log and the query's entry.
std::set<std::string> written_pieces(const ProgramRun& run, const RunSetup& setup)
{
    std::set<std::string> pieces;
    for (const auto& [name, bytes] : run.files)
        if (setup.files.count(name) == 0 && name != "segmora.log" && name != "query.cddb")
            pieces.insert(name);
    return pieces;
}

struct PlanCase {
    const char* what;
    std::vector<std::string> args;
    RunSetup setup;
};

class DryRun : public testing::TestWithParam<PlanCase> {};

TEST_P(DryRun, PrintsWhatTheRealRunWritesAndWritesNothing)
{
    const PlanCase& c = GetParam();
    std::vector<std::string> dry_args{"-P"};
    dry_args.insert(dry_args.end(), c.args.begin(), c.args.end());
    const ProgramRun dry = run_program(dry_args, "", c.setup);
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(written_pieces(dry, c.setup).empty()) << "a dry run writes no piece";

    const ProgramRun real = run_program(c.args, "", c.setup);
    ASSERT_EQ(real.status, 0) << real.err;
    const std::vector<std::string> names = planned_names(dry.out);
    const std::set<std::string> planned(names.begin(), names.end());
    EXPECT_EQ(planned.size(), names.size()) << dry.out;
    EXPECT_EQ(planned, written_pieces(real, c.setup)) << dry.out;
    EXPECT_GE(names.size(), 2u) << dry.out;
}

RunSetup with_input(const std::string& fixture_name, std::map<std::string, std::string> more = {})
{
    RunSetup setup;
    setup.files = std::move(more);
    setup.files["in.mp3"] = read_file(fixture(fixture_name));
    return setup;
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, DryRun,
    testing::Values(
        PlanCase{"standard", {"in.mp3", "0.00", "0.02", "0.04", "EOF"}, with_input("cbr128_plain.mp3")},
        PlanCase{"frame_mode_into_a_folder", {"-f", "-d", "out", "in.mp3", "0.00", "0.02.50", "EOF"},
                 with_input("vbr_xing.mp3")},
        PlanCase{"fixed_time", {"-t", "0.02", "in.mp3"}, with_input("cbr128_plain.mp3")},
        PlanCase{"fixed_time_frame_mode", {"-f", "-t", "0.01.50", "in.mp3"}, with_input("cbr128_plain.mp3")},
        PlanCase{"cue_sheet", {"-c", "a.cue", "in.mp3"},
                 with_input("cbr128_plain.mp3", {{"a.cue", cue_sheet({"One", "Two", "Three"})}})},
        PlanCase{"cue_sheet_with_a_pattern", {"-o", "@n_@a_@t", "-c", "a.cue", "in.mp3"},
                 with_input("cbr128_plain.mp3", {{"a.cue", cue_sheet({"One", "Two", "Three"})}})},
        PlanCase{"cddb_file", {"-c", "a.cddb", "in.mp3"}, with_input("cbr128_plain.mp3", {{"a.cddb", cddb_entry}})},
        PlanCase{"silences", {"-s", "in.mp3"}, with_input("silences.mp3")},
        PlanCase{"silences_left_out", {"-s", "-p", "rm", "-o", "part@n", "in.mp3"}, with_input("silences.mp3")},
        PlanCase{"joined_streams", {"-q", "-e", "in.mp3"}, RunSetup{.files = {{"in.mp3", joined_streams()}}}},
        PlanCase{"wrapped_album", {"-q", "-w", "-d", "out", "in.mp3"},
                 RunSetup{.files = {{"in.mp3", make_catenix(fixture_members())}}}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.what); });

// Names made from CUE titles: each case cuts the 6 s tone at a three-track sheet.
struct NamingCase {
    const char* what;
    std::vector<std::string> titles;
    std::vector<std::string> extra_args;
    int status;
    std::set<std::string> pieces;  // the pieces written
    const char* message;           // part of standard error; "" for none
};

class CueNames : public testing::TestWithParam<NamingCase> {};

TEST_P(CueNames, FollowTheOneRule)
{
    const NamingCase& c = GetParam();
    RunSetup setup{.files = {{"album.mp3", read_file(fixture("cbr128_plain.mp3"))}, {"a.cue", cue_sheet(c.titles)}}};
    std::vector<std::string> args{"-q", "-n"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    args.insert(args.end(), {"-c", "a.cue", "album.mp3"});
    const ProgramRun run = run_program(args, "", setup);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(written_pieces(run, setup), c.pieces) << run.err;
    EXPECT_TRUE(has(run.err, c.message)) << run.err;
    EXPECT_TRUE(run.out.empty()) << "no title sends a piece to standard output";
    EXPECT_FALSE(has(run.err, "\x1b")) << "no control byte of a title reaches the terminal";
    EXPECT_FALSE(has(run.err, "\x9b")) << "no C1 control of a title reaches the terminal";
}

INSTANTIATE_TEST_SUITE_P(
    EveryNamingCase, CueNames,
    testing::Values(
        NamingCase{"two_titles_alike", {"Intro", "Song", "Intro"}, {"-o", "@t"}, 1, {},
                   "Error: pieces 1 and 3 would both be written to Intro.mp3\n"},
        NamingCase{"titles_alike_once_cleaned", {"A/B", "AB", "C"}, {"-o", "@t"}, 1, {},
                   "Error: pieces 1 and 2 would both be written to AB.mp3\n"},
        NamingCase{"empty_titles", {"", "", "Three"}, {"-o", "@t"}, 0,
                   {"Track 01.mp3", "Track 02.mp3", "Three.mp3"}, ""},
        NamingCase{"a_dash_is_a_file", {"-", "Two", "Three"}, {"-o", "@t"}, 0, {"-.mp3", "Two.mp3", "Three.mp3"}, ""},
        NamingCase{"a_dash_in_a_folder", {"-", "Two", "Three"}, {"-o", "@t", "-d", "out"}, 0,
                   {"out/-.mp3", "out/Two.mp3", "out/Three.mp3"}, ""},
        NamingCase{"dots_hide_nothing", {".hidden", "..", "."}, {"-o", "@t"}, 0,
                   {"hidden.mp3", "Track 02.mp3", "Track 03.mp3"}, ""},
        NamingCase{"control_bytes", {"\x1b]0;x\x07Red", "Tab\there", "Three"}, {"-o", "@t"}, 0,
                   {"]0;xRed.mp3", "Tabhere.mp3", "Three.mp3"}, "]0;xRed.mp3... OK"},
        // C1 controls: CSI as a UTF-8 code point is dropped from the name and never shown; a title
        // that is not UTF-8 (Windows-1252) keeps its bytes in the name, and its raw CSI byte is
        // shown as '?'.
        NamingCase{"c1_controls", {"\xc2\x9b" "31mRed", "Caf\xe9\x9b" "1m", "Three"}, {"-o", "@t"}, 0,
                   {"31mRed.mp3", "Caf\xe9\x9b" "1m.mp3", "Three.mp3"}, "Caf\xe9?1m.mp3... OK"},
        NamingCase{"default_names", {"One", "Two", "Three"}, {}, 0,
                   {"The Artist - 01 - One.mp3", "The Artist - 02 - Two.mp3", "The Artist - 03 - Three.mp3"},
                   "The Artist - 03 - Three.mp3... OK (EOF)\n"}),
    [](const testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.what); });

// @f, the input's own name, tells the pieces of a batch apart in every mode; standard input is
// "stdin", and a name that would hide the piece loses its leading dots as a title's does.
TEST(RunNames, InputFileNameServesABatchInEveryMode)
{
    const std::string plain = read_file(fixture("cbr128_plain.mp3"));
    const std::string silences = read_file(fixture("silences.mp3"));
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> inputs;
        std::string standard_input;
        std::set<std::string> pieces;
    } cases[] = {
        {"standard",
         {"-o", "@f_@n", "a.mp3", "sub/b.c.mp3", "0.00", "0.02", "EOF"},
         {{"a.mp3", plain}, {"sub/b.c.mp3", plain}},
         "",
         {"a_1.mp3", "a_2.mp3", "b.c_1.mp3", "b.c_2.mp3"}},
        {"fixed_time",
         {"-t", "3s", "-o", "@f_@n", "a.mp3", "sub/b.c.mp3"},
         {{"a.mp3", plain}, {"sub/b.c.mp3", plain}},
         "",
         {"a_001.mp3", "a_002.mp3", "b.c_001.mp3", "b.c_002.mp3"}},
        {"silences",
         {"-s", "-o", "@f_@n", "a.mp3", "sub/b.c.mp3"},
         {{"a.mp3", silences}, {"sub/b.c.mp3", silences}},
         "",
         {"a_001.mp3", "a_002.mp3", "a_003.mp3", "a_004.mp3", "b.c_001.mp3", "b.c_002.mp3", "b.c_003.mp3",
          "b.c_004.mp3"}},
        {"joined_streams",
         {"-q", "-e", "-o", "@f_@n", "a.mp3", "sub/b.c.mp3"},
         {{"a.mp3", joined_streams()}, {"sub/b.c.mp3", joined_streams()}},
         "",
         {"a_001.mp3", "a_002.mp3", "b.c_001.mp3", "b.c_002.mp3"}},
        {"cue_sheet",
         {"-o", "@f-@n-@t", "-c", "a.cue", "in.mp3"},
         {{"in.mp3", plain}, {"a.cue", cue_sheet({"One", "Two", "Three"})}},
         "",
         {"in-1-One.mp3", "in-2-Two.mp3", "in-3-Three.mp3"}},
        {"standard_input", {"-o", "@f-@n", "-", "0.00", "0.02", "EOF"}, {}, plain, {"stdin-1.mp3", "stdin-2.mp3"}},
        {"hidden_input", {"-o", "@f", "sub/.hidden.mp3", "0.00", "EOF"}, {{"sub/.hidden.mp3", plain}}, "",
         {"hidden.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunSetup setup{.files = c.inputs};
        const ProgramRun run = run_program(c.args, c.standard_input, setup);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(written_pieces(run, setup), c.pieces) << run.err;
    }
    // The input's name tells inputs apart, not one input's pieces.
    const ProgramRun alone = run_program({"-s", "-o", "@f", "a.mp3"}, "", RunSetup{.files = {{"a.mp3", silences}}});
    EXPECT_EQ(alone.status, 113) << alone.err;
}

// A name an earlier input of the run was written to is refused before the later input's first
// piece: the earlier pieces stay as they were written.
TEST(RunNames, ALaterInputNeverOverwritesAnEarlierOnesPieces)
{
    const std::string first = read_file(fixture("cbr128_plain.mp3"));
    RunSetup setup{.files = {{"a.mp3", first}, {"b.mp3", read_file(fixture("cbr128_tags.mp3"))}}};
    const ProgramRun one = run_program({"-q", "-n", "-o", "@n", "a.mp3", "0.00", "0.02", "EOF"}, "", setup);
    ASSERT_EQ(one.status, 0) << one.err;

    const ProgramRun both = run_program({"-q", "-n", "-o", "@n", "a.mp3", "b.mp3", "0.00", "0.02", "EOF"}, "", setup);
    EXPECT_EQ(both.status, 1) << both.err;
    EXPECT_TRUE(has(both.err, "Error: piece 1 would be written over a piece of a.mp3: 1.mp3\n")) << both.err;
    EXPECT_EQ(both.files.at("1.mp3"), one.files.at("1.mp3"));
    EXPECT_EQ(both.files.at("2.mp3"), one.files.at("2.mp3"));
}

// The silence split built its names in a buffer and cut them to fit: with a long -d all its
// pieces came out under one name, and the run said OK. Now the name is refused before the
// first piece, as in every other mode.
TEST(RunNames, SilenceSplitRefusesANameTooLongBeforeItsFirstPiece)
{
    const std::string directory = std::string(250, 'd') + "/" + std::string(253, 'e');
    RunSetup setup{.files = {{"in.mp3", read_file(fixture("silences.mp3"))}, {directory + "/keep", ""}}};
    const ProgramRun run = run_program({"-q", "-s", "-d", directory, "in.mp3"}, "", setup);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(has(run.err, "Error: output file name longer than 511 characters: " + directory + "/Track 01.mp3\n"))
        << run.err;
    EXPECT_EQ(written_pieces(run, setup), std::set<std::string>{});
}

}  // namespace

namespace {

// A piece that holds no frame, wherever it lies in the plan, is reported, makes no file and keeps
// its number; the run goes on from where it would have started, so the pieces still join back
// to the input and the run ends well.
struct EmptyPieceCase {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::vector<std::string> pieces;  // written, in input order
};

class EmptyPiece : public testing::TestWithParam<EmptyPieceCase> {};

TEST_P(EmptyPiece, IsReportedAndLosesNothing)
{
    const EmptyPieceCase& c = GetParam();
    RunSetup setup{.files = c.files};
    setup.files["in.mp3"] = read_file(fixture("silence_gap.mp3"));
    const ProgramRun run = run_program(c.args, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.err, "EMPTY (holds no frame)\n")) << run.err;
    std::string joined;
    for (const std::string& name : c.pieces) {
        ASSERT_EQ(run.files.count(name), 1u) << name << "\n" << run.err;
        joined += run.files.at(name);
    }
    EXPECT_EQ(written_pieces(run, setup).size(), c.pieces.size()) << run.err;
    EXPECT_TRUE(joined == setup.files.at("in.mp3")) << "every byte of the input in exactly one piece";
}

// An input whose first frame the analysis takes though no header behind it confirms that frame
// (a damaged start the splitter's fuzz target found): a piece from 0.00 to 0.00 holds nothing
// from a file as from a pipe. From a file the search for its end used to pass that frame, and the
// piece got its bytes, which read forward went to the next piece.
TEST(EmptyPieceAtTheStart, IsEmptyFromAFileAsFromAPipe)
{
    const std::string input = read_file(fixture("unconfirmed_first_frame.mp3"));
    const RunSetup setup{.files = {{"in.mp3", input}}};
    const std::vector<std::string> cuts{"0.00", "0.00", "0.03.81", "EOF"};
    std::map<std::string, std::string> pieces_of_the_file;
    for (const std::string name : {"in.mp3", "-"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> args{"-n", "-o", "p@n", name};
        args.insert(args.end(), cuts.begin(), cuts.end());
        const ProgramRun run = run_program(args, name == "-" ? input : "", setup);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(has(run.err, "EMPTY (holds no frame)\n")) << run.err;
        EXPECT_EQ(run.files.count("p1.mp3"), 0u);
        ASSERT_EQ(run.files.count("p2.mp3"), 1u) << run.err;
        if (name == "in.mp3")
            pieces_of_the_file = run.files;
        else
            EXPECT_TRUE(run.files == pieces_of_the_file);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WhereverItLies, EmptyPiece,
    testing::Values(
        EmptyPieceCase{"first_of_typed_times", {"-n", "-f", "in.mp3", "0.00", "0.00", "0.02", "EOF"}, {},
                       {"in_0.00_0.02.mp3", "in_0.02_EOF.mp3"}},
        EmptyPieceCase{"auto_adjust_every_two_seconds", {"-n", "-a", "-t", "0.02", "in.mp3"}, {},
                       {"in_000.00_000.02.mp3", "in_000.04_000.06.mp3", "in_000.06_000.08.mp3", "in_000.08_000.10.mp3"}},
        EmptyPieceCase{"auto_adjust_past_the_next_track",
                       {"-n", "-a", "-o", "@n", "-c", "a.cue", "in.mp3"},
                       {{"a.cue", read_file(fixture("cd/good.001.eac_crlf_no_final_newline.cue"))}},
                       {"1.mp3", "3.mp3"}}),
    [](const testing::TestParamInfo<EmptyPieceCase>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// -d makes the parents it lacks, as the folder itself is made, in every mode.
TEST(RunNames, FolderWithMissingParentsIsMade)
{
    const struct {
        std::vector<std::string> args;
        const char* fixture_name;
        const char* first_piece;
    } cases[] = {
        {{"-q", "-o", "part_@n", "-d", "pieces/sub/deeper", "in.mp3", "0.00", "0.02", "EOF"}, "cbr128_plain.mp3",
         "pieces/sub/deeper/part_1.mp3"},
        {{"-q", "-s", "-d", "pieces/sub", "in.mp3"}, "silences.mp3", "pieces/sub/Track 01.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_piece);
        const ProgramRun run = run_program(c.args, "", RunSetup{.files = {{"in.mp3", read_file(fixture(c.fixture_name))}}});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.files.count(c.first_piece), 1u) << run.err;
    }
}

// An empty -d names no folder: joined with "/" it put every piece in the root folder. The pieces
// go where they go without -d, in every mode; the dry run names them so; a later -d "" takes back
// an earlier -d.
TEST(RunNames, EmptyFolderNameIsTheWorkingFolder)
{
    const std::string plain = read_file(fixture("cbr128_plain.mp3"));
    const struct {
        std::vector<std::string> args;
        std::string input;  // in.mp3
        const char* first_piece;
    } cases[] = {
        {{"-n", "-d", "", "in.mp3", "0.00", "0.02", "EOF"}, plain, "in_0.00_0.02.mp3"},
        {{"-n", "-d", "out", "-d", "", "in.mp3", "0.00", "EOF"}, plain, "in_0.00_EOF.mp3"},
        {{"-n", "-d", "", "-t", "0.02", "in.mp3"}, plain, "in_000.00_000.02.mp3"},
        {{"-n", "-d", "", "-o", "p@n", "-f", "in.mp3", "0.00", "0.02", "EOF"}, read_file(fixture("vbr_xing.mp3")),
         "p1.mp3"},
        {{"-q", "-d", "", "-s", "in.mp3"}, read_file(fixture("silences.mp3")), "Track 01.mp3"},
        {{"-q", "-d", "", "-e", "in.mp3"},
         read_file(fixture("joined_128_tags.mp3")) + read_file(fixture("joined_192_info.mp3")), "Track 01.mp3"},
        {{"-q", "-d", "", "-w", "in.mp3"},
         make_catenix({{"one.mp3", std::string(300, 'x')}, {"two.mp3", std::string(200, 'y')}}), "one.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_piece);
        const RunSetup setup{.files = {{"in.mp3", c.input}}};
        const ProgramRun run = run_program(c.args, "", setup);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.files.count(c.first_piece), 1u) << run.err;
        EXPECT_FALSE(has(run.err, "/" + std::string(c.first_piece))) << run.err;
        EXPECT_FALSE(run.files.contains("out/" + std::string(c.first_piece)));

        std::vector<std::string> dry_args = c.args;
        dry_args.insert(dry_args.begin(), "-P");
        const ProgramRun dry = run_program(dry_args, "", setup);
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_TRUE(has(dry.out, "\t" + std::string(c.first_piece) + "\n")) << dry.out;
        EXPECT_FALSE(has(dry.out, "/")) << dry.out;
    }
}

}  // namespace
