// The -p text: any bytes parse without reading past the text, count at most the seven keys, and
// the range checks either pass or end the run through the exit object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/exit.h"
#include "splitpoints/detect_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DetectParams params;
    const int recognised = parse_detect_params(text, params);
    if (recognised < 0 || recognised > 7)
        std::abort();
    try {
        check_detect_params(params, nullptr);
    } catch (const ExitRequest& exit) {
        if (exit.status != 116 && exit.status != 117 && exit.status != 118)
            std::abort();
    }
    return 0;
}
