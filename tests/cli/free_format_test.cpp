// Free-format streams carry no frame length in their headers, so no way of cutting can place a
// cut in them: every way must refuse the input before it writes anything, never report pieces as
// cut while audio is lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"
#include "support/judges.h"

namespace {

// What lame writes with --freeformat -b 200 for 23 s of tone with two silences: with its Info
// frame (info.mp3) and without (plain.mp3). Empty when sox or lame is missing.
struct FreeFormatInputs {
    std::string info;
    std::string plain;
};

const FreeFormatInputs& free_format_inputs()
{
    static const FreeFormatInputs inputs = [] {
        FreeFormatInputs made;
        TempDir dir;
        const std::string at = "'" + dir.path().string() + "/";
        const std::string command =
            "sox -n -r 44100 -c 2 -b 16 " + at + "in.wav' synth 10.75 sine 440 pad 0 0.75 repeat 1 && " +
            "lame --quiet --freeformat -b 200 " + at + "in.wav' " + at + "info.mp3' && " +
            "lame --quiet --freeformat -b 200 -t " + at + "in.wav' " + at + "plain.mp3'";
        if (std::system(command.c_str()) == 0) {
            made.info = read_file(dir.path() / "info.mp3");
            made.plain = read_file(dir.path() / "plain.mp3");
        }
        return made;
    }();
    return inputs;
}

// The driver's message for an input that the analysis refuses as free format; until it tells
// that reason apart it prints its one message for every refused input.
const std::string free_format_message =
    "Error: input is a free format mp3 stream (no bitrate in its frame headers). Can't split file.\n";

struct Way {
    const char* name;
    std::vector<std::string> args;
    bool with_info;
    bool piped;
};

const Way ways[] = {
    {"frame_mode_file", {"-q", "-f", "-n", "-o", "p@n", "in.mp3", "0.00", "0.05", "0.10", "EOF"}, true, false},
    {"byte_mode_file", {"-q", "-n", "-o", "p@n", "in.mp3", "0.00", "0.05", "0.10", "EOF"}, false, false},
    {"info_frame_file", {"-q", "-n", "-o", "p@n", "in.mp3", "0.00", "0.05", "0.10", "EOF"}, true, false},
    {"pipe_frame_mode", {"-q", "-n", "-o", "p@n", "-", "0.00", "0.05", "0.10", "EOF"}, true, true},
    {"pipe_byte_mode", {"-q", "-n", "-o", "p@n", "-", "0.00", "0.05", "0.10", "EOF"}, false, true},
    {"not_seekable", {"-q", "-k", "-n", "-o", "p@n", "in.mp3", "0.00", "0.05", "0.10", "EOF"}, false, false},
    {"not_seekable_frame_mode", {"-q", "-k", "-f", "-o", "p@n", "in.mp3", "0.00", "0.05", "EOF"}, true, false},
    {"fixed_time", {"-q", "-t", "0.05", "in.mp3"}, true, false},
    {"silence", {"-q", "-s", "in.mp3"}, true, false},
    {"sync_errors", {"-q", "-e", "in.mp3"}, false, false},
};

class FreeFormat : public testing::TestWithParam<Way> {};

TEST_P(FreeFormat, IsRefusedBeforeAnyPiece)
{
    if (!judge_available("sox") || !judge_available("lame"))
        return;
    const FreeFormatInputs& inputs = free_format_inputs();
    ASSERT_FALSE(inputs.info.empty()) << "sox or lame failed to make the input";
    const Way& way = GetParam();
    const std::string& bytes = way.with_info ? inputs.info : inputs.plain;
    RunSetup setup;
    if (!way.piped)
        setup.files = {{"in.mp3", bytes}};
    const ProgramRun run = run_program(way.args, way.piped ? bytes : "", setup);
    EXPECT_EQ(run.status, 121) << run.err;
    EXPECT_TRUE(run.err.ends_with(free_format_message)) << run.err;
    EXPECT_EQ(run.err.find("OK"), std::string::npos) << run.err;
    EXPECT_EQ(run.files.size(), way.piped ? 0u : 1u) << "a piece or log was written";
}

INSTANTIATE_TEST_SUITE_P(FreeFormat, FreeFormat, testing::ValuesIn(ways),
                         [](const testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

}  // namespace
