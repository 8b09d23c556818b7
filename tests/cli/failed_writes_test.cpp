// A write that fails (a file size limit, a full file system, a closed pipe) is said for what it
// is: the piece's name and the system's reason, the piece removed, status 1 in every mode (the
// sync split keeps its 127), never a status that blames the input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/wrapped_album.h"

namespace {

namespace fs = std::filesystem;

std::string plain()
{
    return read_file(fixture("cbr128_plain.mp3"));
}

void expect_no_hidden_file(const fs::path& dir)
{
    EXPECT_EQ(unfinished_files(dir), std::vector<fs::path>{});
}

const char three_tracks[] = "PERFORMER \"P\"\nTITLE \"A\"\nFILE \"a.mp3\" MP3\n"
                            "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:01:00\n"
                            "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:05:00\n";

struct LimitCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::string stdin_data;
    long limit;                 // bytes a file may grow to
    int status;
    std::string message;        // on standard error, whole
    std::set<std::string> made;  // files written besides the ones placed: exactly these
};

std::vector<LimitCase> limit_cases()
{
    const std::string input = plain();
    // The one-second pieces (16 kB) fit in 40 kB, the four-second one does not.
    const std::vector<std::string> times = {"0.00", "0.01", "0.05", "EOF"};
    auto with_times = [&](std::vector<std::string> args) {
        args.insert(args.end(), times.begin(), times.end());
        return args;
    };
    return {
        {"ByteMode", with_times({"-n", "a.mp3"}), {{"a.mp3", input}}, "", 40960, 1,
         "  66 % -> Splitting a_0.01_0.05.mp3... FAILED!\nError: a_0.01_0.05.mp3: File too large\n"
         " 100 % -> Splitting a_0.05_EOF.mp3... OK (EOF)\n",
         {"a_0.00_0.01.mp3", "a_0.05_EOF.mp3"}},
        {"FrameMode", with_times({"-n", "-f", "a.mp3"}), {{"a.mp3", input}}, "", 40960, 1,
         "Splitting a_0.01_0.05.mp3... FAILED!\nError: a_0.01_0.05.mp3: File too large\n",
         {"a_0.00_0.01.mp3", "a_0.05_EOF.mp3"}},
        {"ExactCuts", with_times({"-n", "-x", "a.mp3"}), {{"a.mp3", input}}, "", 40960, 1,
         "Splitting a_0.01_0.05.mp3... FAILED!\nError: a_0.01_0.05.mp3: File too large\n",
         {"a_0.00_0.01.mp3", "a_0.05_EOF.mp3"}},
        {"FromAPipe", with_times({"-n", "-"}), {}, input, 40960, 1,
         "Splitting 0.01_0.05.mp3... FAILED!\nError: 0.01_0.05.mp3: File too large\n",
         {"0.00_0.01.mp3", "0.05_EOF.mp3"}},
        {"ExactCutsFromAPipe", with_times({"-n", "-x", "-"}), {}, input, 40960, 1,
         "Splitting 0.01_0.05.mp3... FAILED!\nError: 0.01_0.05.mp3: File too large\n",
         {"0.00_0.01.mp3", "0.05_EOF.mp3"}},
        // A failed window was taken for one past the input ("begin is out of file", 132).
        {"FixedTime", {"-n", "-t", "0.02", "a.mp3"}, {{"a.mp3", input}}, "", 20480, 1,
         "Splitting a_000.00_000.02.mp3... FAILED!\nError: a_000.00_000.02.mp3: File too large\n", {}},
        {"FixedTimeInFrameMode", {"-n", "-f", "-t", "0.02", "a.mp3"}, {{"a.mp3", input}}, "", 20480, 1,
         "Splitting a_000.00_000.02.mp3... FAILED!\nError: a_000.00_000.02.mp3: File too large\n", {}},
        {"CdTracks", {"-n", "-q", "-c", "a.cue", "a.mp3"}, {{"a.mp3", input}, {"a.cue", three_tracks}}, "", 40960, 1,
         "P - 02 - Two.mp3... FAILED!\nError: P - 02 - Two.mp3: File too large\n",
         {"P - 01 - One.mp3", "P - 03 - Three.mp3"}},
        {"Silences", {"-q", "-s", "s.mp3"}, {{"s.mp3", read_file(fixture("silences.mp3"))}}, "", 20480, 1,
         "Splitting Track 02.mp3... FAILED\nError: Track 02.mp3: File too large\n",
         {"Track 03.mp3", "Track 04.mp3", "segmora.log"}},
        // A member that could not be written said the album was damaged (133).
        {"WrappedMember", {"-q", "-w", "album.mp3"},
         {{"album.mp3", make_catenix({{"one.mp3", std::string(300, 'x')}, {"big.mp3", std::string(30000, 'y')},
                                      {"three.mp3", std::string(200, 'z')}})}},
         "", 20480, 1, "big.mp3... FAILED\nError: big.mp3: File too large\n", {"one.mp3"}},
    };
}

// RLIMIT_FSIZE (with SIGXFSZ ignored, as the program sets it) fails the write like a full disk.
TEST(FailedWrites, FileSizeLimitNamesThePieceInEveryMode)
{
    for (const LimitCase& test : limit_cases()) {
        SCOPED_TRACE(test.name);
        RunSetup setup{.files = test.files};
        setup.file_size_limit = test.limit;
        const ProgramRun run = run_program(test.args, test.stdin_data, setup);
        EXPECT_EQ(run.status, test.status) << run.err;
        EXPECT_TRUE(contains(run.err, test.message)) << run.err;
        EXPECT_FALSE(contains(run.err, "out of file")) << run.err;
        EXPECT_FALSE(contains(run.err, "damaged")) << run.err;
        std::set<std::string> expected = test.made;
        for (const auto& [name, content] : test.files) {
            expected.insert(name);
            EXPECT_EQ(run.files.at(name), content) << name << " changed";
        }
        std::set<std::string> present;
        for (const auto& [name, content] : run.files)
            present.insert(name);
        EXPECT_EQ(present, expected);
    }
}

struct ShellRun {
    int status;
    std::string err;
};

// Runs a shell command line in dir, where "segmora" names the built program and its status is
// left in the file status.txt.
ShellRun in_shell(const fs::path& dir, const std::string& command_line)
{
    const std::string command = "cd '" + dir.string() + "' && segmora() { '" SEGMORA_BINARY "' \"$@\"; echo $? >status.txt; } && " +
                                command_line + " 2>err.txt";
    const int raw = std::system(command.c_str());
    ShellRun run{-1, read_file(dir / "err.txt")};
    if (WIFEXITED(raw) && fs::exists(dir / "status.txt"))
        run.status = std::stoi(read_file(dir / "status.txt"));
    return run;
}

// Where SIGPIPE is ignored, a closed pipe ends the run at once: no later piece is tried.
TEST(FailedWrites, ClosedPipeEndsTheRunAtOnce)
{
    const TempDir dir;
    write_file(dir / "a.mp3", plain());
    const ShellRun run =
        in_shell(dir.path(), "trap '' PIPE; segmora -n -o - a.mp3 0.00 0.01 0.02 0.03 0.04 EOF 2>err.txt | head -c 100 >/dev/null");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "FAILED!\nError: -: Broken pipe\n")) << run.err;
    EXPECT_TRUE(run.err.ends_with("Error: -: Broken pipe\n")) << "nothing is tried after it:\n" << run.err;
}

// --no-clobber: a file that takes a piece's name while the piece is written (after the plan was
// checked) is kept; that piece fails, the run goes on and ends with status 1.
TEST(FailedWrites, NoClobberKeepsAFileThatAppearsDuringThePiece)
{
    const TempDir dir;
    const std::string input = plain();
    write_file(dir / "a.mp3", input);
    // The second piece starts at 32 kB: the file appears while the pipe holds back the rest.
    const ShellRun run = in_shell(dir.path(), "{ head -c 40000 a.mp3; sleep 0.5; echo came >0.02_0.04.mp3; "
                                              "tail -c +40001 a.mp3; } | segmora -n --no-clobber - 0.00 0.02 0.04 EOF");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "Splitting 0.02_0.04.mp3... FAILED!\nError: 0.02_0.04.mp3: File exists\n")) << run.err;
    EXPECT_EQ(read_file(dir / "0.02_0.04.mp3"), "came\n");
    EXPECT_TRUE(fs::exists(dir / "0.00_0.02.mp3"));
    EXPECT_TRUE(fs::exists(dir / "0.04_EOF.mp3")) << "the run went on";
    expect_no_hidden_file(dir.path());
}

// A file system that fills up: the piece that does not fit says "No space left on device" and is
// removed, the ones before it stay whole. Made in a mount namespace of the test's own, where the
// system lets a user have one.
TEST(FailedWrites, FullFileSystemNamesThePiece)
{
    if (std::system("unshare -r -m sh -c 'mount -t tmpfs -o size=64k none /tmp' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (unshare -r -m with a tmpfs): the full-disk case "
                        "is left to the file size limit";
    const TempDir dir;
    const std::string input = plain();
    write_file(dir / "a.mp3", input);
    fs::create_directory(dir / "small");
    fs::create_directory(dir / "copy");
    // The 64 kB file system takes the one-second piece (16 kB) and not the four-second one; what
    // it holds is copied out before the namespace and its mount go away.
    const ShellRun run = in_shell(dir.path(), "unshare -r -m sh -c 'mount -t tmpfs -o size=64k none small && "
                                              "segmora() { \"$0\" \"$@\"; echo $? >status.txt; }; "
                                              "segmora -n -d small a.mp3 0.00 0.01 0.05 0.06 2>err.txt; "
                                              "cp -a small/. copy/' '" SEGMORA_BINARY "'");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "Splitting small/a_0.01_0.05.mp3... FAILED!\nError: small/a_0.01_0.05.mp3: No space "
                                  "left on device\n"))
        << run.err;
    EXPECT_TRUE(fs::exists(dir / "copy/a_0.00_0.01.mp3"));
    EXPECT_TRUE(fs::exists(dir / "copy/a_0.05_0.06.mp3")) << "the run went on, and the room was given back";
    EXPECT_FALSE(fs::exists(dir / "copy/a_0.01_0.05.mp3"));
    expect_no_hidden_file(dir.path());
    EXPECT_EQ(read_file(dir / "a.mp3"), input);
}

}  // namespace
