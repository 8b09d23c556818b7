// The command line as users meet it: options anywhere, the conflicts and their order, the inputs
// that are refused before anything is cut, and the information line of each input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/synthetic_stream.h"

namespace {

// The closing banner line. after_banner searches for this exact text, so if the program's wording
// changes without this constant, the banner stays in the result and the exact comparisons below
// fail.
const std::string warranty_line = "THIS SOFTWARE COMES WITH ABSOLUTELY NO WARRANTY! USE AT YOUR OWN RISK!\n";
const std::string help_hint = "Error: Run without arguments for HELP. Read man page for complete documentation\n";

// Standard error after the two banner lines.
std::string after_banner(const std::string& err)
{
    // When the line is absent the whole text comes back, so a test still compares everything that
    // was printed instead of an empty string.
    std::size_t at = err.find(warranty_line);
    return at == std::string::npos ? err : err.substr(at + warranty_line.size());
}

// The name in the run's folder and the fixture behind it are separate, so the same audio can be
// called "-n" or "MyCatenixAlbum.mp3". Tests add further files or an environment to the returned
// setup.
RunSetup with_input(const std::string& name = "in.mp3", const std::string& fixture_name = "cbr128_plain.mp3")
{
    return {.files = {{name, read_file(fixture(fixture_name))}}};
}

// Stops after the minutes, so a match does not depend on the exact length of the fixture.
const std::string cbr_info_line = "MPEG 1 Layer 3 - 44100 Hz - Joint Stereo - 128 Kb/s - Total time: 0m.";

// One row of the table below. FailuresBeforeCutting compares err for equality, so a row whose run
// warns first must list the warning ahead of the error, in the order printed.
struct FailureCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;  // all of standard error after the banner
};

// Each ends the run before any input is analysed; nothing is written.
const FailureCase early_failures[] = {
    {"unknown letter", {"-j", "in.mp3", "0.00", "EOF"}, 1, "segmora: illegal option -- j\n" + help_hint},
    {"missing argument", {"in.mp3", "0.00", "EOF", "-o"}, 1, "segmora: option requires an argument -- o\n" + help_hint},
    {"list without a file", {"-l"}, 1, "Error: usage is 'segmora -w FILE...'\n"},
    {"wrap with a CD source", {"-w", "-c", "a.cue", "in.mp3"}, 1, "Error: usage is 'segmora -w FILE...'\n"},
    {"sync errors with silences", {"-e", "-s", "in.mp3"}, 1, "Error: usage is 'segmora -e FILE...'\n"},
    {"sync errors with a CD source: the -w check passes, -e fails first",
     {"-e", "-c", "a.cue", "in.mp3"}, 1, "Error: usage is 'segmora -e FILE...'\n"},
    {"CD source with fixed time", {"-c", "a.cue", "-t", "1.00", "in.mp3"}, 1,
     "Error: usage is 'segmora -c SOURCE FILE...''\n"},
    {"silences while wrapping", {"-s", "-l", "in.mp3"}, 1,
     "Error: usage is 'segmora -s [th=THRESHOLD,nt=NUMBER,off=OFFSET,rm] FILE...'\n"},
    {"silences without a file", {"-s"}, 1,
     "Error: usage is 'segmora -s [th=THRESHOLD,nt=NUMBER,off=OFFSET,rm] FILE...'\n"},
    {"fixed time without a file", {"-t", "1.00"}, 1, "Error: usage is 'segmora -t TIME FILE...'\n"},
    {"no time at all", {"in.mp3", "a.mp3", "b.mp3"}, 111,
     "Error: no valid splitpoints specified!\n'b.mp3' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n"},
    {"one time left", {"in.mp3", "2.00", "1.00", "3.00"}, 112,
     "Warning: omitting '1.00' (not enough seconds)\nError: no valid splitpoints found!\n"},
    {"ambiguous pattern", {"-o", "piece", "in.mp3", "0.00", "0.02", "EOF"}, 113,
     "Error: your output format may be ambiguous! (@t or @n missing)\n"},
    {"title unknown without a CD source", {"-o", "@t", "in.mp3", "0.00", "0.02", "EOF"}, 113,
     "Error: your output format may be ambiguous! (@t or @n missing)\n"},
    {"illegal variable", {"-o", "@x", "in.mp3", "0.00", "EOF"}, 127,
     "Error: illegal variable '@x' in output format. Allowed are: abtnpf\n"},
    {"nothing recognised in -p", {"-p", "th=abc", "in.mp3", "0.00", "EOF"}, 114,
     "Warning: bad threshold argument. It will be ignored!\n"
     "Error: bad argument for -p option. No valid value was recognized!\n"},
    {"threshold out of range with -s", {"-s", "-p", "th=-100", "in.mp3"}, 116,
     "Error: bad threshold (float between -96 and 0 dB) or gap (positive int)\n"},
    {"offset out of range with -a", {"-a", "-p", "off=1.5", "in.mp3", "0.00", "EOF"}, 117,
     "Error: bad offset value (float between -1 and 1)\n"},
    {"negative minimum with -s", {"-s", "-p", "min=-1", "in.mp3"}, 118,
     "Error: bad minimum silence value (positive float)\n"},
    {"standard input with -s", {"-s", "-"}, 119,
     "Warning: stdin \"-\" is supposed to be mp3 stream. Use \"o-\" for ogg.\n"
     "Error: can't use STDIN or -k option with -s -a -e -w (input must be seekable)\n"},
    {"standard input with the default gap of -a", {"-a", "-", "0.00", "EOF"}, 119,
     "Warning: stdin \"-\" is supposed to be mp3 stream. Use \"o-\" for ogg.\n"
     "Error: can't use STDIN or -k option with -s -a -e -w (input must be seekable)\n"},
    {"-k with -e", {"-k", "-e", "in.mp3"}, 119,
     "Error: can't use STDIN or -k option with -s -a -e -w (input must be seekable)\n"},
    {"Ogg by name", {"Song.Ogg", "0.00", "EOF"}, 102,
     "Error: program was compiled without ogg support. Can't split file.\n"},
    {"Ogg on standard input", {"o-", "0.00", "EOF"}, 102,
     "Warning: stdin \"o-\" is supposed to be ogg stream. Use \"-\" for mp3.\n"
     "Error: program was compiled without ogg support. Can't split file.\n"},
    {"Ogg with -e", {"-e", "x.ogg.mp3"}, 103, "Error: can't use error option with ogg!\n"},
    {"missing input", {"missing.mp3", "0.00", "EOF"}, 1, "missing.mp3: No such file or directory\n"},
    {"not an MP3 stream", {"text.bin", "0.00", "EOF"}, 121, "Error: input does not appear to be a valid mp3 stream\n"},
    {"a directory", {"folder", "0.00", "EOF"}, 121, "Error: input does not appear to be a valid mp3 stream\n"},
    {"an empty file", {"empty.mp3", "0.00", "EOF"}, 121, "Error: input does not appear to be a valid mp3 stream\n"},
    {"0xFF bytes", {"ff.mp3", "0.00", "EOF"}, 121, "Error: input does not appear to be a valid mp3 stream\n"},
    {"noise", {"noise.mp3", "0.00", "EOF"}, 121, "Error: input does not appear to be a valid mp3 stream\n"},
    {"a frame cut short", {"short.mp3", "0.00", "EOF"}, 121, "Error: input does not appear to be a valid mp3 stream\n"},
    {"an ID3v2 tag larger than the file", {"tag.mp3", "0.00", "EOF"}, 121,
     "Error: input does not appear to be a valid mp3 stream\n"},
};

// All rows run against one folder. missing.mp3 is not put there, which gives its row the system's
// message. a.cue is not there either, so the rows that name it also show that the usage error
// comes before any complaint about that file.
TEST(CommandLine, FailuresBeforeCutting)
{
    RunSetup setup = with_input();
    // The name alone decides: "Song.Ogg" is taken for Ogg in spite of its capital, and "x.ogg.mp3"
    // in spite of its last extension. The rows expect 102 and 103, not the 121 of an invalid
    // stream.
    setup.files["Song.Ogg"] = "not read";
    setup.files["x.ogg.mp3"] = "not read";
    setup.files["text.bin"] = read_file(fixture("not_mp3.bin"));
    // This entry is there for its parent: the row "a directory" passes "folder" itself as the
    // input.
    setup.files["folder/inside"] = "";
    setup.files["empty.mp3"] = "";
    // An MPEG audio frame header begins with eleven set bits, so these bytes look like a sync at
    // each position. Only the header's other fields, whose all-ones values are not valid, can rule
    // them out.
    setup.files["ff.mp3"] = std::string(8192, '\xFF');
    // Evenly spread random bytes would show the eleven sync bits about once in 2048 positions,
    // some eight times in 16384, so finding a sync alone must not be enough to accept an input.
    const Bytes noise = synthetic::noise(16384);
    setup.files["noise.mp3"] = std::string(noise.begin(), noise.end());
    // A fixture of 300 bytes or fewer would go in uncut, and the row would no longer test a
    // shortened frame.
    setup.files["short.mp3"] = read_file(fixture("one_frame.mp3")).substr(0, 300);
    // The explicit length 10 keeps the zero bytes, at which a plain literal would end after four
    // characters. An ID3v2 size has seven bits in each of its four bytes, so four times 0x7F
    // claims 268435455 bytes, and only 1000 follow.
    setup.files["tag.mp3"] = std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + std::string(1000, '\0');
    for (const FailureCase& failure : early_failures) {
        SCOPED_TRACE(failure.what);
        ProgramRun run = run_program(failure.args, "", setup);
        EXPECT_EQ(run.status, failure.status);
        EXPECT_EQ(after_banner(run.err), failure.err);
        EXPECT_EQ(run.out, "");
        // run.files includes the inputs, so an equal count means that no piece and no log was
        // added.
        EXPECT_EQ(run.files.size(), setup.files.size()) << "nothing may be written";
    }
}

TEST(CommandLine, OptionsMayFollowTheFileNamesUnlessPosixlyCorrect)
{
    // -n after the words is honoured: the piece ends with its last frame, no tag.
    ProgramRun permuted = run_program({"in.mp3", "0.00", "EOF", "-n", "-q"}, "", with_input());
    EXPECT_EQ(permuted.status, 0) << permuted.err;
    // Checked before the lookup below, because operator[] on a missing name would insert an empty
    // string and hide that the piece was not written.
    EXPECT_EQ(permuted.files.count("in_0.00_EOF.mp3"), 1u);
    EXPECT_EQ(permuted.files["in_0.00_EOF.mp3"], read_file(fixture("cbr128_plain.mp3")));

    // With POSIXLY_CORRECT the first word ends the options: "-n" becomes a bad time.
    RunSetup posix = with_input();
    posix.environment = {"POSIXLY_CORRECT=1"};
    ProgramRun strict = run_program({"in.mp3", "0.00", "EOF", "-n"}, "", posix);
    // The bad time is dropped with a warning and 0.00 and EOF remain, so the run still succeeds.
    // -q is not given here, since the warning has to be seen.
    EXPECT_EQ(strict.status, 0) << strict.err;
    EXPECT_NE(strict.err.find("Warning: omitting '-n' (bad time format)\n"), std::string::npos) << strict.err;

    // "--" ends the options, so a file may be called -n.
    RunSetup dashes = with_input("-n");
    // -q stands before "--"; behind it, it would be read as a word like the others.
    ProgramRun ended = run_program({"-q", "--", "-n", "0.00", "EOF"}, "", dashes);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.files.count("-n_0.00_EOF.mp3"), 1u);
}

// Each line_start is matched as a prefix. The typed -f rows end in a newline, which shows that no
// bitrate or total time follows, while the others stop before values that depend on the fixture.
// The 11025 Hz stream is reported as MPEG 2.
TEST(CommandLine, InformationLineOfEachInput)
{
    struct InfoCase {
        const char* fixture_name;
        std::vector<std::string> options;
        std::string line_start;
    };
    const InfoCase cases[] = {
        {"cbr128_tags.mp3", {}, cbr_info_line},
        {"cbr128_plain.mp3", {"-f"}, "MPEG 1 Layer 3 - 44100 Hz - Joint Stereo - FRAME MODE\n"},
        {"cbr128_plain.mp3", {"-f", "-k"}, "MPEG 1 Layer 3 - 44100 Hz - Joint Stereo - FRAME MODE NS\n"},
        {"mpeg2_mono.mp3", {}, "MPEG 2 Layer 3 - 22050 Hz - Mono - 64 Kb/s - Total time: 0m.0"},
        {"mpeg25.mp3", {}, "MPEG 2 Layer 3 - 11025 Hz - Mono - 32 Kb/s - Total time: 0m.0"},
        {"vbr_xing.mp3", {"-q"}, "MPEG 1 Layer 3 - 44100 Hz - "},
    };
    for (const InfoCase& info : cases) {
        SCOPED_TRACE(info.fixture_name);
        std::vector<std::string> args = info.options;
        for (const char* word : {"in.mp3", "0.00", "EOF"})
            args.push_back(word);
        ProgramRun run = run_program(args, "", with_input("in.mp3", info.fixture_name));
        EXPECT_EQ(run.status, 0) << run.err;
        // rfind with position 0 can only match at the very start and otherwise gives npos, so a
        // warning printed ahead of the information line fails the case.
        EXPECT_EQ(after_banner(run.err).rfind(info.line_start, 0), 0u) << run.err;
    }
}

TEST(CommandLine, XingFrameSwitchesToFrameModeWithAWarning)
{
    ProgramRun run = run_program({"in.mp3", "0.00", "EOF"}, "", with_input("in.mp3", "vbr_xing.mp3"));
    EXPECT_EQ(run.status, 0) << run.err;
    // Unlike the frame mode typed with -f above, the one switched to here goes on to show a total
    // time.
    EXPECT_EQ(after_banner(run.err).rfind("Warning: found Xing or Info header, mp3 may be VBR. Switching to Frame mode...\n"
                                          "MPEG 1 Layer 3 - 44100 Hz - Joint Stereo - FRAME MODE - Total time: 0m.0",
                                          0),
              0u)
        << run.err;
}

TEST(CommandLine, TheXingWarningComesBeforeTheRefusalOfAnInputBehindIt)
{
    // An Info frame in front of free-format frames: the analysis meets the one, then refuses the
    // other. What it met is told first, as it happened.
    const synthetic::FrameFormat free_format{0xFFFB0064u, 653, synthetic::mpeg1_stereo_side_info};
    // The 40 frames and 40 * 653 = 26120 bytes given here match what the loop appends; change them
    // together.
    synthetic::Bytes bytes = synthetic::xing_frame("Info", 15, 40, 40 * 653, free_format);
    for (int i = 0; i < 40; ++i)
        synthetic::append(bytes, synthetic::frame(free_format.header, static_cast<int>(free_format.frame_size)));
    const RunSetup setup{.files = {{"in.mp3", std::string(bytes.begin(), bytes.end())}}};
    ProgramRun run = run_program({"in.mp3", "0.00", "EOF"}, "", setup);
    // An input that is no MP3 stream also ends with 121, so only the message tells the two
    // refusals apart.
    EXPECT_EQ(run.status, 121);
    EXPECT_EQ(after_banner(run.err),
              "Warning: found Xing or Info header, mp3 may be VBR. Switching to Frame mode...\n"
              "Error: input is a free format mp3 stream (no bitrate in its frame headers). Can't split file.\n");
    // Quiet, neither the warning nor anything else comes before the refusal.
    run = run_program({"-q", "in.mp3", "0.00", "EOF"}, "", setup);
    EXPECT_EQ(after_banner(run.err),
              "Error: input is a free format mp3 stream (no bitrate in its frame headers). Can't split file.\n");
}

TEST(CommandLine, SeveralInputsEachGetTheirNameLine)
{
    RunSetup setup = with_input("a.mp3");
    setup.files["b.mp3"] = read_file(fixture("cbr128_plain.mp3"));
    ProgramRun run = run_program({"-q", "a.mp3", "b.mp3", "0.00", "EOF"}, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string err = after_banner(run.err);
    // Searching for both lines as one string also requires the information line to follow its name
    // line directly, even with -q.
    std::size_t a = err.find("a.mp3:\n" + cbr_info_line);
    std::size_t b = err.find("b.mp3:\n" + cbr_info_line);
    // npos is the largest value, so without these two checks a missing b.mp3 would still pass the
    // order test below.
    EXPECT_NE(a, std::string::npos) << err;
    EXPECT_NE(b, std::string::npos) << err;
    EXPECT_LT(a, b);

    // Both files are still in the folder: the name line depends on how many inputs the command
    // names.
    ProgramRun single = run_program({"-q", "a.mp3", "0.00", "EOF"}, "", setup);
    EXPECT_EQ(single.err.find("a.mp3:\n"), std::string::npos) << single.err;
}

TEST(CommandLine, SeekingChecksFollowTheSettingsInForce)
{
    // A gap of 0 turns auto-adjust off, so standard input passes.
    ProgramRun gapless = run_program({"-q", "-a", "-p", "gap=0", "-", "0.00", "EOF"},
                                     read_file(fixture("cbr128_plain.mp3")));
    // With the default gap the same kind of command is refused with 119 in the table above.
    EXPECT_EQ(gapless.status, 0) << gapless.err;

    // A gap too large for the splitter's 16 bits is held at its largest, not wrapped to a negative one.
    ProgramRun wide = run_program({"-a", "-p", "gap=40000", "in.mp3", "0.00", "EOF"}, "", with_input());
    EXPECT_EQ(wide.status, 0) << wide.err;
    // 32767 is the largest signed 16-bit value; 40000 wrapped would be 40000 - 65536 = -25536. The
    // threshold and offset shown are those in force when -p sets only the gap.
    EXPECT_NE(wide.err.find("Working with SILENCE AUTO-ADJUST (Threshold: -48.0 dB Gap: 32767 sec Offset: 0.80)\n"),
              std::string::npos)
        << wide.err;

    // Out-of-range values are only checked with -s or -a.
    ProgramRun unchecked = run_program({"-q", "-p", "th=-100", "in.mp3", "0.00", "EOF"}, "", with_input());
    // The same threshold given with -s ends the run with 116 in the table above.
    EXPECT_EQ(unchecked.status, 0) << unchecked.err;
}

TEST(CommandLine, WrappedNamesSwitchModeUnlessQuiet)
{
    RunSetup setup = with_input("MyCatenixAlbum.mp3");
    // The name holds "Catenix" in mixed case, so the search for the string ignores case.
    ProgramRun loud = run_program({"MyCatenixAlbum.mp3", "0.00", "EOF"}, "", setup);
    EXPECT_NE(loud.err.find("\nWARNING: CATENIX or ALBW string found in filename. Switching to wrap mode...\n"
                            "\t Remove string if program gives errors or if you want standard mode.\n\n"),
              std::string::npos)
        << loud.err;
    EXPECT_EQ(loud.err.find("MPEG 1 Layer 3"), std::string::npos) << "a wrapped file is not analysed";

    ProgramRun quiet = run_program({"-q", "MyCatenixAlbum.mp3", "0.00", "EOF"}, "", setup);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("WARNING: CATENIX"), std::string::npos);
    // The usual piece name shows that the quiet run cut the file in standard mode, although its
    // name still holds the string.
    EXPECT_EQ(quiet.files.count("MyCatenixAlbum_0.00_EOF.mp3"), 1u);
}

}  // namespace
