// The silence log as anything may have left it: the header test and the region reader must end,
// and every region they take is finite, not reversed, and in list order (longest first).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/silence_log.h"
#include "memory_file.h"
#include "mp3/input/silence_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* log = open_as_file(data, size);
    if (log == nullptr)
        return 0;
    // The header first, as the driver reads it; the regions then from wherever it stopped.
    (void)silence_log_matches(log, "album.mp3", -48.0f, 0.0f);
    SilenceRegion* head = nullptr;
    const int taken = silence_log_read(head, log);
    int count = 0;
    for (const SilenceRegion* region = head; region != nullptr; region = region->next, ++count) {
        if (!std::isfinite(region->begin) || !std::isfinite(region->end) || region->end < region->begin)
            std::abort();
        if (region->next != nullptr && region->next->length > region->length)
            std::abort();
    }
    if (count != taken)
        std::abort();
    silence_list_free(head);
    std::fclose(log);
    return 0;
}
