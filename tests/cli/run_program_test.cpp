// The run helper itself: a program that cannot be started is reported as such, never as one of
// the program's own exit statuses.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "cli/run_program.h"

namespace {

TEST(RunProgram, FailedStartIsReportedApartFromTheStatus)
{
    ProgramRun run;
    EXPECT_NONFATAL_FAILURE(run = run_program({"-q"}, "", {.work_dir = "/nonexistent/segmora-test"}),
                            "chdir: No such file or directory");
    EXPECT_EQ(run.start_error, "chdir: No such file or directory");
    EXPECT_EQ(run.status, -1);
}

}  // namespace
