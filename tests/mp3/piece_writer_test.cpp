// The one writer of a piece: the prefix patched in place once the piece is read, the tag behind
// it, a piece that failed or was cut short never left behind, and an output taken over from
// elsewhere kept or removed the same way.
#include "mp3/cutting/piece_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mp3/bytes/byte_source.h"
#include "mp3/frames/id3v1.h"
#include "mp3/cutting/split_result.h"

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

// A file that cannot be opened also reads as an empty string, so tests that care whether it exists
// must ask fs::exists as well.
std::string contents(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PieceWriterTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/segmora-writer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (fs::path(dir_) / name).string(); }

    std::string dir_;
};

TEST_F(PieceWriterTest, PrefixIsPatchedBehindTheId3v2TagAndTheTagGoesLast)
{
    const std::string name = path("piece.mp3");
    const std::vector<unsigned char> id3v2 = bytes_of("ID3-tag");
    Id3v1Tag tag{};
    tag.fill('t');
    {
        PieceWriter piece(name.c_str(), id3v2);
        ASSERT_TRUE(piece.opened());
        piece.start_piece();
        // The piece starts behind the 7 bytes of "ID3-tag", and this offset is where the prefix is
        // later patched.
        EXPECT_EQ(piece.piece_start(), static_cast<off_t>(id3v2.size()));
        piece.put(bytes_of("XING"));
        EXPECT_TRUE(piece.put_run(bytes_of("frames-a")));
        piece.put(bytes_of("|"));
        EXPECT_TRUE(piece.put_run(bytes_of("frames-b")));
        // The new prefix has the same 4 bytes as the old one, so it replaces offsets 7 to 10 and
        // no frame moves. Writing must then go on at the end, offset 7 + 4 + 8 + 1 + 8 = 28;
        // otherwise the tag put next would overwrite the frames.
        EXPECT_EQ(piece.patch_prefix(bytes_of("xing")), PieceWriter::Patch::done);
        piece.put_tag(&tag);
        EXPECT_FALSE(piece.failed());
        EXPECT_EQ(piece.finish(split_ok), split_ok);
    }
    EXPECT_EQ(contents(name), "ID3-tagxingframes-a|frames-b" + std::string(tag.size(), 't'));
}

TEST_F(PieceWriterTest, PipeCannotBePatchedAndFailedWritesFailThePiece)
{
    // Standard output on a pipe: the prefix stays as written ahead.
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe(ends.data()), 0);
    // The copy keeps the real standard output reachable while the pipe takes its place. The flush
    // that follows sends out text already buffered by the test run, which would otherwise end up
    // in the pipe and spoil the count of 4 bytes.
    const int saved = dup(fileno(stdout));
    std::fflush(stdout);
    ASSERT_GE(dup2(ends[1], fileno(stdout)), 0);
    {
        PieceWriter piece("-");
        piece.start_piece();
        // A pipe has no offsets, and a negative start is how the writer says so.
        EXPECT_LT(piece.piece_start(), 0);
        piece.put(bytes_of("XING"));
        EXPECT_EQ(piece.patch_prefix(bytes_of("xing")), PieceWriter::Patch::cannot_position);
        // Being unable to patch is not a write error: the piece remains good and finish still
        // returns split_ok.
        EXPECT_FALSE(piece.failed());
        EXPECT_EQ(piece.finish(split_ok), split_ok);
    }
    // Anything still buffered has to reach the pipe before dup2 points standard output back to its
    // old target.
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    // With standard output restored, this closes the last write end, so the read below meets the
    // end of the data instead of blocking if nothing was written.
    close(ends[1]);
    std::array<char, 16> got{};
    // The buffer has room for 16 bytes, so exactly 4 shows that the refused patch did not append
    // "xing" behind the prefix.
    EXPECT_EQ(read(ends[0], got.data(), got.size()), 4);
    EXPECT_EQ(std::string(got.data(), 4), "XING");
    close(ends[0]);

    // A device that takes nothing: the failed run fails the piece.
    PieceWriter full("/dev/full");
    ASSERT_TRUE(full.opened());
    full.start_piece();
    // Six bytes would fit in a stream buffer, yet the failure shows at once: put_run reports on
    // data that has really been handed to the device.
    EXPECT_FALSE(full.put_run(bytes_of("frames")));
    EXPECT_TRUE(full.failed());
    EXPECT_EQ(full.finish(split_ok), split_write_failed);
}

TEST_F(PieceWriterTest, OutputThatCannotBeOpenedTellsWhy)
{
    // The directory "missing" is not created on the way, so opening fails with ENOENT, and the
    // writer keeps that reason for open_error.
    PieceWriter piece(path("missing/piece.mp3").c_str());
    EXPECT_FALSE(piece.opened());
    EXPECT_EQ(piece.open_error(), ENOENT);
}

// An output opened by a descriptor of its own, as a wrapped album's members are.
class DescriptorOutput : public AdoptedOutput {
public:
    explicit DescriptorOutput(std::string name)
        : name_(std::move(name)), file_(open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644))
    {
    }
    // Closes a descriptor that neither keep nor discard has taken care of, but leaves the file in
    // place. A file that disappears was therefore removed through discard.
    ~DescriptorOutput() override
    {
        if (file_ >= 0)
            close(file_);
    }
    [[nodiscard]] int descriptor() const override { return file_; }
    [[nodiscard]] bool keep() override
    {
        // A write error may surface only at close, so its result decides whether the output was
        // kept. The descriptor is given up even on failure, which stops the destructor from
        // closing it a second time.
        const bool closed = close(file_) == 0;
        file_ = -1;
        return closed;
    }
    void discard() override
    {
        // The descriptor may already be -1 after a keep that failed; the file is removed all the
        // same.
        if (file_ >= 0)
            close(file_);
        file_ = -1;
        fs::remove(name_);
    }

private:
    // Must stay declared before file_: members are initialised in this order, and opening file_
    // reads name_.
    std::string name_;
    int file_;
};

TEST_F(PieceWriterTest, AdoptedOutputIsKeptWholeOrRemoved)
{
    const std::string input = path("input.bin");
    {
        std::ofstream(input, std::ios::binary) << "0123456789";
    }
    std::FILE* const file = std::fopen(input.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const std::unique_ptr<ByteSource> source = positioned_source(file);
    ASSERT_NE(source, nullptr);
    // The input has 10 bytes and end is exclusive, so 2 to 7 gives "23456". An empty range is a
    // valid, empty file. The range 4 to 12 runs past the input and 5 to 3 is reversed, so both
    // copies fail and nothing is kept.
    const struct {
        std::int64_t begin;
        std::int64_t end;
        bool kept;
        const char* held;
    } cases[] = {{2, 7, true, "23456"}, {0, 0, true, ""}, {4, 12, false, nullptr}, {5, 3, false, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.begin);
        const std::string name = path("member.bin");
        {
            DescriptorOutput output(name);
            // Declared after output and so destroyed before it, which lets the writer still call
            // on the output from its destructor.
            PieceWriter piece(output);
            const bool copied = piece.copy_from(*source, c.begin, c.end);
            EXPECT_EQ(piece.finish(copied ? split_ok : split_write_failed) == split_ok, c.kept);
        }
        EXPECT_EQ(fs::exists(name), c.kept);
        if (c.kept) {
            EXPECT_EQ(contents(name), c.held);
        }
        fs::remove(name);
    }
    {
        // Cut short: the writer goes away unfinished.
        const std::string name = path("short.bin");
        DescriptorOutput output(name);
        {
            PieceWriter piece(output);
            // The copy itself succeeds, so it is only the missing finish that makes the writer
            // discard the file.
            EXPECT_TRUE(piece.copy_from(*source, 0, 4));
        }
        EXPECT_FALSE(fs::exists(name));
    }
    {
        // A source read forward has no offsets to copy from: nothing is kept.
        const std::string name = path("forward.bin");
        ForwardSource forward(file, [](void*, unsigned char*, std::size_t) { return std::size_t{0}; }, nullptr);
        {
            DescriptorOutput output(name);
            PieceWriter piece(output);
            const bool copied = piece.copy_from(forward, 0, 4);
            EXPECT_FALSE(copied);
            EXPECT_NE(piece.finish(copied ? split_ok : split_write_failed), split_ok);
        }
        EXPECT_FALSE(fs::exists(name));
    }
    std::fclose(file);
}

}  // namespace
