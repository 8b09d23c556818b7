/*
 * Prints the scan's progress to standard error, ending updates in a carriage return so the next
 * overwrites them.
 */
#include "driver/silence_progress.h"

#include <cstdio>

void SilenceProgressLine::started()
{
    std::fprintf(stderr, "[  0 %%] S: 00 Level: -0.0  dB\r");
}

void SilenceProgressLine::advanced(int percent, int found, float level_db)
{
    // No unit here: the "dB" from started() stays visible, since a level like -45.3 ends before
    // it.
    std::fprintf(stderr, "[%3d %%] S: %02d Level: %+.1f\r", percent, found, static_cast<double>(level_db));
}

void SilenceProgressLine::finished()
{
    std::fprintf(stderr, "[100 %%]\n");
}
