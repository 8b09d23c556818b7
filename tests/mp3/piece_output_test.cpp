// The owner of a piece's output: a piece that did not come out whole is never left behind, and
// nothing but the file it created is ever removed.
#include "mp3/cutting/piece_output.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/exit.h"
#include "mp3/cutting/splitter.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

class PieceOutputTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array,
        // and dir_ can only be taken from it after the call.
        char pattern[] = "/tmp/segmora-piece-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (fs::path(dir_) / name).string(); }

    std::string dir_;
};

void write_some(const PieceOutput& output)
{
    std::fputs("frames", output.file());
}

TEST_F(PieceOutputTest, WrittenPiecesStayAndFailedOnesAreRemoved)
{
    // Several results other than split_ok still count as a written piece, so keeping the file
    // depends on which code finish receives and not on whether it is split_ok.
    const struct {
        int result;
        bool kept;
    } cases[] = {{split_ok, true},          {split_seek_back, true},    {split_end_of_input, true},
                 {split_maybe_vbr, true},   {split_cannot_start, false}, {split_write_failed, false},
                 {split_buffer_error, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        const std::string name = path("piece.mp3");
        {
            PieceOutput output(name.c_str());
            write_some(output);
            EXPECT_EQ(output.finish(c.result), c.result);
            // The first result sticks: after finish(split_write_failed), a later finish(split_ok)
            // still answers split_write_failed and does not bring the file back.
            EXPECT_EQ(output.finish(split_ok), c.result) << "a second finish changes nothing";
        }
        // Checked after the inner block, so the destructor has run as well and must not have
        // undone what finish decided.
        EXPECT_EQ(fs::exists(name), c.kept);
        // All cases share one name, so a kept piece has to go before the next round; removing a
        // file that is already gone is not an error here.
        fs::remove(name);
    }
}

// The run ends inside the piece (an answer of "no", a fatal error): the owner unwinds with it.
TEST_F(PieceOutputTest, PieceLeftOpenWhenTheRunEndsIsRemoved)
{
    const std::string name = path("half.mp3");
    try {
        PieceOutput output(name.c_str());
        write_some(output);
        // error_exit leaves by throwing ExitRequest, so output is destroyed during unwinding
        // without any call to finish. The destructor alone has to remove the file.
        error_exit("", 125);
    } catch (const ExitRequest&) {
    }
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(PieceOutputTest, DevicesAndReplacedFilesAreNeverRemoved)
{
    if (fs::exists("/dev/full") && fs::is_character_file("/dev/full")) {
        PieceOutput output("/dev/full");
        write_some(output);
        // split_ok goes in and split_write_failed comes out: finish reports the output's own write
        // error over the caller's good result.
        EXPECT_EQ(output.finish(split_ok), split_write_failed) << "the full device takes nothing";
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
    const std::string name = path("piece.mp3");
    const std::string other = path("other.mp3");
    std::ofstream(other) << "someone else's";
    {
        PieceOutput output(name.c_str());
        // The rename puts another file at the piece's name while output still holds the one it
        // created. The failed finish below must therefore notice that the name now leads to a
        // different file, as removing by name alone would delete the stranger's.
        fs::rename(other, name);
        EXPECT_EQ(output.finish(split_write_failed), split_write_failed);
    }
    ASSERT_TRUE(fs::exists(name));
    std::ifstream in(name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "someone else's");
}

TEST_F(PieceOutputTest, TagsGoBehindThePiece)
{
    // The bytes not listed are zero, so the tag is written at its full 128 bytes although only six
    // are given.
    Id3v1Tag tag = {'T', 'A', 'G', 'n', 'e', 'w'};
    const std::string name = path("tagged.mp3");
    {
        PieceOutput output(name.c_str());
        std::fputs("audio", output.file());
        ASSERT_EQ(output.append_tag(&tag), 0);
        // A null tag succeeds and adds nothing, which is why the size below counts one tag: 5 +
        // 128 = 133 bytes.
        ASSERT_EQ(output.append_tag(nullptr), 0);
        ASSERT_EQ(output.finish(split_ok), split_ok);
    }
    EXPECT_EQ(fs::file_size(name), 5u + 128u);
}

// With --no-clobber a file that takes the piece's name while it is written is kept, and the piece
// fails with the system's reason.
TEST_F(PieceOutputTest, AFileThatAppearsAtAKeptNameWinsOverThePiece)
{
    const std::string name = path("piece.mp3");
    {
        PieceOutput output(name.c_str(), {}, ExistingFile::keep);
        ASSERT_TRUE(output.opened());
        write_some(output);
        // The temporary stream closes at the end of this statement, so the rival file is complete
        // on disk before finish runs.
        std::ofstream(name) << "came meanwhile";
        // Cleared so that the EEXIST seen below can only have been set by finish.
        errno = 0;
        EXPECT_EQ(output.finish(split_ok), split_write_failed);
        EXPECT_EQ(errno, EEXIST);
    }
    std::ifstream in(name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "came meanwhile");
    // Losing the name must not leave the piece's unfinished data elsewhere in the directory
    // either.
    EXPECT_EQ(unfinished_files(dir_), std::vector<fs::path>{});
}

}  // namespace
