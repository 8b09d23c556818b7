// Pieces of lame files seek right and play gapless: each piece's Xing frame carries its own seek
// table, and only the piece that starts the input keeps the encoder's delay in its LAME extension,
// so a gapless decoder drops nothing and doubles nothing at the cuts. Judged from a file and from
// a pipe, with ffmpeg's decoder counting the samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/id3v2_fixture.h"
#include "support/judges.h"
#include "support/xing_judge.h"

namespace {

struct CutCase {
    const char* fixture;
    std::vector<std::string> times;
};

class XingPiecesTest : public ::testing::TestWithParam<std::tuple<CutCase, bool>> {};

TEST_P(XingPiecesTest, EveryPieceDescribesItselfAndTheyPlayBackAsTheInput)
{
    const auto& [cut, from_pipe] = GetParam();
    const std::string input = read_file(fixture(cut.fixture));
    const Bytes input_bytes(input.begin(), input.end());
    const FrameWalk input_frames = walk_frames(input_bytes, 0);
    ASSERT_GT(input_frames.starts.size(), 2u);
    const Bytes input_xing(input_bytes.begin(), input_bytes.begin() + input_frames.starts[1]);
    const LameGap gap = lame_gap_of(input_xing);

    const ProgramRun run = run_on_input({"-q"}, input, from_pipe, cut.times);
    ASSERT_EQ(run.start_error, "");
    ASSERT_EQ(run.status, 0) << run.err;

    const bool decoder = judge_available("ffmpeg");
    TempDir work;
    long long samples = 0;
    const std::size_t pieces = cut.times.size() - 1;
    for (std::size_t k = 0; k < pieces; ++k) {
        const std::string name = (from_pipe ? "" : "in_") + cut.times[k] + "_" + cut.times[k + 1] + ".mp3";
        SCOPED_TRACE(name);
        ASSERT_EQ(run.files.count(name), 1u) << run.err;
        const std::string& piece = run.files.at(name);
        const Bytes bytes(piece.begin(), piece.end());
        expect_piece_xing(bytes, input_xing, PieceSpot{k == 0, k + 1 == pieces}, 128);
        if (!decoder)
            continue;
        const std::string path = (work.path() / name).string();
        write_file(path, piece);
        const auto frames = static_cast<long long>(
            walk_frames(bytes.data(), bytes.size() - 128, static_cast<std::int64_t>(input_xing.size())).starts.size());
        // The first piece loses the encoder's delay and the decoder's own 529 samples at its start
        // and nothing at its end; a later piece plays every sample of its frames.
        const long long decoded = ffmpeg_sample_count(path);
        EXPECT_EQ(decoded, k == 0 ? frames * 1152 - (gap.delay + 529) : frames * 1152);
        samples += decoded;
    }
    if (decoder) {
        // Over the whole split the input's padding beyond the decoder's delay is heard, once.
        EXPECT_EQ(samples, ffmpeg_sample_count(fixture(cut.fixture)) + std::max(0, gap.padding - 529));
    }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<CutCase, bool>>& info)
{
    const CutCase& cut = std::get<0>(info.param);
    return std::string(cut.fixture).substr(0, 3) + "_in_" + std::to_string(cut.times.size() - 1) +
           (std::get<1>(info.param) ? "_from_pipe" : "_from_file");
}

INSTANTIATE_TEST_SUITE_P(
    LameInputs, XingPiecesTest,
    ::testing::Combine(::testing::Values(CutCase{"vbr_xing.mp3", {"0.00", "0.03", "EOF"}},
                                         CutCase{"vbr_xing.mp3", {"0.00", "0.02", "0.04", "EOF"}},
                                         CutCase{"vbr_xing.mp3", {"0.00", "0.01.50", "0.03", "0.04.20", "EOF"}},
                                         CutCase{"cbr_info.mp3", {"0.00", "0.01", "0.02", "EOF"}}),
                       ::testing::Bool()),
    case_name);

// Pieces longer than the copy's blocks, behind the Xing frame and behind a piece's own ID3v2 tag,
// which leave the blocks off the output's pages unless the first block is made shorter: their
// audio joins back to the input's and the first piece's music CRC covers all of its audio.
TEST(XingLongPiecesTest, JoinBackBehindTheXingFrameAndTheTag)
{
    const std::string lame = read_file(fixture("vbr_xing.mp3"));
    const Bytes lame_bytes(lame.begin(), lame.end());
    const FrameWalk lame_frames = walk_frames(lame_bytes, 0);
    ASSERT_GT(lame_frames.starts.size(), 2u);
    const auto audio_at = static_cast<std::size_t>(lame_frames.starts[1]);
    const Bytes input_xing(lame_bytes.begin(), lame_bytes.begin() + static_cast<std::ptrdiff_t>(audio_at));
    // 20 copies of the audio: 1.6 MB, two minutes, behind the lame file's own Xing frame.
    Bytes audio;
    for (int copy = 0; copy < 20; ++copy)
        audio.insert(audio.end(), lame_bytes.begin() + static_cast<std::ptrdiff_t>(audio_at),
                     lame_bytes.begin() + static_cast<std::ptrdiff_t>(lame_frames.end));
    const std::vector<std::string> times{"0.00", "0.40", "1.20", "EOF"};

    for (const bool tagged : {false, true}) {
        SCOPED_TRACE(tagged ? "with -2 behind an album tag" : "without tags");
        Bytes input = tagged ? album_tag(3) : Bytes{};
        input.insert(input.end(), input_xing.begin(), input_xing.end());
        input.insert(input.end(), audio.begin(), audio.end());
        // -n writes no tag at all; -2 writes both.
        std::vector<std::string> args{"-q", "-f", tagged ? "-2" : "-n"};
        args.emplace_back("in.mp3");
        args.insert(args.end(), times.begin(), times.end());
        RunSetup setup;
        setup.files["in.mp3"] = std::string(input.begin(), input.end());
        const ProgramRun run = run_program(args, "", setup);
        ASSERT_EQ(run.start_error, "");
        ASSERT_EQ(run.status, 0) << run.err;

        Bytes joined;
        for (std::size_t k = 0; k + 1 < times.size(); ++k) {
            const std::string name = "in_" + times[k] + "_" + times[k + 1] + ".mp3";
            SCOPED_TRACE(name);
            ASSERT_EQ(run.files.count(name), 1u) << run.err;
            const std::string& piece = run.files.at(name);
            std::size_t tag_size = 0;
            if (tagged) {
                ASSERT_EQ(piece.compare(0, 3, "ID3"), 0);
                tag_size = 10 + ((std::size_t{static_cast<unsigned char>(piece[6])} << 21) |
                                 (std::size_t{static_cast<unsigned char>(piece[7])} << 14) |
                                 (std::size_t{static_cast<unsigned char>(piece[8])} << 7) |
                                 std::size_t{static_cast<unsigned char>(piece[9])});
            }
            const Bytes bytes(piece.begin() + static_cast<std::ptrdiff_t>(tag_size), piece.end());
            ASSERT_GT(bytes.size(), std::size_t{2} * 256 * 1024);  // more than two of the copy's blocks
            const std::size_t id3v1_size = tagged ? 128 : 0;
            expect_piece_xing(bytes, input_xing, PieceSpot{k == 0, k + 2 == times.size()}, id3v1_size);
            joined.insert(joined.end(), bytes.begin() + static_cast<std::ptrdiff_t>(input_xing.size()),
                          bytes.end() - static_cast<std::ptrdiff_t>(id3v1_size));
        }
        EXPECT_TRUE(joined == audio) << "the pieces' audio is not the input's";
    }
}

}  // namespace
