// The silence scanner over arbitrary bytes: the decode of junk, damaged and cut frames must end
// and report no region outside the time it scanned or with its end before its begin.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "memory_file.h"
#include "mp3/mp3_input.h"
#include "mp3/silence_list.h"
#include "mp3/silence_scanner.h"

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
            for (std::uint32_t limit : {0u, 50u}) {
                const int found = scan_silences(*input, input->info.first_header.offset, limit, threshold, 0.0f,
                                                limit == 0);
                int count = 0;
                for (const SilenceRegion* r = input->silences; r != nullptr; r = r->next, ++count) {
                    if (!(r->begin <= r->end) || r->begin < 0.0f || (limit != 0 && r->end * 100.0f > static_cast<float>(limit) + 1.0f))
                        std::abort();
                }
                if (found != count || found > max_silence_regions)
                    std::abort();
                silence_list_free(input->silences);
            }
        }
    }
    std::fclose(file);
    return 0;
}
