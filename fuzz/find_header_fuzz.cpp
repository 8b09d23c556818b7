// Header searches over arbitrary bytes, read as an MPEG-1 Layer III 44.1 kHz stream: every
// search must end, stay inside the input and move forward, and the searches served from the
// program's read window (a file with a descriptor) must find exactly what plain stdio reads find.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mp3/frames/frame_header.h"
#include "memory_file.h"
#include "mp3/input/mp3_input.h"

namespace {

// Enough searches to walk a few frames past junk, few enough to keep one input quick.
constexpr int max_searches = 64;

void walk(Mp3Input& input, std::int64_t size, bool confirmed, std::vector<std::int64_t>& results)
{
    std::int64_t offset = 0;
    for (int search = 0; search < max_searches && offset <= size; ++search) {
        std::int64_t found = confirmed ? find_frame(input, offset) : find_header(input, offset);
        results.push_back(found);
        results.push_back(static_cast<std::int64_t>(input.header_search.word));
        if (found < 0)
            return;
        if (found < offset || found >= size)
            std::abort();
        offset = found + 1;
    }
}

std::vector<std::int64_t> search_all(std::FILE* file, std::size_t size)
{
    auto input = std::make_unique<Mp3Input>();
    input->file = file;
    input->info.mpeg_id = 1;
    input->info.layer = 3;
    input->info.channel_mode = 1;
    input->info.sample_rate = 44100;
    input->info.byte_rate = 16000;
    input->info.frames_per_second = 44100.0f / 1152.0f;
    input->info.length = static_cast<std::int64_t>(size);

    std::vector<std::int64_t> results;
    walk(*input, static_cast<std::int64_t>(size), false, results);
    std::clearerr(file);
    walk(*input, static_cast<std::int64_t>(size), true, results);
    return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    expect_same_through_stdio_and_descriptor(data, size, search_all);
    return 0;
}
