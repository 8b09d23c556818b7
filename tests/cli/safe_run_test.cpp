// End-to-end runs where a careless program destroys data or hides a failure: the input read back
// as its own output, names cut into one another, failed and half-written pieces, inputs without
// end, tags on standard output, FIFOs, and questions while standard input carries the input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/synthetic_stream.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t tag_size = 128;

struct ShellRun {
    int status;
    std::string err;
};

// Runs a shell command line in dir, where "segmora" names the built program, for the
// redirections, limits and FIFOs that the run helper does not make.
ShellRun in_shell(const fs::path& dir, const std::string& command_line)
{
    const std::string command = "cd '" + dir.string() + "' && segmora() { '" SEGMORA_BINARY "' \"$@\"; } && " +
                                command_line + " 2>err.txt";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(dir / "err.txt")};
}

// Re-splitting a piece read from standard input would name a later piece like the input and
// truncate it while it is read.
TEST(SafeRun, StandardInputThatIsAPieceOfTheRunIsRefusedBeforeItIsOpened)
{
    TempDir dir;
    const std::string input = read_file(fixture("cbr128_plain.mp3"));
    write_file(dir.path() / "0.01_EOF.mp3", input);
    const ShellRun run = in_shell(dir.path(), "segmora - 0.00 0.01 EOF < 0.01_EOF.mp3");
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_TRUE(contains(run.err, "Error: input and output are the same file.\n")) << run.err;
    EXPECT_EQ(read_file(dir.path() / "0.01_EOF.mp3"), input);
    EXPECT_FALSE(fs::exists(dir.path() / "0.00_0.01.mp3")) << "the whole plan is checked before its first piece";
}

// The closing line of a CD run is true: with a piece that could not be written it says so, and
// the run ends with status 1.
TEST(SafeRun, CdRunWithAFailedPieceDoesNotSayEveryFileWasSplit)
{
    TempDir dir;
    write_file(dir.path() / "a.mp3", read_file(fixture("cbr128_plain.mp3")));
    write_file(dir.path() / "a.cue", "PERFORMER \"P\"\nTITLE \"A\"\nFILE \"a.mp3\" MP3\n"
                                     "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:00\n"
                                     "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:05:00\n");
    // As above: the one-second pieces fit in 40 blocks, the four-second one does not.
    const ShellRun run = in_shell(dir.path(), "trap '' XFSZ; ulimit -f 40; segmora -n -c a.cue a.mp3");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "P - 02 - Two.mp3... FAILED!\n")) << run.err;
    EXPECT_FALSE(contains(run.err, "All files successfully splitted!")) << run.err;
    EXPECT_TRUE(contains(run.err, "\n1 of 3 files could not be splitted! ")) << run.err;
    EXPECT_TRUE(fs::exists(dir.path() / "P - 03 - Three.mp3")) << "the run went on";
    EXPECT_FALSE(fs::exists(dir.path() / "P - 02 - Two.mp3"));
}

// A name past its limit was cut, and the cut names of several pieces came out the same. The whole
// plan is checked first: no piece is written.
TEST(SafeRun, NameThatWouldPassItsLimitEndsTheRunBeforeTheFirstPiece)
{
    // 493 characters: "DIR/s_00.00_00.01.mp3" is 511 long, "DIR/s_00.01_10.00.50.mp3" 514.
    std::string directory = std::string(240, 'd') + "/" + std::string(252, 'e');
    ASSERT_EQ(directory.size(), 493u);
    RunSetup setup;
    setup.files = {{"s.mp3", read_file(fixture("cbr128_plain.mp3"))}, {directory + "/keep", ""}};
    const ProgramRun run = run_program({"-d", directory, "s.mp3", "00.00", "00.01", "10.00.50", "EOF"}, "", setup);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "Error: output file name longer than 511 characters: " + directory +
                                      "/s_00.01_10.00.50.mp3\n"))
        << run.err;
    EXPECT_EQ(run.files.count(directory + "/s_00.00_00.01.mp3"), 0u);
    EXPECT_EQ(run.files.size(), 2u) << "the input and the directory's file";
}

// A write that fails is reported with the piece's name and the system's reason, the piece
// removed, the run goes on and ends with status 1.
TEST(SafeRun, FailedPieceIsRemovedAndTheRunEndsWithStatus1)
{
    TempDir dir;
    const std::string input = read_file(fixture("cbr128_plain.mp3"));
    write_file(dir.path() / "a.mp3", input);
    // 40 blocks (of 512 or 1024 bytes, as the shell counts them): the first and third pieces, of
    // one second each, fit; the second, of four seconds, does not.
    const ShellRun run = in_shell(dir.path(), "trap '' XFSZ; ulimit -f 40; segmora -n a.mp3 0.00 0.01 0.05 EOF");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "a_0.01_0.05.mp3... FAILED!\nError: a_0.01_0.05.mp3: File too large\n")) << run.err;
    EXPECT_TRUE(fs::exists(dir.path() / "a_0.00_0.01.mp3"));
    EXPECT_TRUE(fs::exists(dir.path() / "a_0.05_EOF.mp3")) << "the run went on";
    EXPECT_FALSE(fs::exists(dir.path() / "a_0.01_0.05.mp3")) << "no partial piece stays behind";
    EXPECT_EQ(read_file(dir.path() / "a.mp3"), input);

    if (fs::is_character_file("/dev/full")) {
        const ShellRun full = in_shell(dir.path(), "segmora -o - a.mp3 0.00 0.01 EOF > /dev/full");
        EXPECT_EQ(full.status, 1) << full.err;
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

// A file size limit ended the run by SIGXFSZ with half a piece on disk; the write now fails
// like any other: the piece is removed, the run goes on and ends with status 1.
TEST(SafeRun, FileSizeLimitFailsThePieceInsteadOfKillingTheRun)
{
    const std::string input = read_file(fixture("cbr128_plain.mp3"));
    RunSetup setup{.files = {{"a.mp3", input}}};
    setup.file_size_limit = 40 * 1024;  // the one-second pieces fit, the four-second one does not
    const ProgramRun run = run_program({"-n", "a.mp3", "0.00", "0.01", "0.05", "EOF"}, "", setup);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "a_0.01_0.05.mp3... FAILED!\nError: a_0.01_0.05.mp3: File too large\n")) << run.err;
    EXPECT_EQ(run.files.count("a_0.00_0.01.mp3"), 1u);
    EXPECT_EQ(run.files.count("a_0.05_EOF.mp3"), 1u) << "the run went on";
    EXPECT_EQ(run.files.count("a_0.01_0.05.mp3"), 0u) << "no partial piece stays behind";
    EXPECT_EQ(run.files.at("a.mp3"), input);
}

// An endless input holding no MP3 was searched at full CPU for ever.
TEST(SafeRun, EndlessInputWithoutFramesIsRefused)
{
    const ProgramRun file = run_program({"/dev/zero", "0.00", "EOF"});
    EXPECT_EQ(file.status, 121);
    EXPECT_TRUE(contains(file.err, "Error: input does not appear to be a valid mp3 stream\n")) << file.err;
    const ProgramRun piped = run_program({"-", "0.00", "EOF"}, std::string(std::size_t{20} << 20, '\0'));
    EXPECT_EQ(piped.status, 121);
    EXPECT_TRUE(contains(piped.err, "Error: input does not appear to be a valid mp3 stream\n")) << piped.err;
}

// Pieces on standard output get their tag as pieces in files do, and never the input's own too.
TEST(SafeRun, PiecesOnStandardOutputCarryTheirTagAlone)
{
    const std::string input = read_file(fixture("cbr128_tags.mp3"));  // 1000-byte ID3v2 tag, ID3v1 tag
    const std::string audio = input.substr(1000, input.size() - 1000 - tag_size);
    const std::string input_tag = input.substr(input.size() - tag_size);
    auto check = [&](const std::string& out, const char* what) {
        ASSERT_EQ(out.size(), audio.size() + tag_size) << what;
        EXPECT_EQ(out.substr(0, audio.size()), audio) << what;
        EXPECT_EQ(out.substr(audio.size(), 3), "TAG") << what;
        EXPECT_NE(out.substr(audio.size()), input_tag) << what;
    };
    {
        const ProgramRun piped = run_program({"-o", "-", "t.mp3", "0.00", "EOF"}, "", RunSetup{.files = {{"t.mp3", input}}});
        EXPECT_EQ(piped.status, 0) << piped.err;
        check(piped.out, "into a pipe");
    }
    TempDir dir;
    write_file(dir.path() / "t.mp3", input);
    const ShellRun into_file = in_shell(dir.path(), "segmora -o - t.mp3 0.00 EOF > out.mp3");
    EXPECT_EQ(into_file.status, 0) << into_file.err;
    check(read_file(dir.path() / "out.mp3"), "into a file");
}

// A FIFO named as the input cannot be positioned: it is read forward only, as with -k.
TEST(SafeRun, FifoInputIsReadForwardOnly)
{
    TempDir dir;
    const std::string input = read_file(fixture("cbr128_plain.mp3"));
    write_file(dir.path() / "source.bin", input);
    const ShellRun run =
        in_shell(dir.path(), "mkfifo in.mp3 && { timeout 20 cat source.bin > in.mp3 & } && segmora -n in.mp3 0.00 0.02 EOF");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "in_0.02_EOF.mp3... OK (EOF)\n")) << run.err;
    EXPECT_EQ(read_file(dir.path() / "in_0.00_0.02.mp3") + read_file(dir.path() / "in_0.02_EOF.mp3"), input);

    const ShellRun seeking = in_shell(dir.path(), "{ timeout 20 cat source.bin > in.mp3 & } && segmora -e in.mp3");
    EXPECT_EQ(seeking.status, 119) << seeking.err;
    EXPECT_TRUE(contains(seeking.err, "can't use STDIN or -k option with -s -a -e -w (input must be seekable)"))
        << seeking.err;
}

// Ten clean frames, then 1200 pairs of frames each followed by a stray byte: over 1000 sync
// errors. (A decoder that has lost sync takes a frame only when the next one follows it.)
std::string stream_with_sync_errors()
{
    synthetic::Bytes bytes = synthetic::frames(10);
    for (int i = 0; i < 1200; ++i) {
        synthetic::append(bytes, synthetic::frames(2));
        bytes.push_back(0x00);
    }
    return std::string(bytes.begin(), bytes.end());
}

const std::string question = "Warning: Too many sync errors! This may not be a mp3 file. Continue? (y/n) ";

// The question must not read its answer from the MP3 data on standard input: it is asked on the
// terminal, and without one it is answered as quiet mode answers it. A run ended there leaves no
// half-written piece.
TEST(SafeRun, SyncErrorQuestionIsAskedWhereTheAnswerCanComeFrom)
{
    const std::string input = stream_with_sync_errors();
    const std::vector<std::string> from_stdin = {"-f", "-", "0.00", "EOF"};
    {
        SCOPED_TRACE("standard input, no at the terminal");
        const ProgramRun run = run_program(from_stdin, input, RunSetup{.terminal_input = "n\n"});
        EXPECT_EQ(run.status, 125) << run.err;
        EXPECT_TRUE(contains(run.err, question + "Error: Aborted.\n")) << run.err;
        EXPECT_EQ(run.files.count("0.00_EOF.mp3"), 0u);
    }
    {
        SCOPED_TRACE("standard input, yes at the terminal");
        const ProgramRun run = run_program(from_stdin, input, RunSetup{.terminal_input = "y\n"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, question)) << run.err;
        EXPECT_EQ(run.files.count("0.00_EOF.mp3"), 1u);
    }
    {
        SCOPED_TRACE("standard input, no terminal");
        const ProgramRun run = run_program(from_stdin, input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(contains(run.err, question)) << run.err;
        EXPECT_EQ(run.files.count("0.00_EOF.mp3"), 1u);
    }
    for (const bool forward_only : {false, true}) {
        SCOPED_TRACE(forward_only ? "a file with -k, no on standard input" : "a file, no on standard input");
        std::vector<std::string> args = {"-f", "s.mp3", "0.00", "EOF"};
        if (forward_only)
            args.insert(args.begin(), "-k");
        const ProgramRun run = run_program(args, "n\n", RunSetup{.files = {{"s.mp3", input}}});
        EXPECT_EQ(run.status, 125) << run.err;
        EXPECT_TRUE(contains(run.err, question + "Error: Aborted.\n")) << run.err;
        EXPECT_EQ(run.files.count("s_0.00_EOF.mp3"), 0u);
    }
}

}  // namespace
