// The first thing every run prints, and the usage text for a command line that names no job.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"

namespace {

// The version macro has to be a string literal, as it is joined with its neighbours at compile
// time. The tests use this text only as the start of the first line, so more may follow on it.
const std::string banner_start = "Segmora " SEGMORA_VERSION " (2004/Sep/28)";
const std::string warranty_line = "THIS SOFTWARE COMES WITH ABSOLUTELY NO WARRANTY! USE AT YOUR OWN RISK!\n";

const std::string usage_text =
    "USAGE (Please read man page for complete documentation)\n"
    "      segmora [OPTIONS] FILE... [BEGIN_TIME] [END_TIME...]\n"
    "      TIME FORMAT: min.sec[.0-99], even if minutes are over 59. \n"
    "      Or mm:ss[.fff] or h:mm:ss[.fff], as a clock shows them.\n"
    "      Or seconds with an s after them, up to 3 decimals: 90s, 1.5s, 3600.250s\n"
    "OPTIONS\n"
    " -w   Splits wrapped files created with Catenix or AlbumWrap.\n"
    " -l   Lists the tracks from file without extraction. (Only for wrapped mp3)\n"
    " -e   Error mode: split mp3 with sync error detection. (For concatenated mp3)\n"
    " -f   Frame mode (mp3 only): process all frames. For higher precision and VBR.\n"
    " -x   Exact cuts: every piece decodes to exactly the samples asked in players\n"
    "      that honour the LAME gapless fields; a player without gapless support\n"
    "      also plays 26 to 52 ms of the audio before the piece, and the pieces no\n"
    "      longer join back to the input byte for byte.\n"
    " -c + file.cddb, file.cue or \"query\". Get splitpoints and filenames from a\n"
    "      .cddb or .cue file or from Internet (\"query\"). Use -a to auto-adjust.\n"
    "      \"chapters\": cut each file at the chapters of its own ID3v2 tag.\n"
    " -t + TIME: to split files every fixed time len. (TIME format same as above). \n"
    " -s   Silence detection: automatically find splitpoint. (Use -p for arguments)\n"
    " -a   Auto-Adjust splitpoints with silence detection. (Use -p for arguments)\n"
    " -p + PARAMETERS (th, nt, off, min, rm, gap, shortest): arguments for -s, -a.\n"
    " -o + FORMAT: output filename pattern. Can contain those variables:\n"
    "      @a: artist, @p: performer (only CUE), @b: album, @t: title, @n: number\n"
    "      @f: the input's file name without its folder and its extension\n"
    " -d + DIRNAME: to put all output files in the directory DIRNAME.\n"
    " -k   Consider input not seekable (slower). Default when input is STDIN (-).\n"
    " -n   No Tag: does not write ID3v1 or vorbis comment. If you need clean files.\n"
    " -q   Quiet mode: do not prompt for anything and print less messages.\n"
    " -2   Also write an ID3v2.3 tag: full-length fields, the input's album data kept.\n"
    " -P   Print the pieces each input would be cut into (the plan), write none.\n"
    " --no-clobber: never replace a file that is there; refuse the input instead.\n"
    " -h, --help: print this text. -V, --version: print the version.\n";

// Too few words and no mode option: the banner, the usage text and status 1, nothing else.
struct UsageCase {
    const char* what;
    std::vector<std::string> args;
};

// The last case has three words and still counts as too few, since -f only changes how a file is
// processed.
const UsageCase usage_cases[] = {
    {"no arguments", {}},
    {"a file and one time", {"sample.mp3", "0.10"}},
    {"frame mode does not count as a job", {"-f", "sample.mp3", "0.10"}},
};

TEST(Banner, TooFewWordsPrintBannerAndUsage)
{
    for (const UsageCase& usage_case : usage_cases) {
        SCOPED_TRACE(usage_case.what);
        // The input is really there, so a missing file cannot be what ends the run.
        ProgramRun run = run_program(usage_case.args, "", {.files = {{"sample.mp3", read_file(fixture("cbr128_plain.mp3"))}}});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // rfind with position 0 can match only at the very start, which makes this a test for a
        // prefix.
        ASSERT_EQ(run.err.rfind(banner_start, 0), 0u) << run.err;
        std::size_t first_line_end = run.err.find('\n');
        ASSERT_NE(first_line_end, std::string::npos);
        // The rest of the first line is skipped; from there on the comparison is for equality, so
        // nothing may stand between the two texts or follow them.
        EXPECT_EQ(run.err.substr(first_line_end + 1), warranty_line + usage_text);
        // The count includes the placed sample.mp3, so 1 means that the run created no file.
        EXPECT_EQ(run.files.size(), 1u) << "only the placed input may be there";
    }
}

TEST(Banner, ComesBeforeAnError)
{
    // The option comes without a file, so the run ends in an error instead of the usage text.
    ProgramRun run = run_program({"-l"});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.err.rfind(banner_start, 0), 0u) << run.err;
    std::size_t warranty_at = run.err.find(warranty_line);
    ASSERT_NE(warranty_at, std::string::npos);
    // All that follows the warranty line has to be this one message, so the usage text must not
    // appear as well.
    EXPECT_EQ(run.err.substr(warranty_at + warranty_line.size()), "Error: usage is 'segmora -w FILE...'\n");
}

// The ways users ask for help: the usage text and the version line on standard output, status
// 0, whatever else the command line holds; the banner goes to standard error as in every run.
// A long option that is not one of them fails as the letters always did.
TEST(Banner, HelpAndVersionAnswerOnStandardOutput)
{
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err_end;
    } cases[] = {
        {{"--help"}, 0, usage_text, warranty_line},
        {{"-f", "--help", "in.mp3", "0.10"}, 0, usage_text, warranty_line},
        {{"-h"}, 0, usage_text, warranty_line},
        {{"-fh", "in.mp3", "0.10"}, 0, usage_text, warranty_line},
        {{"--version"}, 0, "", warranty_line},
        {{"-V"}, 0, "", warranty_line},
        {{"-V", "-h"}, 0, "", warranty_line},
        {{"--verbose"}, 1, "", "illegal option -- -\nError: Run without arguments for HELP. Read man page for complete documentation\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProgramRun run = run_program(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.args[0] == "--version" || c.args[0] == "-V") {
            EXPECT_EQ(run.out.rfind(banner_start, 0), 0u) << run.out;
            EXPECT_EQ(run.out, run.err.substr(0, run.err.find('\n') + 1));
        } else {
            EXPECT_EQ(run.out, c.out);
        }
        EXPECT_EQ(run.err.rfind(banner_start, 0), 0u) << run.err;
        EXPECT_TRUE(run.err.ends_with(c.err_end)) << run.err;
    }
}

// The options the man page describes, as written there: the words of each item's tag line in
// OPTIONS that start with a hyphen ("-t", "--no-clobber").
std::set<std::string> man_page_options()
{
    const std::filesystem::path page =
        std::filesystem::path(SEGMORA_FIXTURES).parent_path().parent_path() / "docs" / "segmora.1";
    std::istringstream lines(read_file(page));
    std::set<std::string> options;
    bool in_options = false;
    bool tag_line = false;
    const std::regex option_word(R"((^|[ "])((\\-){1,2}[A-Za-z0-9][a-z\\-]*))");
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".SH"))
            in_options = line == ".SH OPTIONS";
        if (in_options && tag_line)
            for (std::sregex_iterator word(line.begin(), line.end(), option_word), end; word != end; ++word)
                options.insert(std::regex_replace((*word)[2].str(), std::regex(R"(\\-)"), "-"));
        tag_line = line == ".TP";
    }
    return options;
}

// Whether the usage text tells of the option: as the start of a line, or named with another
// (" -h, --help: ... -V, --version:"), before its text.
bool usage_tells_of(const std::string& usage, const std::string& option)
{
    for (const char* before : {"\n ", ", ", ". "})
        for (const char* after : {" ", ":", ","})
            if (usage.find(before + option + after) != std::string::npos)
                return true;
    return false;
}

// The usage text, the man page and the options the program takes agree: every letter the
// program accepts and every option the man page describes is in the usage text, and the program
// accepts each the man page describes. --no-clobber and -o's @f were missing from it.
TEST(Banner, UsageTextNamesEveryOptionTheProgramTakes)
{
    const std::string usage = run_program({"--help"}).out;
    const std::set<std::string> described = man_page_options();
    ASSERT_GE(described.size(), 20u) << "the OPTIONS section was not found";
    for (const std::string& option : described) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(usage_tells_of(usage, option));
        // An argument, where the option takes one, then --help: accepted options reach the help.
        const ProgramRun run = run_program({option, "x", "--help"});
        EXPECT_EQ(run.status, 0) << run.err;
    }
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (const char letter : letters) {
        const std::string option = std::string("-") + letter;
        SCOPED_TRACE(option);
        const ProgramRun run = run_program({option, "x", "--help"});
        const bool accepted = run.status == 0;
        EXPECT_EQ(accepted, run.err.find("illegal option") == std::string::npos) << run.err;
        if (accepted) {
            EXPECT_TRUE(usage_tells_of(usage, option));
            EXPECT_TRUE(described.contains(option)) << "accepted, but not in the man page";
        }
    }
    EXPECT_NE(usage.find("      @f: "), std::string::npos);
}

}  // namespace
