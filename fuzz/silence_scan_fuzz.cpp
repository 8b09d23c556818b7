// The silence scanner over arbitrary bytes: the decode of junk, damaged and cut frames must end
// and report no region outside the time it scanned or with its end before its begin, and the
// scan spread over threads must find exactly what the one-thread scan finds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "memory_file.h"
#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "mp3/scan/parallel_scan.h"
#include "mp3/input/silence_list.h"
#include "mp3/scan/silence_scan.h"
#include "mp3/scan/silence_scanner.h"

namespace {

struct Outcome {
    int found;
    std::vector<SilenceRegion> regions;
    std::int32_t level;
    double level_sum;
    std::int32_t level_count;
    std::uint32_t sync_errors;
};

Outcome scan(Mp3Input& input, std::uint32_t limit, float threshold, const SilenceScanSettings& settings)
{
    set_silence_scan_settings(settings);
    input.walk.sync_errors = 0;
    Outcome outcome{};
    outcome.found = scan_silences(input, input.info.first_header.offset, limit, threshold, 0.0f, limit == 0);
    int count = 0;
    for (const SilenceRegion* r = input.silences; r != nullptr; r = r->next, ++count) {
        if (!(r->begin <= r->end) || r->begin < 0.0f || (limit != 0 && r->end * 100.0f > static_cast<float>(limit) + 1.0f))
            std::abort();
        outcome.regions.push_back(*r);
    }
    if (outcome.found != count || outcome.found > max_silence_regions)
        std::abort();
    silence_list_free(input.silences);
    outcome.level = input.level.running;
    outcome.level_sum = input.level.sum;
    outcome.level_count = input.level.count;
    outcome.sync_errors = input.walk.sync_errors;
    return outcome;
}

bool same(const Outcome& a, const Outcome& b)
{
    if (a.found != b.found || a.regions.size() != b.regions.size() || a.level != b.level ||
        a.level_count != b.level_count || a.sync_errors != b.sync_errors || a.level_sum != b.level_sum)
        return false;
    for (std::size_t i = 0; i < a.regions.size(); ++i) {
        const SilenceRegion& x = a.regions[i];
        const SilenceRegion& y = b.regions[i];
        if (x.begin != y.begin || x.end != y.end || x.length != y.length)
            return false;
    }
    return true;
}

}  // namespace

// The scan on several threads, with chunk edges every few frames, must find what the one-thread
// scan finds, with the same level, level sum and sync-error count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = open_as_file(data, size);
    if (file == nullptr)
        return 0;
    {
        // Quiet: the sync-error question would wait for an answer.
        Mp3InputOwner input = open_mp3_input(file, true, true);
        if (input) {
            const float threshold = size > 0 ? -static_cast<float>(data[0] % 97) : -48.0f;
            const int chunk_frames = size > 1 ? 1 + data[1] % 4 : 1;
            for (std::uint32_t limit : {0u, 50u}) {
                const Outcome one = scan(*input, limit, threshold, {1, default_chunk_frames});
                const Outcome spread = scan(*input, limit, threshold, {3, chunk_frames});
                if (!same(one, spread))
                    std::abort();
            }
        }
    }
    std::fclose(file);
    return 0;
}
