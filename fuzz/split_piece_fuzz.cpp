// Cutting arbitrary bytes into pieces in every way the splitter has: seekable or read forward, by
// byte offsets or by frames. Every way must end, stay inside its buffers and report a result code;
// the pieces go to /dev/null. The first two bytes choose the cut times, the rest is the input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/exit.h"
#include "memory_file.h"
#include "mp3/mp3_input.h"
#include "mp3/splitter.h"

namespace {

bool is_result_code(int result)
{
    return result <= split_ok && result >= split_buffer_error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    // Cuts within the first few seconds, where short inputs still have frames.
    const float first_cut = static_cast<float>(data[0] & 0x3F) / 16.0f;
    const float second_cut = first_cut + static_cast<float>(data[1] & 0x3F) / 16.0f;
    const std::array<float, 4> cuts{0.0f, first_cut, second_cut, -1.0f};
    std::array<unsigned char, id3v1_tag_size> tag{'T', 'A', 'G'};

    for (int way = 0; way < 4; ++way) {
        const bool frame_mode = (way & 1) != 0;
        const std::int16_t seekable = (way & 2) != 0 ? 1 : 0;
        std::FILE* file = open_as_file(data + 2, size - 2);
        if (file == nullptr)
            return 0;
        try {
            Mp3InputOwner input = open_mp3_input(file, true, frame_mode);
            for (std::size_t k = 0; input && k + 1 < cuts.size(); ++k) {
                const int result = split_piece("/dev/null", *input, k == 1 ? tag.data() : nullptr, cuts[k],
                                               cuts[k + 1], 0, seekable, -48.0f);
                if (!is_result_code(result))
                    std::abort();
                if (result == split_cannot_start || result == split_end_of_input || result == split_maybe_vbr)
                    break;
            }
        } catch (const ExitRequest&) {
            // A fatal exit is an orderly end of the run, not a finding.
        }
        std::fclose(file);
    }
    return 0;
}
