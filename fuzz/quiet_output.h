// The program's messages would drown the fuzzer's own report: they go nowhere (libFuzzer and the
// sanitizers keep streams of their own).
#pragma once

#include <cstdio>

// Sends standard error, and standard output when asked, to /dev/null. Returns 0, or 1 when that
// cannot be done (LLVMFuzzerInitialize's convention).
inline int send_messages_nowhere(bool standard_output_too)
{
    stderr = std::fopen("/dev/null", "w");
    if (stderr == nullptr)
        return 1;
    if (standard_output_too && std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    return 0;
}
