// Read forward outside frame mode, an input that turns out VBR cannot be read again: the first
// frame whose bitrate differs from the first frame's switches the rest of the input to frame mode.
// Each piece must then hold exactly the frames the two rules give (the first frame's bitrate up to
// the switch, frame timing from it on), every input byte in exactly one piece, as ffmpeg's decoder
// counts them; a run whose pieces were cut by the first frame's bitrate before the switch warns and
// ends with status 1, and one that switched before any such cut gives -f's very pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/judges.h"

namespace {

constexpr long long samples_per_frame = 1152;  // MPEG-1 Layer III at 44100 Hz
constexpr long long sample_rate = 44100;
constexpr long long byte_rate = 16000;          // of the first frame's 128 kbit/s

// Two seconds of 128 kbit/s CBR, then four seconds of lame -V2, neither with a Xing frame: an
// input that reads as CBR until its third second. Empty when sox or lame is missing.
const std::string& cbr_then_vbr()
{
    static const std::string made = [] {
        TempDir dir;
        const std::string at = "'" + dir.path().string() + "/";
        const std::string command =
            "sox -n -r 44100 -c 2 -b 16 " + at + "a.wav' synth 2 sine 330 && " + "sox -n -r 44100 -c 2 -b 16 " + at +
            "b.wav' synth 4 pinknoise vol 0.3 && lame --quiet -b 128 -t " + at + "a.wav' " + at + "a.mp3' && " +
            "lame --quiet -V2 -t " + at + "b.wav' " + at + "b.mp3'";
        if (std::system(command.c_str()) != 0)
            return std::string();
        return read_file(dir.path() / "a.mp3") + read_file(dir.path() / "b.mp3");
    }();
    return made;
}

// The lame -V2 fixture without its Xing frame: VBR from its second frame on.
std::string vbr_without_xing()
{
    const std::string file = read_file(fixture("vbr_xing.mp3"));
    return file.substr(frame_size_at(file, 0));
}

// The frame a piece read forward in frame mode ends with is the first past its end time, frame i
// elapsed at floor(i x 1152 x 100 / 44100) centiseconds; the next piece starts behind it.
std::size_t frame_mode_cut(long long centiseconds)
{
    const long long needed = (centiseconds + 1) * sample_rate;
    return static_cast<std::size_t>((needed + samples_per_frame * 100 - 1) / (samples_per_frame * 100)) + 1;
}

struct VbrCase {
    const char* what;
    bool cbr_start;                  // the mixed input, else the VBR one
    std::vector<std::string> args;   // the input and the times
    long long begin;                 // centiseconds where the first piece starts
    std::vector<long long> cuts;     // centiseconds of the cuts behind it
    bool to_the_end;                 // the last piece runs to the end of the input
    int status;
    std::string warning;             // empty: no warning about VBR
};

void PrintTo(const VbrCase& c, std::ostream* os) { *os << c.what; }

class ForwardVbr : public testing::TestWithParam<VbrCase> {};

TEST_P(ForwardVbr, CutsByBothRulesAndLosesNothing)
{
    const VbrCase& c = GetParam();
    if (c.cbr_start && (!judge_available("sox") || !judge_available("lame")))
        return;
    const std::string input = c.cbr_start ? cbr_then_vbr() : vbr_without_xing();
    ASSERT_FALSE(input.empty()) << "sox or lame failed to make the input";
    const FrameWalk walk = walk_frames(input, 0);
    ASSERT_EQ(walk.end, static_cast<std::int64_t>(input.size()));
    // The switch: the first frame whose length is not that of the first frame's bitrate.
    std::size_t change = 1;
    const auto length_of = [&walk, &input](std::size_t k) {
        const std::int64_t next = k + 1 < walk.starts.size() ? walk.starts[k + 1] : static_cast<std::int64_t>(input.size());
        return next - walk.starts[k];
    };
    const std::int64_t first_length = length_of(0);
    while (change < walk.starts.size() && std::abs(length_of(change) - first_length) <= 1)
        ++change;
    ASSERT_LT(change, walk.starts.size());

    std::vector<std::string> args{"-q", "-n", "-d", "out", "-o", "p@n"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = run_program(args, input);
    ASSERT_EQ(run.start_error, "");
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.warning.empty()) {
        EXPECT_EQ(run.err.find("VBR"), std::string::npos) << run.err;
    } else {
        EXPECT_NE(run.err.find("\nWarning: the input is VBR: " + c.warning + " cut by the first frame's bitrate; "
                               "the rest is cut in frame mode.\n"),
                  std::string::npos)
            << run.err;
    }

    // Where each cut must fall: on the first frame at or after its byte offset while the input
    // reads as CBR there, else where frame timing puts it (never before the switching frame's end).
    std::vector<std::size_t> expected;
    if (walk.starts[change] >= c.begin * byte_rate / 100) {
        std::size_t frame = 0;
        while (walk.starts[frame] < c.begin * byte_rate / 100)
            ++frame;
        expected.push_back(frame);
    } else {
        // The first frame whose elapsed time is at least the begin time.
        expected.push_back(static_cast<std::size_t>((c.begin * sample_rate + samples_per_frame * 100 - 1) /
                                                    (samples_per_frame * 100)));
    }
    for (const long long cut : c.cuts) {
        const long long offset = cut * byte_rate / 100;
        std::size_t frame = 0;
        if (walk.starts[change] >= offset) {
            while (frame < walk.starts.size() && walk.starts[frame] < offset)
                ++frame;
        } else {
            frame = std::max(frame_mode_cut(cut), std::max(change + 1, expected.back() + 1));
        }
        expected.push_back(std::min(frame, walk.starts.size()));
    }
    if (c.to_the_end)
        expected.push_back(walk.starts.size());

    const bool ffmpeg = judge_available("ffmpeg");
    TempDir work;
    std::string joined;
    std::vector<std::string> names;  // the pieces in order: their numbers have one width
    for (const auto& [name, bytes] : run.files) {
        if (name.starts_with("out/"))
            names.push_back(name);
    }
    ASSERT_EQ(names.size(), expected.size() - 1) << run.err;
    for (std::size_t k = 0; k + 1 < expected.size(); ++k) {
        const std::string& name = names[k];
        SCOPED_TRACE(name);
        const std::string& piece = run.files.at(name);
        const std::int64_t from = walk.starts[expected[k]];
        const std::int64_t to = expected[k + 1] < walk.starts.size() ? walk.starts[expected[k + 1]]
                                                                     : static_cast<std::int64_t>(input.size());
        EXPECT_EQ(piece.size(), static_cast<std::size_t>(to - from)) << "frames " << expected[k] << " to "
                                                                     << expected[k + 1];
        joined += piece;
        if (ffmpeg) {
            const std::string path = work / name.substr(4);
            write_file(path, piece);
            EXPECT_EQ(ffmpeg_sample_count(path),
                      static_cast<long long>(expected[k + 1] - expected[k]) * samples_per_frame);
        }
    }
    const auto first_byte = static_cast<std::size_t>(walk.starts[expected.front()]);
    const std::size_t last_byte =
        expected.back() < walk.starts.size() ? static_cast<std::size_t>(walk.starts[expected.back()]) : input.size();
    const std::string asked = input.substr(first_byte, last_byte - first_byte);
    EXPECT_TRUE(joined == asked) << "every input byte the pieces cover in exactly one piece: " << joined.size()
                                 << " of " << asked.size();

    // With -f from the start, a run that switched before any cut of the first bitrate cuts alike.
    if (c.status == 0) {
        std::vector<std::string> frame_args = args;
        frame_args.insert(frame_args.begin() + 1, "-f");
        const ProgramRun frame_run = run_program(frame_args, input);
        EXPECT_EQ(frame_run.status, 0) << frame_run.err;
        EXPECT_TRUE(frame_run.files == run.files) << "the same pieces as with -f";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ForwardVbr,
    testing::Values(
        // VBR from its second frame: the switch comes inside the first piece, before any cut.
        VbrCase{"vbr_from_the_start", false, {"-", "0.00", "0.02", "0.04", "EOF"}, 0, {200, 400}, true, 0, ""},
        // ... or on the way to the first piece's begin point.
        VbrCase{"vbr_begun_later", false, {"-", "0.02", "0.04"}, 200, {400}, false, 0, ""},
        // CBR for two seconds: the cut at 1 s is placed by the first frame's bitrate.
        VbrCase{"cbr_then_vbr", true, {"-", "0.00", "0.01", "0.03", "EOF"}, 0, {100, 300}, true, 1,
                "out/p1.mp3 and out/p2.mp3 were"},
        VbrCase{"cbr_then_vbr_past_the_end", true, {"-", "0.00", "0.01", "0.20"}, 0, {100}, true, 1,
                "out/p1.mp3 and out/p2.mp3 were"},
        // The windows of -t go on in frame mode and stop at the end of the input (a step that a
        // float holds exactly, so that the windows end at their centiseconds).
        VbrCase{"cbr_then_vbr_fixed_time", true, {"-t", "0.01.25", "-"}, 0, {125, 250, 375, 500}, true, 1,
                "out/p001.mp3 and out/p002.mp3 were"},
        // The switch inside the first piece, which began at a cut of the first bitrate.
        VbrCase{"cbr_then_vbr_begun_in_cbr", true, {"-", "0.01", "0.04", "EOF"}, 100, {400}, true, 1, "out/p1.mp3 was"}),
    [](const testing::TestParamInfo<VbrCase>& info) { return std::string(info.param.what); });

}  // namespace
