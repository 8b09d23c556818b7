/*
 * Checks that running out of memory and other fatal exits end as an ExitRequest carrying a status,
 * and that run_to_exit_status turns such an exception, a std::bad_alloc or a plain return into the
 * number it hands back. Standard error is captured around each run, so the message and the status
 * are judged together.
 */
#include "common/exit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>

namespace {

// What a run that ran out of memory leaves on standard error, whatever errno held before.
constexpr char out_of_memory_text[] = "malloc: Cannot allocate memory\n";

TEST(OutOfMemory, NothrowFailureEndsTheRunWithStatusOne)
{
    errno = 0;
    testing::internal::CaptureStderr();
    int status = -1;
    try {
        out_of_memory_exit();
    } catch (const ExitRequest& request) {
        status = request.status;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), out_of_memory_text);
    EXPECT_EQ(status, 1);
}

TEST(OutOfMemory, RunToExitStatusTurnsEveryEndIntoAStatus)
{
    const struct {
        const char* name;
        int (*body)();
        int status;
        const char* err;
    } cases[] = {
        {"a normal end", [] { return 401; }, 401, ""},
        {"a fatal exit", []() -> int { error_exit("", 130); }, 130, ""},
        {"std::bad_alloc thrown", []() -> int { throw std::bad_alloc(); }, 1, out_of_memory_text},
        {"a nothrow failure", []() -> int { out_of_memory_exit(); }, 1, out_of_memory_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stale errno is planted before each body, so the two memory cases pass only if their
        // message names ENOMEM and not the EBADF left here.
        errno = EBADF;
        testing::internal::CaptureStderr();
        const int status = run_to_exit_status(c.body);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(status, c.status);
    }
}

}  // namespace
