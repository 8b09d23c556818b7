// The sync-error walk over arbitrary bytes, quiet: it must end, place every boundary inside the
// input after the one before, and find the same boundaries whether the header searches read
// through the program's read window (a file with a descriptor) or through plain stdio (a memory
// stream).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/exit.h"
#include "memory_file.h"
#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "mp3/input/sync_errors.h"

namespace {

struct Outcome {
    bool analysed = false;
    int result = 0;
    std::uint32_t sync_errors = 0;
    std::vector<std::int64_t> offsets;
    bool operator==(const Outcome&) const = default;
};

Outcome walk(std::FILE* file, std::size_t size)
{
    Outcome outcome;
    try {
        Mp3InputOwner input = open_mp3_input(file, true, false);
        if (!input)
            return outcome;
        outcome.analysed = true;
        TrackOffsets offsets{};
        outcome.result = detect_sync_errors(*input, offsets);
        outcome.sync_errors = input->walk.sync_errors;
        if (outcome.result == sync_tracks_found)
            outcome.offsets.assign(offsets.begin(), offsets.begin() + input->walk.sync_errors + 1);
    } catch (const ExitRequest&) {
        // A fatal exit is an orderly end of the run, not a finding.
        return outcome;
    }
    switch (outcome.result) {
    case sync_tracks_found: {
        const std::uint32_t tracks = outcome.sync_errors;
        if (tracks < 2 || tracks > max_sync_errors || outcome.offsets.front() != 0 || outcome.offsets.back() != -1)
            std::abort();
        for (std::uint32_t k = 1; k < tracks; ++k)
            if (outcome.offsets[k] <= outcome.offsets[k - 1] || outcome.offsets[k] >= static_cast<std::int64_t>(size))
                std::abort();
        break;
    }
    case sync_read_failed:
    case sync_no_errors:
    case sync_too_many_errors:
        break;
    default:  // a quiet run never asks, so it is never refused
        std::abort();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The walk's progress lines would flood the fuzzer's log; the sanitizers and libFuzzer itself
    // write to the descriptor, which stays as it is.
    if (std::FILE* quiet = std::fopen("/dev/null", "w"))
        stderr = quiet;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    expect_same_through_stdio_and_descriptor(data, size, walk);
    return 0;
}
