// Whole or nothing on disk: a run never writes over a file it was not asked to write (an input
// of the run, earlier or later, the CUE sheet, the logs), nor through a link or over a directory;
// --no-clobber keeps what is there; an existing file at a piece's name is replaced only by a whole
// piece; a failed write names the piece and the system's reason and leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/synthetic_stream.h"
#include "support/wrapped_album.h"

namespace {

namespace fs = std::filesystem;

std::string plain()
{
    return read_file(fixture("cbr128_plain.mp3"));
}

// 5.5 s of silent frames, with a Xing frame in front that counts them when asked: the last
// partial second holds the whole fifth window of -t 1.25s (5.00 to 6.25).
std::string five_and_a_half_seconds(bool xing)
{
    constexpr int count = 211;
    synthetic::Bytes bytes;
    if (xing)
        synthetic::append(bytes, synthetic::xing_frame("Xing", 1, count, 0));
    synthetic::append(bytes, synthetic::frames(count));
    return {bytes.begin(), bytes.end()};
}

std::string cue_sheet(const std::string& file, const std::vector<std::string>& titles)
{
    std::string sheet = "PERFORMER \"P\"\nTITLE \"A\"\nFILE \"" + file + "\" MP3\n";
    for (std::size_t i = 0; i < titles.size(); ++i) {
        char track[64];
        std::snprintf(track, sizeof track, "  TRACK %02zu AUDIO\n", i + 1);
        sheet += track;
        sheet += "    TITLE \"" + titles[i] + "\"\n";
        std::snprintf(track, sizeof track, "    INDEX 01 00:%02zu:00\n", 2 * i);
        sheet += track;
    }
    return sheet;
}

// Every file the case placed, as it was placed, and what must stand beside them afterwards.
struct NameCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::function<void(const fs::path&)> prepare;  // links, directories
    int status;
    std::string message;           // a line of standard error, whole
    std::set<std::string> made;    // regular files the run must leave besides the ones placed
};

std::vector<NameCase> name_cases()
{
    const std::string input = plain();
    return {
        {"LaterInputNamedByAPieceNumber",
         {"-n", "-o", "@n", "a.mp3", "1.mp3", "0.00", "0.02", "0.04"},
         {{"a.mp3", input}, {"1.mp3", input}},
         nullptr,
         130,
         "Error: piece 1 would be written over the input 1.mp3: 1.mp3\n",
         {}},
        {"LaterInputNamedByACueTitle",
         {"-n", "-q", "-c", "s.cue", "-o", "@t", "a.mp3", "b.mp3"},
         {{"a.mp3", input}, {"b.mp3", input}, {"s.cue", cue_sheet("a.mp3", {"x", "b"})}},
         nullptr,
         130,
         "Error: piece 2 would be written over the input b.mp3: b.mp3\n",
         {}},
        {"LaterInputByItsFileNotItsName",
         {"-n", "-o", "@n", "a.mp3", "./1.mp3", "0.00", "0.02", "0.04"},
         {{"a.mp3", input}, {"1.mp3", input}},
         nullptr,
         130,
         "Error: piece 1 would be written over the input ./1.mp3: 1.mp3\n",
         {}},
        {"EarlierInput",
         {"-n", "c_0.00_EOF.mp3", "c.mp3", "0.00", "EOF"},
         {{"c_0.00_EOF.mp3", input}, {"c.mp3", input}},
         nullptr,
         130,
         "Error: piece 1 would be written over the input c_0.00_EOF.mp3: c_0.00_EOF.mp3\n",
         {"c_0.00_EOF_0.00_EOF.mp3"}},  // the earlier input's own piece
        {"HardLinkToALaterInput",
         {"-n", "a.mp3", "b.mp3", "0.00", "0.02", "EOF"},
         {{"a.mp3", input}, {"b.mp3", input}},
         [](const fs::path& dir) { fs::create_hard_link(dir / "b.mp3", dir / "a_0.02_EOF.mp3"); },
         130,
         "Error: piece 2 would be written over the input b.mp3: a_0.02_EOF.mp3\n",
         {}},
        {"TheCueSheetBeingRead",
         {"-n", "-q", "-c", "t.mp3.cue", "-o", "@t", "a.mp3"},
         {{"a.mp3", input}, {"t.mp3.cue", cue_sheet("a.mp3", {"one", "t.mp3.cue"})}},
         nullptr,
         130,
         "Error: piece 2 would be written over the CUE sheet t.mp3.cue: t.mp3.cue\n",
         {}},
        {"TheSilenceLog",
         {"-n", "a.mp3", "0.00", "0.02", "EOF"},
         {{"a.mp3", input}, {"segmora.log", "a.mp3\n-48.00\t0.00\n"}},
         [](const fs::path& dir) { fs::create_hard_link(dir / "segmora.log", dir / "a_0.00_0.02.mp3"); },
         130,
         "Error: piece 1 would be written over the silence log segmora.log: a_0.00_0.02.mp3\n",
         {}},
        {"TheCdDatabaseEntry",
         {"-n", "a.mp3", "0.00", "0.02", "EOF"},
         {{"a.mp3", input}, {"query.cddb", "# xmcd\n"}},
         [](const fs::path& dir) { fs::create_hard_link(dir / "query.cddb", dir / "a_0.02_EOF.mp3"); },
         130,
         "Error: piece 2 would be written over the CD database entry query.cddb: a_0.02_EOF.mp3\n",
         {}},
        {"SymbolicLinkWhereAPieceGoes",
         {"-n", "-d", "out", "a.mp3", "0.00", "0.02", "EOF"},
         {{"a.mp3", input}, {"victim.txt", "mine"}},
         [](const fs::path& dir) {
             fs::create_directory(dir / "out");
             fs::create_symlink("../victim.txt", dir / "out/a_0.02_EOF.mp3");
         },
         1,
         "Error: piece 2 would be written through a symbolic link: out/a_0.02_EOF.mp3\n",
         {}},
        {"DanglingSymbolicLink",
         {"-n", "a.mp3", "0.00", "EOF"},
         {{"a.mp3", input}},
         [](const fs::path& dir) { fs::create_symlink("made-through-the-link", dir / "a_0.00_EOF.mp3"); },
         1,
         "Error: piece 1 would be written through a symbolic link: a_0.00_EOF.mp3\n",
         {}},
        {"SymbolicLinkAtALaterWindowOfTheFixedTimeMode",
         {"-n", "-t", "0.02", "a.mp3"},
         {{"a.mp3", input}, {"victim.txt", "mine"}},
         [](const fs::path& dir) { fs::create_symlink("victim.txt", dir / "a_000.04_000.06.mp3"); },
         1,
         "Error: piece 3 would be written through a symbolic link: a_000.04_000.06.mp3\n",
         {}},
        {"LaterInputAtALaterWindowOfTheFixedTimeMode",
         {"-n", "-t", "0.02", "a.mp3", "b.mp3"},
         {{"a.mp3", input}, {"b.mp3", input}},
         [](const fs::path& dir) { fs::create_hard_link(dir / "b.mp3", dir / "a_000.04_000.06.mp3"); },
         130,
         "Error: piece 3 would be written over the input b.mp3: a_000.04_000.06.mp3\n",
         {}},
        // The windows ahead reached only as far as the input's whole seconds: one starting in its
        // last partial second was checked after the pieces before it were written.
        {"SymbolicLinkAtAWindowInTheLastPartialSecond",
         {"-n", "-t", "1.25s", "p.mp3"},
         {{"p.mp3", five_and_a_half_seconds(false)}, {"victim.txt", "mine"}},
         [](const fs::path& dir) { fs::create_symlink("victim.txt", dir / "p_000.05_000.06.25.mp3"); },
         1,
         "Error: piece 5 would be written through a symbolic link: p_000.05_000.06.25.mp3\n",
         {}},
        {"DirectoryAtAWindowInTheLastPartialSecondInFrameMode",
         {"-n", "-f", "-t", "1.25s", "p.mp3"},
         {{"p.mp3", five_and_a_half_seconds(false)}},
         [](const fs::path& dir) { fs::create_directory(dir / "p_000.05_000.06.25.mp3"); },
         1,
         "Error: piece 5 would be written over a directory: p_000.05_000.06.25.mp3\n",
         {}},
        {"NoClobberAtAWindowInTheLastPartialSecondOfAXingCount",
         {"-n", "--no-clobber", "-t", "1.25s", "x.mp3"},
         {{"x.mp3", five_and_a_half_seconds(true)}, {"x_000.05_000.06.25.mp3", "old five"}},
         nullptr,
         1,
         "Error: piece 5 would replace a file that is there (--no-clobber): x_000.05_000.06.25.mp3\n",
         {}},
        {"DirectoryWhereAPieceGoes",
         {"-n", "a.mp3", "0.00", "0.02", "EOF"},
         {{"a.mp3", input}},
         [](const fs::path& dir) { fs::create_directory(dir / "a_0.02_EOF.mp3"); },
         1,
         "Error: piece 2 would be written over a directory: a_0.02_EOF.mp3\n",
         {}},
        {"NoClobberNamesEveryTakenName",
         {"-n", "--no-clobber", "a.mp3", "0.00", "0.02", "0.04", "EOF"},
         {{"a.mp3", input}, {"a_0.00_0.02.mp3", "old one"}, {"a_0.04_EOF.mp3", "old three"}},
         nullptr,
         1,
         "Error: piece 1 would replace a file that is there (--no-clobber): a_0.00_0.02.mp3\n"
         "Error: piece 3 would replace a file that is there (--no-clobber): a_0.04_EOF.mp3\n",
         {}},
        {"NoClobberInTheFixedTimeModeChecksTheWindowsAhead",
         {"-n", "--no-clobber", "-t", "0.02", "a.mp3"},
         {{"a.mp3", input}, {"a_000.04_000.06.mp3", "old three"}},
         nullptr,
         1,
         "Error: piece 3 would replace a file that is there (--no-clobber): a_000.04_000.06.mp3\n",
         {}},
        {"NoClobberInTheFixedTimeModeNamesTheFirstWindowAndTheOnesAheadTogether",
         {"-n", "--no-clobber", "-t", "0.02", "a.mp3"},
         {{"a.mp3", input}, {"a_000.00_000.02.mp3", "old one"}, {"a_000.04_000.06.mp3", "old three"}},
         nullptr,
         1,
         "Error: piece 1 would replace a file that is there (--no-clobber): a_000.00_000.02.mp3\n"
         "Error: piece 3 would replace a file that is there (--no-clobber): a_000.04_000.06.mp3\n",
         {}},
        {"NoClobberAmongHundredsOfWindowsNamesEachTakenOne",
         {"-n", "--no-clobber", "-t", "0.00.01", "a.mp3"},
         {{"a.mp3", input}, {"a_000.00.01_000.00.02.mp3", "old two"}, {"a_000.05_000.05.01.mp3", "old 501"}},
         nullptr,
         1,
         "Error: piece 2 would replace a file that is there (--no-clobber): a_000.00.01_000.00.02.mp3\n"
         "Error: piece 501 would replace a file that is there (--no-clobber): a_000.05_000.05.01.mp3\n",
         {}},
        {"WindowsUnderTheNamesHundredthsShareANameAndRefuseTheInput",
         {"-n", "-t", "0.001s", "a.mp3"},
         {{"a.mp3", input}},
         nullptr,
         1,
         "Error: pieces 1 and 2 would both be written to a_000.00_000.00.mp3\n",
         {}},
        {"NoClobberKeepsAWrappedAlbumsMembers",
         {"-q", "--no-clobber", "-w", "album.mp3"},
         {{"album.mp3", make_catenix({{"one.mp3", std::string(300, 'x')}, {"two.mp3", std::string(200, 'y')}})},
          {"two.mp3", "old two"}},
         nullptr,
         1,
         "Error: member 2 would replace a file that is there (--no-clobber): two.mp3\n",
         {}},
        {"WrappedMemberThroughASymbolicLink",
         {"-q", "-w", "album.mp3"},
         {{"album.mp3", make_catenix({{"one.mp3", std::string(300, 'x')}, {"two.mp3", std::string(200, 'y')}})},
          {"victim.txt", "mine"}},
         [](const fs::path& dir) { fs::create_symlink("victim.txt", dir / "two.mp3"); },
         1,
         "Error: member 2 would be written through a symbolic link: two.mp3\n",
         {}},
        {"WrappedMemberOverADirectory",
         {"-q", "-w", "album.mp3"},
         {{"album.mp3", make_catenix({{"one.mp3", std::string(300, 'x')}, {"two.mp3", std::string(200, 'y')}})}},
         [](const fs::path& dir) { fs::create_directory(dir / "two.mp3"); },
         1,
         "Error: member 2 would be written over a directory: two.mp3\n",
         {}},
        {"WrappedMemberInAFolderThatIsASymbolicLink",
         {"-q", "-w", "album.mp3"},
         {{"album.mp3", make_catenix({{"one.mp3", std::string(300, 'x')}, {"sub\\two.mp3", std::string(200, 'y')}})}},
         [](const fs::path& dir) {
             fs::create_directory(dir / "elsewhere");
             fs::create_symlink("elsewhere", dir / "sub");
         },
         1,
         "Error: member 2 would be written through a symbolic link: sub/two.mp3\n",
         {}},
        {"LaterInputNamedByAWrappedMember",
         {"-q", "-w", "album.mp3", "two.mp3"},
         {{"album.mp3", make_catenix({{"one.mp3", std::string(300, 'x')}, {"two.mp3", std::string(200, 'y')}})},
          {"two.mp3", input}},
         nullptr,
         1,
         "Error: member 2 would be written over the input two.mp3: two.mp3\n",
         {}},
    };
}

TEST(WholePieces, NamesThatMustNotBeWrittenRefuseThePlanBeforeItsFirstPiece)
{
    for (const NameCase& test : name_cases()) {
        for (const bool dry_run : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (dry_run ? " with -P" : ""));
            const TempDir dir;
            for (const auto& [name, content] : test.files)
                write_file(dir / name, content);
            if (test.prepare)
                test.prepare(dir.path());
            std::vector<std::string> args = test.args;
            if (dry_run)
                args.insert(args.begin(), "-P");
            std::map<std::string, std::string> before;
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path()))
                if (entry.is_regular_file() && !entry.is_symlink())
                    before[fs::relative(entry.path(), dir.path()).generic_string()] = read_file(entry.path());
            const ProgramRun run = run_program(args, "", RunSetup{.work_dir = dir.path()});
            EXPECT_EQ(run.status, test.status) << run.err;
            EXPECT_TRUE(contains(run.err, test.message)) << run.err;
            for (const auto& [name, content] : before)
                EXPECT_EQ(read_file(dir / name), content) << name << " changed";
            for (const auto& [name, content] : run.files)
                EXPECT_TRUE(before.contains(name) || (!dry_run && test.made.contains(name))) << name << " was written";
            for (const std::string& name : test.made)
                EXPECT_EQ(run.files.count(name) == 1, !dry_run) << name;
            // No hidden file of an unfinished piece is left anywhere.
            EXPECT_EQ(unfinished_files(dir.path()), std::vector<fs::path>{});
        }
    }
}

// Standard output redirected into a file of the run is a piece's name too: pieces appended to a
// later input, or to the CUE sheet being read, would change it before it is read. The refusal
// comes before the first piece, with -P too.
TEST(WholePieces, StandardOutputIntoAFileOfTheRunIsRefused)
{
    const std::string input = plain();
    const struct {
        const char* name;
        std::string command_line;  // after "segmora", in the shell
        int status;
        std::string message;
    } cases[] = {
        {"ALaterInput", "-n -o - a.mp3 b.mp3 0.00 0.02 >>b.mp3", 130,
         "Error: piece 1 would be written over the input b.mp3: -\n"},
        {"TheCueSheet", "-n -q -c s.cue -o - a.mp3 >>s.cue", 130,
         "Error: piece 1 would be written over the CUE sheet s.cue: -\n"},
    };
    for (const auto& test : cases) {
        for (const char* dry_run : {"", "-P "}) {
            SCOPED_TRACE(std::string(test.name) + (*dry_run != 0 ? " with -P" : ""));
            const TempDir dir;
            const std::string sheet = cue_sheet("a.mp3", {"one", "two"});
            write_file(dir / "a.mp3", input);
            write_file(dir / "b.mp3", input);
            write_file(dir / "s.cue", sheet);
            const std::string command = "cd '" + dir.path().string() + "' && '" SEGMORA_BINARY "' " + dry_run +
                                        test.command_line + " 2>err.txt";
            const int raw = std::system(command.c_str());
            const std::string err = read_file(dir / "err.txt");
            ASSERT_TRUE(WIFEXITED(raw)) << err;
            EXPECT_EQ(WEXITSTATUS(raw), test.status) << err;
            EXPECT_TRUE(contains(err, test.message)) << err;
            EXPECT_EQ(read_file(dir / "a.mp3"), input);
            EXPECT_EQ(read_file(dir / "b.mp3"), input);
            EXPECT_EQ(read_file(dir / "s.cue"), sheet);
        }
    }
}

// Links stay links, the files they lead to untouched; the directory stays a directory.
TEST(WholePieces, LinksAndDirectoriesInTheWayStayAsTheyWere)
{
    const TempDir dir;
    write_file(dir / "a.mp3", plain());
    write_file(dir / "victim.txt", "mine");
    fs::create_symlink("victim.txt", dir / "a_0.00_EOF.mp3");
    const ProgramRun run = run_program({"-n", "a.mp3", "0.00", "EOF"}, "", RunSetup{.work_dir = dir.path()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / "a_0.00_EOF.mp3"));
    EXPECT_EQ(read_file(dir / "victim.txt"), "mine");
}

// Without --no-clobber a regular file at a piece's name is replaced, by a whole piece with a new
// file's mode: another name of the old file keeps the old bytes.
TEST(WholePieces, AFileThereIsReplacedByANewFile)
{
    const TempDir dir;
    const std::string input = plain();
    write_file(dir / "a.mp3", input);
    write_file(dir / "a_0.00_EOF.mp3", "old piece");
    fs::create_hard_link(dir / "a_0.00_EOF.mp3", dir / "other name");
    fs::permissions(dir / "a_0.00_EOF.mp3", fs::perms::owner_read);
    const ProgramRun run = run_program({"-n", "a.mp3", "0.00", "EOF"}, "", RunSetup{.work_dir = dir.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.files.at("a_0.00_EOF.mp3"), input) << "the whole input, its own tag-less bytes";
    EXPECT_EQ(read_file(dir / "other name"), "old piece") << "the old file's other name is not written through";
    EXPECT_NE(fs::status(dir / "a_0.00_EOF.mp3").permissions() & fs::perms::owner_write, fs::perms::none)
        << "a new file's mode";
    EXPECT_EQ(run.files.size(), 3u);
}

// --no-clobber with no name taken writes as without it.
// A file at the name of a window past the input's last is in no piece's way: 116 frames play
// 3.03 s, but outside frame mode a cut in the last two frames runs to the end, so the third
// window of -t 0.999s is the last; the windows checked ahead reached to the whole second.
TEST(WholePieces, NoClobberWithNothingInTheWayWritesEveryPiece)
{
    const synthetic::Bytes frames = synthetic::frames(116);
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string kept;  // a file there, of no piece's name
        std::set<std::string> pieces;
    } cases[] = {
        {{"-n", "--no-clobber", "a.mp3", "0.00", "0.02", "EOF"}, plain(), "", {"a_0.00_0.02.mp3", "a_0.02_EOF.mp3"}},
        {{"-n", "--no-clobber", "-t", "0.999s", "a.mp3"},
         std::string(frames.begin(), frames.end()),
         "a_000.02.99_000.03.99.mp3",
         {"a_000.00_000.00.99.mp3", "a_000.00.99_000.01.99.mp3", "a_000.01.99_000.02.99.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const TempDir dir;
        write_file(dir / "a.mp3", c.input);
        if (!c.kept.empty())
            write_file(dir / c.kept, "kept");
        const ProgramRun run = run_program(c.args, "", RunSetup{.work_dir = dir.path()});
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& piece : c.pieces)
            EXPECT_EQ(run.files.count(piece), 1u) << piece;
        EXPECT_EQ(run.files.size(), c.pieces.size() + (c.kept.empty() ? 1 : 2));
    }
}

// A FIFO at a piece's name (a player reading it) is written in place, never replaced or removed.
TEST(WholePieces, AFifoAtAPiecesNameIsWrittenInPlace)
{
    const TempDir dir;
    write_file(dir / "a.mp3", plain());
    ASSERT_EQ(mkfifo((dir / "a_0.00_0.02.mp3").c_str(), 0644), 0);
    // The piece fits in the FIFO's buffer: nobody needs to read it for the run to go on.
    const ProgramRun run = run_program({"-n", "a.mp3", "0.00", "0.02", "EOF"}, "", RunSetup{.work_dir = dir.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_fifo(dir / "a_0.00_0.02.mp3"));
    EXPECT_EQ(run.files.count("a_0.02_EOF.mp3"), 1u);
    EXPECT_EQ(unfinished_files(dir.path()), std::vector<fs::path>{});
}

// An input whose bitrate changes at a cut is cut again in frame mode: the pieces it wrote before
// are the run's own, and --no-clobber lets the second pass replace them.
TEST(WholePieces, NoClobberLetsAnInputCutAgainReplaceItsOwnPieces)
{
    const std::string vbr = read_file(fixture("vbr_xing.mp3"));
    const std::size_t xing_frame_size = 417;  // the first frame holds the Xing tag
    const RunSetup setup{.files = {{"v.mp3", vbr.substr(xing_frame_size)}}};
    const ProgramRun asked = run_program({"-f", "v.mp3", "0.00", "0.02", "0.04", "EOF"}, "", setup);
    ASSERT_EQ(asked.status, 0) << asked.err;
    const ProgramRun run = run_program({"--no-clobber", "v.mp3", "0.00", "0.02", "0.04", "EOF"}, "", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "splitting the input again in frame mode...\n")) << run.err;
    EXPECT_EQ(run.files, asked.files);
}

}  // namespace
