// Time expressions and the splitpoint list typed after the file names. The input is the words,
// one per line; the first is an input name, as on the command line. Any words: no crash; a time
// that is accepted in any of its forms is a finite, non-negative number of seconds that agrees
// with its exact value; its label reads back as the same exact time (and, when it has no more than
// hundredths, as the same float), and two times share a label only when they are the same time;
// the list either ends the run with its own statuses or holds at least one track whose times never
// go back.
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

struct Accepted {
    std::string word;
    std::int64_t milliseconds;
};

// A label is minutes.seconds[.fraction]; written with ':' after the minutes it is a clock time
// whose fraction is decimal, so it reads back as the exact time it stands for.
std::int64_t label_milliseconds(std::string label)
{
    const std::size_t dot = label.find('.');
    if (dot == std::string::npos)
        std::abort();
    label[dot] = ':';
    return typed_time_milliseconds(label);
}

// The labels of default names are made from the typed words; a label must stand for the time the
// word stands for, or two pieces would be named after times they do not hold.
void check_time(const std::string& word, std::vector<Accepted>& accepted)
{
    const float seconds = parse_time(word);
    const std::int64_t milliseconds = typed_time_milliseconds(word);
    TypedTime time{};
    const bool readable = read_typed_time(word, time);
    TimeParts parts{};
    const bool dotted = read_time_parts(word, parts);
    if (seconds == end_of_input) {
        if (readable || dotted || milliseconds != -1)
            std::abort();
        return;
    }
    if (!readable || milliseconds < 0 || !std::isfinite(seconds) || seconds < 0.0f)
        std::abort();
    if (time.minutes < 0 || time.seconds < 0 || time.seconds > 59 || time.milliseconds < 0 ||
        time.milliseconds > 999 || time.minutes_width < 1)
        std::abort();
    if (milliseconds != (static_cast<std::int64_t>(time.minutes) * 60 + time.seconds) * 1000 + time.milliseconds)
        std::abort();
    // The float is the exact value rounded once or twice: within a few units of its last place.
    const double exact = static_cast<double>(milliseconds) / 1000.0;
    if (std::fabs(static_cast<double>(seconds) - exact) > exact * 1e-7 + 1e-9)
        std::abort();
    // The dotted form is the only one whose text has no ':' and no closing 's', and reads the
    // same both ways.
    if (dotted != (word.find(':') == std::string::npos && word.back() != 's'))
        std::abort();
    if (dotted && (parts.minutes != time.minutes || parts.seconds != time.seconds ||
                   parts.hundredths * 10 != time.milliseconds))
        std::abort();
    if (update_minutes_width(word, 0) != time.minutes_width)
        std::abort();
    for (int width = 0; width <= 3; ++width) {
        const std::string label = time_label_from_text(word.c_str(), width);
        if (label_milliseconds(label) != milliseconds)
            std::abort();
        if (milliseconds % 10 == 0 && parse_time(label) != seconds)
            std::abort();
    }
    const std::string label = time_label_from_seconds(seconds);
    if (label.empty() || parse_time(label) < 0.0f)
        std::abort();
    if (accepted.size() < 64)
        accepted.push_back({word, milliseconds});
}

// Names are made from labels: the same label for two different times would write two pieces
// under one name.
void check_distinct_labels(const std::vector<Accepted>& accepted)
{
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        for (std::size_t j = i + 1; j < accepted.size(); ++j) {
            const bool same_time = accepted[i].milliseconds == accepted[j].milliseconds;
            for (int width : {1, 3}) {
                const bool same_label = time_label_from_text(accepted[i].word.c_str(), width) ==
                                        time_label_from_text(accepted[j].word.c_str(), width);
                if (same_time != same_label)
                    std::abort();
            }
        }
    }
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
    std::vector<Accepted> accepted;
    for (const std::string& word : words)
        check_time(word, accepted);
    check_distinct_labels(accepted);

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
