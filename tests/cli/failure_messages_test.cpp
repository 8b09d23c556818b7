// Messages that say which piece or input failed and why: a piece of the silence or sync-error
// split that could not be written, standard input named twice, and the closing line of the
// standard and fixed-time modes when pieces failed. Writes fail by a file size limit
// (RLIMIT_FSIZE), as on a full disk.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"

namespace {

// Runs the built program on small MP3 inputs and compares its exit status and standard error with
// expected text. The table of cases feeds one parameterized test, which places the same three
// input files for each case and varies the arguments, standard input and file size limit. Two
// further tests build their own setups: one checks that runs without a failure print no failure
// count, the other that control characters in file names come out as question marks. Expected text
// is matched as a substring, so progress lines around it may differ.
struct MessageCase {
    const char* what;
    std::vector<std::string> args;
    bool input_on_standard_input;
    // Empty leaves the run without a limit, as in the standard input case, whose failure has
    // nothing to do with writing.
    std::optional<long> file_size_limit;
    int status;
    // Where it spans several lines, they must follow each other directly, so the order of messages
    // is checked too.
    std::string err_part;  // part of standard error
};

// The plain tests below use the same suite name; the parameterized ones run as
// Cases/FailureMessage, so their fixtures do not clash.
class FailureMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(FailureMessage, SaysWhatFailedAndWhy)
{
    const MessageCase& c = GetParam();
    const std::string joined = read_file(fixture("joined_128_tags.mp3")) + read_file(fixture("joined_192_info.mp3"));
    // All three files are there in each case; the arguments pick the one that is read.
    RunSetup setup{.files = {{"a.mp3", read_file(fixture("cbr128_plain.mp3"))},
                             {"s.mp3", read_file(fixture("silences.mp3"))},
                             {"j.mp3", joined}}};
    setup.file_size_limit = c.file_size_limit;
    const ProgramRun run = run_program(c.args, c.input_on_standard_input ? setup.files.at("a.mp3") : "", setup);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
}

// At 16000 bytes a second, the piece from 0.01 to 0.04 needs about 48000 bytes and breaks the
// 40000 limit, while its neighbours of one and about two seconds fit: 1 of 3. With -t 0.03 the
// first piece already fails and the run stops, hence 1 of 1; three seconds at 44100 Hz and 1152
// samples a frame make 115 frames. The first field becomes the test name, so it must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureMessage,
    testing::Values(
        MessageCase{"silence_split_piece_not_written", {"-s", "s.mp3"}, false, 20000, 1,
                    "  50 % -> Splitting Track 02.mp3... FAILED\nError: Track 02.mp3: File too large\n  75 % -> "},
        MessageCase{"sync_split_piece_not_written", {"-q", "-e", "j.mp3"}, false, 20000, 127,
                    "Splitting Track 01.mp3... FAILED\nError: Track 01.mp3: File too large\n"},
        MessageCase{"standard_input_twice", {"-", "-", "0.00", "0.01", "EOF"}, true, std::nullopt, 121,
                    "-:\nError: standard input was already read by an earlier input of this run; it can be read "
                    "only once.\n"},
        MessageCase{"standard_mode_closing_line", {"a.mp3", "0.00", "0.01", "0.04", "EOF"}, false, 40000, 1,
                    "Splitting a_0.01_0.04.mp3... FAILED!\nError: a_0.01_0.04.mp3: File too large\n"
                    " 100 % -> Splitting a_0.04_EOF.mp3... OK (EOF)\n\n1 of 3 files could not be splitted! \n"},
        MessageCase{"fixed_time_closing_line_in_frame_mode", {"-f", "-t", "0.03", "a.mp3"}, false, 40000, 1,
                    "\n1 of 1 files could not be splitted! Processed 115 frames - Sync errors: 0\n"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.what); });

// Every piece written: no closing line about failures.
TEST(FailureMessage, NoneWhenEveryPieceIsWritten)
{
    const RunSetup setup{.files = {{"a.mp3", read_file(fixture("cbr128_plain.mp3"))}}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a.mp3", "0.00", "0.01", "EOF"}, std::vector<std::string>{"-t", "0.03", "a.mp3"}}) {
        const ProgramRun run = run_program(args, "", setup);
        EXPECT_EQ(run.status, 0) << run.err;
        // Keep this phrase equal to the closing line in the table above, or the check passes
        // whatever is printed.
        EXPECT_EQ(run.err.find("could not be splitted"), std::string::npos) << run.err;
    }
}

// A file name in a message goes to the terminal as every outside text does: its controls, C0
// and C1, as '?'.
TEST(FailureMessage, FileNamesReachTheTerminalWithoutTheirControls)
{
    const std::string input = read_file(fixture("cbr128_plain.mp3"));
    // 501 characters; with the control character, a slash and the 18 of the piece's name the path
    // reaches 521, over the 511 limit.
    const std::string long_folder = std::string(300, 'd') + "/" + std::string(200, 'e');
    const struct {
        const char* what;
        std::vector<std::string> args;
        // The name the MP3 is placed under. The case of the missing input uses another name here,
        // so that its argument finds no file.
        std::string input_name;
        int status;
        std::string err_part;
    } cases[] = {
        {"cannot be created", {"-d", "blocked", "in\x1b[1m.mp3", "0.00", "EOF"}, "in\x1b[1m.mp3", 1,
         "blocked/in?[1m_0.00_EOF.mp3: Not a directory\n"},
        {"cannot be created, C1 in UTF-8", {"-d", "blocked", std::string("in\xc2\x9b") + "1m.mp3", "0.00", "EOF"},
         std::string("in\xc2\x9b") + "1m.mp3", 1, "blocked/in?1m_0.00_EOF.mp3: Not a directory\n"},
        {"longer than 511 characters", {"-d", long_folder + "\x1b", std::string("in\x9b") + "1m.mp3", "0.00", "EOF"},
         std::string("in\x9b") + "1m.mp3", 1,
         "Error: output file name longer than 511 characters: " + long_folder + "?/in?1m_0.00_EOF.mp3\n"},
        {"the input that cannot be opened", {"missing\x1b[2J.mp3", "0.00", "EOF"}, "other.mp3", 1,
         "missing?[2J.mp3: No such file or directory\n"},
        {"the name line of many inputs", {"-q", "-o", "@n", "in\x1b[1m.mp3", "in\x1b[1m.mp3", "0.00", "EOF"},
         "in\x1b[1m.mp3", 1, "in?[1m.mp3:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A plain file named blocked makes -d blocked fail with "Not a directory".
        RunSetup setup{.files = {{c.input_name, input}, {"blocked", "a file where the folder would be"}}};
        const ProgramRun run = run_program(c.args, "", setup);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
        // Finds the C1 control both as a lone byte and as the second byte of its UTF-8 form.
        EXPECT_EQ(run.err.find('\x9b'), std::string::npos) << run.err;
    }
}

}  // namespace
