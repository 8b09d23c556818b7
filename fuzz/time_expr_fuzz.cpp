// Time expressions and the splitpoint list typed after the file names. The input is the words,
// one per line; the first is an input name, as on the command line. Any words: no crash, a time
// that is accepted is a finite, non-negative number of seconds whose label reads back as the same
// time, and the list either ends the run with its own statuses or holds at least one track whose
// times never go back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/exit.h"
#include "common/splitpoint.h"
#include "driver/split_state.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"
#include "splitpoints/time_parts.h"

#include "quiet_output.h"

namespace {

// The labels of default names are made from the typed words; a label must stand for the time the
// word stands for, or two pieces would be named after times they do not hold.
void check_time(const std::string& word)
{
    const float seconds = parse_time(word);
    TimeParts parts{};
    const bool readable = read_time_parts(word, parts);
    if (seconds == end_of_input) {
        if (readable)
            std::abort();
        return;
    }
    if (!readable || !std::isfinite(seconds) || seconds < 0.0f)
        std::abort();
    if (parts.seconds < 0 || parts.seconds > 59 || parts.hundredths < 0 || parts.hundredths > 99)
        std::abort();
    for (int width = 0; width <= 3; ++width) {
        const std::string label = time_label_from_text(word.c_str(), width);
        if (parse_time(label) != seconds)
            std::abort();
    }
    const std::string label = time_label_from_seconds(seconds);
    if (label.empty() || parse_time(label) < 0.0f)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return send_messages_nowhere(false);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        // A word of the command line cannot hold a byte 0.
        std::string word(text.substr(start, end - start));
        if (word.find('\0') != std::string::npos)
            return 0;
        words.push_back(std::move(word));
        start = end + 1;
    }
    for (const std::string& word : words)
        check_time(word);

    std::vector<const char*> pointers;
    pointers.reserve(words.size());
    for (const std::string& word : words)
        pointers.push_back(word.c_str());
    static SplitStateOwner state(split_state_alloc());
    split_state_reset(state.get());
    try {
        const SplitpointList list =
            read_splitpoints(static_cast<int>(pointers.size()), pointers.data(), *state);
        if (list.file_count < 1 || list.track_count < 1 || list.track_count >= max_command_line_splitpoints ||
            list.file_count + list.track_count >= static_cast<int>(pointers.size()) + 1)
            std::abort();
        for (int k = 1; k <= list.track_count; ++k) {
            const float previous = state->splitpoints[static_cast<std::size_t>(k - 1)];
            const float current = state->splitpoints[static_cast<std::size_t>(k)];
            if (previous != end_of_input && current != end_of_input && current < previous)
                std::abort();
        }
    } catch (const ExitRequest& exit) {
        if (exit.status != 111 && exit.status != 112)
            std::abort();
    }
    return 0;
}
