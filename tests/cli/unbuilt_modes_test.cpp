// A mode whose driver is not part of the build yet refuses the run after the information line,
// with a message and status 1, and writes nothing. A case goes when its mode arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_program.h"

namespace {

TEST(UnbuiltModes, RefuseWithAMessageAndWriteNothing)
{
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-e", "in.mp3"}, "Error: -e: splitting at sync errors is not available in this build yet.\n"},
        {{"-s", "in.mp3"}, "Error: -s: splitting at silences is not available in this build yet.\n"},
    };
    const RunSetup setup{.files = {{"in.mp3", read_file(fixture("cbr128_plain.mp3"))}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ProgramRun run = run_program(c.args, "", setup);
        EXPECT_EQ(run.status, 1);
        const std::string info = "MPEG 1 Layer 3 - 44100 Hz - Joint Stereo - ";
        ASSERT_NE(run.err.find(info), std::string::npos) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - c.message.size()), c.message) << run.err;
        EXPECT_EQ(run.files.size(), 1u);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
