#include "common/exit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>

namespace {

// What a run that ran out of memory leaves on standard error, whatever errno held before.
constexpr char out_of_memory_text[] = "malloc: Cannot allocate memory\n";

// Writes a line on standard error when it goes, as an owner removing a half-written piece may
// have to.
struct Owner {
    Owner() = default;
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner() { std::fputs("owner released\n", stderr); }
};

TEST(OutOfMemory, TheMessageComesOnceTheStackHasUnwound)
{
    errno = 0;
    testing::internal::CaptureStderr();
    const int status = run_to_exit_status([]() -> int {
        const Owner owner;
        // Deep inside the engine, as a failed allocation there leaves it.
        throw std::bad_alloc();
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("owner released\n") + out_of_memory_text);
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
        {"an array too long to allocate", []() -> int { throw std::bad_array_new_length(); }, 1, out_of_memory_text},
        // What std::thread throws when the system has no thread to give.
        {"a thread refused", []() -> int { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         1, "Error: Resource temporarily unavailable\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errno = EBADF;
        testing::internal::CaptureStderr();
        const int status = run_to_exit_status(c.body);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(status, c.status);
    }
}

}  // namespace
