// From a pipe into a pipe nothing written can be put back, so each piece's Xing frame goes out
// before its frames, counted from the piece's cut times: it must describe the piece, not the
// whole input, as players read it (mutagen, ffprobe, ffmpeg's decoder, mp3val), and say nothing
// that only the bytes could tell (no byte count, no seek table). The inputs are lame files whose
// Xing frame is laid out for several flags values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

constexpr long long samples_per_frame = 1152;  // MPEG-1 Layer III, as both fixtures are
constexpr long long decoder_delay = 529;
constexpr int sample_rate = 44100;

struct CutCase {
    const char* what;
    const char* fixture;
    std::vector<std::string> times;
};

void PrintTo(const CutCase& cut, std::ostream* os) { *os << cut.what; }

// The pieces that one standard output carried, each from its Xing frame on.
std::vector<Bytes> pieces_of(const std::string& out, std::size_t tag_at)
{
    const Bytes bytes(out.begin(), out.end());
    std::vector<Bytes> pieces;
    for (const std::int64_t start : walk_frames(bytes, 0).starts) {
        const auto at = static_cast<std::size_t>(start);
        const bool xing = at + tag_at + 4 <= bytes.size() && (std::memcmp(&bytes[at + tag_at], "Xing", 4) == 0 ||
                                                            std::memcmp(&bytes[at + tag_at], "Info", 4) == 0);
        if (xing)
            pieces.emplace_back();
        if (pieces.empty()) {
            ADD_FAILURE() << "standard output does not start with a Xing frame";
            return pieces;
        }
        const std::size_t size = frame_size_at(bytes.data(), bytes.size(), start);
        pieces.back().insert(pieces.back().end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return pieces;
}

class XingPipeTest : public ::testing::TestWithParam<std::tuple<std::uint32_t, CutCase>> {};

TEST_P(XingPipeTest, EachPieceCountsItsOwnFrames)
{
    const auto& [flags, cut] = GetParam();
    const Bytes input = with_xing_flags(read_bytes(fixture(cut.fixture)), flags);
    const FrameWalk input_frames = walk_frames(input, 0);
    ASSERT_GT(input_frames.starts.size(), 2u);
    const auto xing_size = static_cast<std::size_t>(input_frames.starts[1]);
    const Bytes input_xing(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(xing_size));
    const XingPlaces input_places = xing_places(input_xing);
    const LameGap gap = lame_gap_of(input_xing);

    std::vector<std::string> args{"-q", "-n", "-o", "-", "-"};
    args.insert(args.end(), cut.times.begin(), cut.times.end());
    const ProgramRun run = run_program(args, std::string(input.begin(), input.end()));
    ASSERT_EQ(run.start_error, "");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Xing"), std::string::npos) << run.err;

    const std::vector<Bytes> pieces = pieces_of(run.out, input_places.tag_end - 4);
    ASSERT_EQ(pieces.size(), cut.times.size() - 1);
    const bool mutagen = mutagen_available();
    const bool ffprobe = judge_available("ffprobe");
    const bool ffmpeg = judge_available("ffmpeg");
    const bool mp3val = judge_available("mp3val");
    const bool starts_at_zero = cut.times.front() == "0.00";
    const bool ends_at_eof = cut.times.back() == "EOF";
    TempDir work;
    Bytes audio;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::string name = "p" + std::to_string(k + 1) + ".mp3";
        SCOPED_TRACE(name);
        const Bytes& piece = pieces[k];
        ASSERT_GT(piece.size(), xing_size);
        audio.insert(audio.end(), piece.begin() + static_cast<std::ptrdiff_t>(xing_size), piece.end());
        const auto frames = static_cast<long long>(
            walk_frames(piece.data(), piece.size(), static_cast<std::int64_t>(xing_size)).starts.size());
        const bool first = k == 0 && starts_at_zero;
        const bool whole = first && ends_at_eof && pieces.size() == 1;

        // The frame itself: the fields only the bytes tell are gone, the frame count is the piece's.
        const Bytes xing(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(xing_size));
        const XingPlaces places = xing_places(xing);
        EXPECT_EQ(places.flags, flags & ~6u);
        if (places.frames_at >= 0) {
            const auto at = static_cast<std::size_t>(places.frames_at);
            const long long counted = (xing[at] << 24) | (xing[at + 1] << 16) | (xing[at + 2] << 8) | xing[at + 3];
            EXPECT_EQ(counted, frames) << "frame count";
        }
        // The extension moved forward with the fields; a later piece's is cleared, "LAME" and all.
        const auto lame_at = static_cast<std::size_t>(input_places.lame_at) - ((flags & 2) != 0 ? 4 : 0) -
                             ((flags & 4) != 0 ? 100 : 0);
        if (first) {
            EXPECT_EQ(places.lame_at, static_cast<long long>(lame_at));
            const LameGap kept = lame_gap_of(xing);
            EXPECT_EQ(kept.delay, gap.delay);
            EXPECT_EQ(kept.padding, whole ? gap.padding : decoder_delay);
            EXPECT_EQ(Bytes(xing.begin() + static_cast<std::ptrdiff_t>(lame_at + 28),
                            xing.begin() + static_cast<std::ptrdiff_t>(lame_at + 34)),
                      Bytes(6, 0))
                << "music length and music CRC";
            const std::uint16_t crc = reference_crc16(xing.data(), lame_at + 34);
            EXPECT_EQ((xing[lame_at + 34] << 8) | xing[lame_at + 35], crc) << "the extension's CRC";
        } else {
            EXPECT_EQ(Bytes(xing.begin() + static_cast<std::ptrdiff_t>(lame_at),
                            xing.begin() + static_cast<std::ptrdiff_t>(lame_at + 36)),
                      Bytes(36, 0))
                << "a later piece keeps no extension";
        }

        // As players read it.
        const long long padding = whole ? gap.padding : decoder_delay;
        const long long trimmed = first ? gap.delay + padding : 0;
        const std::string path = work / name;
        write_file(path, piece);
        if (mutagen) {
            const Mp3StreamReading read = mutagen_mp3_stream(path);
            ASSERT_TRUE(read.read) << read.error;
            EXPECT_EQ(read.xing_frames, (flags & 1) != 0 ? frames : -1) << "frame count";
            EXPECT_EQ(read.xing_bytes, -1) << "byte count";
            EXPECT_FALSE(read.xing_toc) << "seek table";
            EXPECT_EQ(read.xing_quality >= 0, (flags & 8) != 0) << "quality";
            EXPECT_EQ(read.lame_found, first) << "LAME extension";
            if ((flags & 1) != 0) {
                const double length = static_cast<double>(frames * samples_per_frame - trimmed) / sample_rate;
                EXPECT_NEAR(read.length, length, 1e-9) << "length";
            }
        }
        if (ffprobe && (flags & 1) != 0) {
            const FfprobeStreamReading read = ffprobe_stream(path);
            EXPECT_EQ(read.warnings, "");
            EXPECT_NEAR(read.duration, static_cast<double>(frames * samples_per_frame) / sample_rate, 1e-6)
                << "duration";
        }
        if (ffmpeg) {
            // A frame that announces no frame count is no Xing frame to ffmpeg: it decodes as the
            // frame of silence it is, and without a count the padding is not trimmed at the end.
            const long long decoded_frames = frames + ((flags & 1) == 0 ? 1 : 0);
            const long long untrimmed = first && (flags & 1) == 0 ? padding - decoder_delay : 0;
            EXPECT_EQ(ffmpeg_sample_count(path), decoded_frames * samples_per_frame - trimmed + untrimmed)
                << "samples decoded";
        }
        if (mp3val && (flags & 1) != 0) {
            EXPECT_EQ(mp3val_complaints(path), "");
        }
    }
    // Behind their Xing frames the pieces hold the input's frames from the first piece's on, each once.
    ASSERT_LE(audio.size(), input.size() - xing_size);
    if (starts_at_zero && ends_at_eof) {
        EXPECT_TRUE(audio == Bytes(input.begin() + static_cast<std::ptrdiff_t>(xing_size), input.end()));
    } else {
        EXPECT_TRUE(std::search(input.begin(), input.end(), audio.begin(), audio.end()) != input.end());
    }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<std::uint32_t, CutCase>>& info)
{
    const auto& [flags, cut] = info.param;
    return "flags_" + std::to_string(flags) + "_" + cut.what;
}

INSTANTIATE_TEST_SUITE_P(
    LameInputs, XingPipeTest,
    ::testing::Combine(::testing::Values(15u, 1u, 3u, 13u, 0u),
                       ::testing::Values(CutCase{"vbr_in_4", "vbr_xing.mp3", {"0.00", "0.01.50", "0.03", "0.04.20", "EOF"}},
                                         CutCase{"cbr_in_3", "cbr_info.mp3", {"0.00", "0.01", "0.02", "EOF"}},
                                         CutCase{"vbr_whole", "vbr_xing.mp3", {"0.00", "EOF"}},
                                         CutCase{"vbr_middle", "vbr_xing.mp3", {"0.02.50", "0.04"}})),
    case_name);

// The input ends before the piece's end time: the frame went out counting the frames up to that
// time, more than the piece holds. The piece stays, and a warning says its count is too high.
// From 2 s to 20 s: frames 77 (the first at 2 s) to 767 (the first past 20 s) would be 691, but
// the input has only 231 audio frames.
TEST(XingPipeShortInputTest, WarnsThatTheCountIsTooHigh)
{
    const std::string input = read_file(fixture("vbr_xing.mp3"));
    const ProgramRun run = run_program({"-q", "-n", "-o", "-", "-", "0.02", "0.20"}, input);
    ASSERT_EQ(run.start_error, "");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t warning = run.err.find("\nWarning: the input ended before the piece's end time: its Xing frame "
                                             "counts 691 frames where it holds 154, so players take it for longer "
                                             "than it is.\n");
    EXPECT_NE(warning, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("OK (EOF)", warning), std::string::npos) << run.err;
    const std::vector<Bytes> pieces = pieces_of(run.out, 36);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(walk_frames(pieces[0], 417).starts.size(), 154u);
}

}  // namespace
