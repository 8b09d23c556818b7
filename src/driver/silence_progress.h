// The silence scan's progress as the user sees it: the engine reports how far the scan got, the
// driver writes the line.
#pragma once

#include "mp3/scan/silence_scanner.h"

// The scan's progress line on standard error: "[  0 %] S: 00 Level: -0.0  dB" when it starts,
// "[%3d %] S: %02d Level: %+.1f" as it goes, each written over the last ("\r"), and "[100 %]"
// with a newline to end it.
class SilenceProgressLine final : public ScanProgress {
public:
    void started() override;
    void advanced(int percent, int found, float level_db) override;
    void finished() override;
};
