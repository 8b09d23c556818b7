// Every way of cutting hands its piece to one owner: a piece that cannot be written whole is
// removed, on each of the four ways, and the input it was cut from is untouched.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "mp3/input/mp3_analysis.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/splitter.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// Files written while it lives may grow to limit bytes; a write past that fails (EFBIG) instead
// of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = limit;
        ok_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previous_signal_)(int) = SIG_DFL;
    bool ok_ = false;
};

TEST(PieceRemoval, AFailedPieceIsRemovedOnEveryWay)
{
    const struct {
        const char* name;
        bool frame_mode;
        bool seekable;
    } ways[] = {
        {"bytes, seekable", false, true},
        {"bytes, read forward", false, false},
        {"frames, seekable", true, true},
        {"frames, read forward", true, false},
    };
    const std::string input_bytes = read_file(fixture("cbr128_tags.mp3"));  // about 95 KiB
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        write_file(dir.path() / "in.mp3", input_bytes);
        FileOwner file(std::fopen((dir / "in.mp3").c_str(), "rb"));
        ASSERT_TRUE(file);
        Mp3InputOwner input = open_mp3_input(file.get(), true, way.frame_mode);
        ASSERT_TRUE(input);
        const std::string piece = dir / "piece.mp3";
        int result = 0;
        {
            FileSizeLimit limit(16 * 1024);
            ASSERT_TRUE(limit.ok());
            choose_byte_source(*input, way.seekable);
            result = split_piece(*input, {.output_name = piece.c_str(), .begin = 0.0f, .end = end_of_input}).code;
        }
        EXPECT_EQ(result, split_write_failed);
        EXPECT_FALSE(fs::exists(piece)) << "a piece cut short stays behind";
        EXPECT_EQ(read_file(dir.path() / "in.mp3"), input_bytes);
    }
}

}  // namespace
