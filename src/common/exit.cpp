#include "common/exit.h"

#include <cerrno>
#include <cstdio>

void error_exit(std::string_view message, int status)
{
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
    throw ExitRequest{1};
}

void report_out_of_memory()
{
    // Neither a nothrow allocation nor std::bad_alloc is sure to leave errno saying why.
    errno = ENOMEM;
    std::perror("malloc");
}

void out_of_memory_exit()
{
    report_out_of_memory();
    throw ExitRequest{1};
}
