// The file every output is written through: whole at its name or not there at all, never
// through a link, and a file kept when asked even if it appears while the output is written.
#include "common/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;

void put(const OutputFile& file, const std::string& text)
{
    ASSERT_EQ(::write(file.descriptor(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Files in the folder besides the ones named: none may be a hidden file left behind.
int hidden_files(const fs::path& dir)
{
    return static_cast<int>(unfinished_files(dir).size());
}

TEST(OutputFile, TheNameHoldsNothingUntilTheFileIsCommitted)
{
    const TempDir dir;
    const std::string name = dir / "piece.mp3";
    write_file(name, "old");
    OutputFile file;
    ASSERT_EQ(file.open(name), 0);
    EXPECT_FALSE(file.in_place());
    put(file, "new piece");
    EXPECT_EQ(read_file(name), "old") << "written beside the name";
    EXPECT_EQ(hidden_files(dir.path()), 1);
    EXPECT_EQ(file.commit(), 0);
    EXPECT_EQ(read_file(name), "new piece");
    EXPECT_EQ(hidden_files(dir.path()), 0);
}

TEST(OutputFile, ADiscardedFileLeavesTheNameAsItWas)
{
    const TempDir dir;
    const std::string name = dir / "piece.mp3";
    {
        OutputFile file;
        ASSERT_EQ(file.open(name), 0);
        put(file, "half");
        file.discard();
        EXPECT_FALSE(fs::exists(name));
    }
    {
        OutputFile file;
        ASSERT_EQ(file.open(name), 0);
        put(file, "half");
        // Gone with its owner, unfinished.
    }
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(hidden_files(dir.path()), 0);
}

// A replaced file is a new file: another name of the old one keeps the old bytes.
TEST(OutputFile, AReplacedFileKeepsItsOtherNames)
{
    const TempDir dir;
    const std::string name = dir / "piece.mp3";
    write_file(name, "old");
    fs::create_hard_link(name, dir / "other");
    OutputFile file;
    ASSERT_EQ(file.open(name), 0);
    put(file, "new");
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(read_file(name), "new");
    EXPECT_EQ(read_file(dir / "other"), "old");
}

TEST(OutputFile, LinksAndDirectoriesAreRefusedDevicesWrittenInPlace)
{
    const TempDir dir;
    write_file(dir / "target", "mine");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    const struct {
        const char* name;
        int error;
    } cases[] = {{"link", ELOOP}, {"dangling", ELOOP}, {"folder", EISDIR}, {"missing/piece", ENOENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputFile file;
        EXPECT_EQ(file.open(dir / c.name), c.error);
        EXPECT_EQ(file.descriptor(), -1);
    }
    EXPECT_EQ(read_file(dir / "target"), "mine");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    OutputFile fifo;
    ASSERT_EQ(fifo.open(dir / "fifo"), 0);
    EXPECT_TRUE(fifo.in_place());
    put(fifo, "to a player");
    EXPECT_EQ(fifo.commit(), 0);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(hidden_files(dir.path()), 0);
}

TEST(OutputFile, KeptFilesAreNeverReplaced)
{
    const TempDir dir;
    const std::string name = dir / "piece.mp3";
    write_file(name, "there before");
    OutputFile refused;
    ASSERT_EQ(refused.open(name, ExistingFile::keep), 0);
    put(refused, "new");
    EXPECT_EQ(refused.commit(), EEXIST);
    EXPECT_EQ(read_file(name), "there before");
    fs::remove(name);

    // A file that appears at the name while the output is written wins: the output fails.
    OutputFile file;
    ASSERT_EQ(file.open(name, ExistingFile::keep), 0);
    put(file, "new");
    write_file(name, "came meanwhile");
    EXPECT_EQ(file.commit(), EEXIST);
    EXPECT_EQ(read_file(name), "came meanwhile");
    EXPECT_EQ(hidden_files(dir.path()), 0);
}

TEST(OutputFile, RenameWithoutReplaceTakesOnlyAFreeName)
{
    const TempDir dir;
    write_file(dir / "from", "a");
    write_file(dir / "taken", "b");
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(rename_without_replace(folder, "from", "taken"), EEXIST);
    EXPECT_EQ(rename_without_replace(folder, "from", "free"), 0);
    ::close(folder);
    EXPECT_EQ(read_file(dir / "taken"), "b");
    EXPECT_EQ(read_file(dir / "free"), "a");
    EXPECT_FALSE(fs::exists(dir / "from"));
}

}  // namespace
