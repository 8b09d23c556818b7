// End-to-end runs of the silence scan on several threads: whatever the threads and wherever the
// chunk edges fall, the program says and writes exactly what the one-thread scan makes it say and
// write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_program.h"
#include "support/files.h"

namespace {

// The fixture goes into the run under its own name, so one string serves both as the fixture to
// read and as the input word in the arguments.
RunSetup setup_with(const std::string& name, const std::vector<std::string>& environment)
{
    return RunSetup{.environment = environment, .files = {{name, read_file(fixture(name))}}};
}

// The one-thread run is the reference; each four-thread run starts from a fresh setup and must
// match it in status, both streams and files.
void expect_same_run(const std::vector<std::string>& args, const std::string& name)
{
    const ProgramRun reference = run_program(args, "", setup_with(name, {"SEGMORA_THREADS=1"}));
    // Without this stop, runs that all failed to start could compare equal and pass. The status is
    // left unchecked, so a failing reference must be matched too.
    ASSERT_TRUE(reference.start_error.empty()) << reference.start_error;
    // With 1, every frame is a chunk of its own; 5 and 60 move the edges to other frames.
    for (const char* chunk_frames : {"1", "5", "60"}) {
        SCOPED_TRACE(std::string("chunks of ") + chunk_frames + " frames");
        const ProgramRun run = run_program(
            args, "", setup_with(name, {"SEGMORA_THREADS=4", std::string("SEGMORA_SCAN_CHUNK_FRAMES=") + chunk_frames}));
        EXPECT_EQ(run.status, reference.status);
        EXPECT_EQ(run.err, reference.err);
        EXPECT_EQ(run.out, reference.out);
        // Names and contents are both compared, so a missing or extra piece fails as well.
        EXPECT_EQ(run.files, reference.files);
    }
}

TEST(ParallelSilenceSplit, SameMessagesLogAndPiecesAsOneThread)
{
    expect_same_run({"-s", "silences.mp3"}, "silences.mp3");
    expect_same_run({"-s", "-p", "rm,min=0.8", "lowrate_silences.mp3"}, "lowrate_silences.mp3");
    // No silence: the average level in the message comes from the detection's level sum.
    expect_same_run({"-s", "cbr128_plain.mp3"}, "cbr128_plain.mp3");
}

TEST(ParallelSilenceSplit, AutoAdjustSearchesLongEnoughToBeSpread)
{
    // Four times bound three pieces, so 5.00 and 9.50 are the inner split points.
    expect_same_run({"-a", "-p", "gap=3", "silences.mp3", "0.00", "5.00", "9.50", "EOF"}, "silences.mp3");
}

TEST(ParallelSilenceSplit, ThreadCountsThatAreNoWholeNumberAreRefused)
{
    // "0" lies just below the range, "4x" and " 4" would pass a lenient parser as 4, and
    // "99999999999" does not fit in 32 bits. An empty value is refused, not taken as unset.
    for (const char* value : {"0", "-2", "abc", "", "4x", " 4", "1.5", "99999999999"}) {
        SCOPED_TRACE(value);
        const ProgramRun run =
            run_program({"-q", "-s", "silences.mp3"}, "", setup_with("silences.mp3", {std::string("SEGMORA_THREADS=") + value}));
        EXPECT_EQ(run.status, 1);
        // The value is quoted back unchanged, so " 4" keeps its space.
        EXPECT_NE(run.err.find(std::string("Error: SEGMORA_THREADS must be a whole number from 1 to 1024, not \"") +
                               value + "\"\n"),
                  std::string::npos)
            << run.err;
        // The refusal must come before a log is left behind.
        EXPECT_EQ(run.files.count("segmora.log"), 0u);
    }
    // The chunk size is checked even though this setup gives no thread count.
    const ProgramRun chunks = run_program({"-q", "-s", "silences.mp3"}, "",
                                          setup_with("silences.mp3", {"SEGMORA_SCAN_CHUNK_FRAMES=0"}));
    EXPECT_EQ(chunks.status, 1);
    EXPECT_NE(chunks.err.find("Error: SEGMORA_SCAN_CHUNK_FRAMES must be a whole number from 1 to 1000000, not \"0\"\n"),
              std::string::npos)
        << chunks.err;
}

}  // namespace
