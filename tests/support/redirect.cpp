/*
 * Points descriptor 1 at a test's target and back again, flushing stdout before each switch so
 * that buffered text reaches the descriptor it was written for.
 */
#include "support/redirect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

StandardOutputRedirect::StandardOutputRedirect(int target)
{
    std::fflush(stdout);
    saved_ = dup(1);
    if (saved_ < 0 || dup2(target, 1) < 0)
        ADD_FAILURE() << "cannot redirect standard output";
    close(target);
}

void StandardOutputRedirect::restore()
{
    if (saved_ < 0)
        return;
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
}
