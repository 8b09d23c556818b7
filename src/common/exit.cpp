/*
 * Ends a run by printing the reason on standard error and throwing an ExitRequest. The two report
 * functions only print, as run_to_exit_status calls them after the stack has unwound.
 */
#include "common/exit.h"

#include <cerrno>
#include <cstdio>

#include "common/exit_status.h"

void error_exit(std::string_view message, int status)
{
    // The message need not be terminated, so its length is passed along.
    if (!message.empty())
        std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(message.size()), message.data());
    throw ExitRequest{status};
}

void split_state_error_exit(std::string_view message, SplitState* /*state*/, int status)
{
    error_exit(message, status);
}

void system_error_exit(const char* word)
{
    std::perror(word);
    throw ExitRequest{exit_status::failure};
}

void report_out_of_memory()
{
    // A std::bad_alloc leaves no errno saying why, and the unwinding may have changed it.
    errno = ENOMEM;
    std::perror("malloc");
}

void report_system_refusal(const std::system_error& refusal)
{
    std::fprintf(stderr, "Error: %s\n", refusal.code().message().c_str());
}
