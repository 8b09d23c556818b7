// Encoders write any set of the Xing frame's fields, and a piece's copy must keep the input's
// layout: each count the flags word announces holds the piece's value in its own place, and the
// fields behind (the seek table, the LAME extension) are found where those flags put them. lame
// writes all four fields, so the inputs here are lame files whose frame is laid out again for each
// flags value; the pieces are judged as players read them, by mutagen, ffprobe and ffmpeg's decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/judges.h"
#include "support/xing_judge.h"

namespace {

struct CutCase {
    const char* fixture;
    std::vector<std::string> times;
};

constexpr long long samples_per_frame = 1152;  // MPEG-1 Layer III, as both fixtures are
constexpr long long decoder_delay = 529;

int mpeg1_sample_rate(const Bytes& file)
{
    constexpr int rates[] = {44100, 48000, 32000, 0};
    return (file.at(1) & 0x18) == 0x18 ? rates[(file.at(2) >> 2) & 3] : 0;
}

void PrintTo(const CutCase& cut, std::ostream* os)
{
    *os << cut.fixture;
    for (const std::string& time : cut.times)
        *os << " " << time;
}

class XingFlagsTest : public ::testing::TestWithParam<std::tuple<std::uint32_t, CutCase, bool>> {};

TEST_P(XingFlagsTest, PiecesKeepTheLayoutAndPlayersReadTheirCounts)
{
    const auto& [flags, cut, from_pipe] = GetParam();
    const Bytes input = with_xing_flags(read_bytes(fixture(cut.fixture)), flags);
    const FrameWalk input_frames = walk_frames(input, 0);
    ASSERT_GT(input_frames.starts.size(), 2u);
    const auto xing_size = static_cast<std::size_t>(input_frames.starts[1]);
    const Bytes input_xing(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(xing_size));
    const XingPlaces places = xing_places(input_xing);
    ASSERT_EQ(places.flags, flags);
    ASSERT_GE(places.lame_at, 0);
    const LameGap gap = lame_gap_of(input_xing);
    const int rate = mpeg1_sample_rate(input);
    const bool vbr = std::string(input_xing.begin() + static_cast<std::ptrdiff_t>(places.tag_end) - 4,
                                 input_xing.begin() + static_cast<std::ptrdiff_t>(places.tag_end)) == "Xing";
    ASSERT_GT(rate, 0);

    const std::string input_text(input.begin(), input.end());
    const ProgramRun run = run_on_input({"-q", "-n", "-o", "p@n"}, input_text, from_pipe, cut.times);
    ASSERT_EQ(run.start_error, "");
    ASSERT_EQ(run.status, 0) << run.err;

    const bool mutagen = mutagen_available();
    const bool ffprobe = judge_available("ffprobe");
    const bool ffmpeg = judge_available("ffmpeg");
    TempDir work;
    Bytes joined(input_xing);
    const std::size_t pieces = cut.times.size() - 1;
    for (std::size_t k = 0; k < pieces; ++k) {
        const std::string name = "p" + std::to_string(k + 1) + ".mp3";
        SCOPED_TRACE(name);
        ASSERT_EQ(run.files.count(name), 1u) << run.err;
        const std::string& piece = run.files.at(name);
        const Bytes bytes(piece.begin(), piece.end());
        const bool first = k == 0;
        expect_piece_xing(bytes, input_xing, PieceSpot{first, k + 1 == pieces}, 0);
        joined.insert(joined.end(), bytes.begin() + static_cast<std::ptrdiff_t>(xing_size), bytes.end());

        const auto frames = static_cast<long long>(
            walk_frames(bytes.data(), bytes.size(), static_cast<std::int64_t>(xing_size)).starts.size());
        const auto byte_count = static_cast<long long>(bytes.size());
        // Only the first piece keeps the extension: the encoder's delay, and a padding that trims
        // nothing beyond the decoder's own delay.
        const long long trimmed = first ? gap.delay + decoder_delay : 0;
        const std::string path = work / name;
        write_file(path, bytes);

        if (mutagen) {
            const Mp3StreamReading read = mutagen_mp3_stream(path);
            ASSERT_TRUE(read.read) << read.error;
            EXPECT_TRUE(read.xing_found);
            EXPECT_EQ(read.xing_frames, (flags & 1) != 0 ? frames : -1) << "frame count";
            EXPECT_EQ(read.xing_bytes, (flags & 2) != 0 ? byte_count : -1) << "byte count";
            EXPECT_EQ(read.xing_toc, (flags & 4) != 0) << "seek table";
            EXPECT_EQ(read.xing_quality >= 0, (flags & 8) != 0) << "quality";
            EXPECT_EQ(read.lame_found, first) << "LAME extension";
            if (first) {
                EXPECT_EQ(read.encoder_delay, gap.delay);
                EXPECT_EQ(read.encoder_padding, decoder_delay);
            }
            if ((flags & 1) != 0) {
                const double length = static_cast<double>(frames * samples_per_frame - trimmed) / rate;
                EXPECT_NEAR(read.length, length, 1e-9) << "length";
            }
        }
        if (ffprobe) {
            const FfprobeStreamReading read = ffprobe_stream(path);
            // A byte count that does not match the file makes ffprobe take the file as several.
            EXPECT_EQ(read.warnings.find("concatenated"), std::string::npos) << read.warnings;
            if ((flags & 1) != 0) {
                EXPECT_EQ(read.warnings, "");
                EXPECT_NEAR(read.duration, static_cast<double>(frames * samples_per_frame) / rate, 1e-6) << "duration";
            }
            // ffprobe takes the bitrate of an Info (CBR) frame from its header.
            if ((flags & 3) == 3 && vbr) {
                const double bit_rate = static_cast<double>(byte_count) * 8 * rate / static_cast<double>(frames * samples_per_frame);
                EXPECT_NEAR(static_cast<double>(read.bit_rate), bit_rate, 1.0) << "bit rate";
            }
        }
        if (ffmpeg) {
            // A Xing frame that announces neither count is no Xing frame to ffmpeg: it decodes it as
            // the frame of silence it is (its LAME extension still read).
            const long long decoded_frames = frames + ((flags & 3) == 0 ? 1 : 0);
            EXPECT_EQ(ffmpeg_sample_count(path), decoded_frames * samples_per_frame - trimmed) << "samples decoded";
        }
    }
    // Behind their Xing frames the pieces hold the input's frames, each once.
    EXPECT_EQ(joined, input);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<std::uint32_t, CutCase, bool>>& info)
{
    const auto& [flags, cut, from_pipe] = info.param;
    return "flags_" + std::to_string(flags) + "_" + std::string(cut.fixture).substr(0, 3) +
           (from_pipe ? "_from_pipe" : "_from_file");
}

INSTANTIATE_TEST_SUITE_P(
    LameInputs, XingFlagsTest,
    ::testing::Combine(::testing::Range(0u, 16u),
                       ::testing::Values(CutCase{"vbr_xing.mp3", {"0.00", "0.02", "0.04", "EOF"}},
                                         CutCase{"cbr_info.mp3", {"0.00", "0.01.50", "EOF"}}),
                       ::testing::Bool()),
    case_name);

}  // namespace
