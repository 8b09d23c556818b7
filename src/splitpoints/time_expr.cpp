#include "splitpoints/time_expr.h"

#include <climits>
#include <cstdio>
#include <string_view>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/split_state.h"
#include "splitpoints/time_parts.h"

namespace {

// Reads decimal digits at pos into value. Returns false when there is no digit or the number does
// not fit an int; the check comes before each multiplication so a long run of digits cannot wrap.
bool read_number(std::string_view text, std::size_t& pos, int& value)
{
    std::size_t start = pos;
    long long number = 0;
    bool overflow = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        int digit = text[pos] - '0';
        if (!overflow && number > (INT_MAX - digit) / 10)
            overflow = true;
        if (!overflow)
            number = number * 10 + digit;
        ++pos;
    }
    if (pos == start || overflow)
        return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

bool read_time_parts(std::string_view text, TimeParts& parts)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c != '.' && (c < '0' || c > '9'))
            return false;

    std::size_t pos = 0;
    parts = TimeParts{0, 0, 0};
    if (!read_number(text, pos, parts.minutes))
        return false;
    if (pos >= text.size() || text[pos] != '.')
        return false;
    ++pos;
    if (!read_number(text, pos, parts.seconds))
        return false;
    // Hundredths are optional: anything that does not read as ".digits" leaves them at 0, and
    // whatever follows them is not looked at.
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        if (!read_number(text, pos, parts.hundredths)) {
            // Digits that overflow are out of range; no digits at all just means no hundredths.
            if (pos != start)
                return false;
            parts.hundredths = 0;
        }
    }
    // "1.30.5" means half a second: a single digit in the last part counts tens.
    if (parts.hundredths <= 99 && text.size() >= 2 && text[text.size() - 2] == '.')
        parts.hundredths *= 10;
    // The range check comes after the scaling: in "1.0.50.5" the last part is not the hundredths,
    // and 50 tens would add five seconds that no one typed.
    if (parts.seconds > 59 || parts.hundredths > 99)
        return false;
    return true;
}

float parse_time(std::string_view text)
{
    TimeParts parts{};
    if (!read_time_parts(text, parts))
        return end_of_input;
    double seconds = static_cast<double>(parts.minutes) * 60.0 + parts.seconds + parts.hundredths / 100.0;
    return static_cast<float>(seconds);
}

int update_minutes_width(std::string_view text, int width)
{
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return width;
    int before = dot > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(dot);
    return before > width ? before : width;
}

SplitpointList read_splitpoints(int word_count, const char* const* words, SplitState& state)
{
    SplitpointList list{1, 0, 0};

    // Leading words that are not times are further input names; "EOF" is one of them here.
    int first = 1;
    while (first < word_count && parse_time(words[first]) < 0.0f)
        ++first;
    if (first >= word_count)
        split_state_error_exit("no valid splitpoints specified!", &state, exit_status::no_time);
    list.file_count = first;

    int accepted = 0;
    for (int i = first; i < word_count && accepted < max_command_line_splitpoints; ++i) {
        std::string_view word = words[i];
        float value;
        if (word == "EOF") {
            value = end_of_input;
        } else {
            value = parse_time(word);
            if (value < 0.0f) {
                std::fprintf(stderr, "Warning: omitting '%s' (bad time format)\n", words[i]);
                break;
            }
            float previous = accepted > 0 ? state.splitpoints[accepted - 1] : 0.0f;
            if (accepted > 0 && previous != end_of_input && value < previous) {
                std::fprintf(stderr, "Warning: omitting '%s' (not enough seconds)\n", words[i]);
                break;
            }
        }
        state.splitpoints[accepted++] = value;
        list.minutes_width = update_minutes_width(word, list.minutes_width);
    }

    list.track_count = accepted - 1;
    if (list.track_count <= 0)
        split_state_error_exit("no valid splitpoints found!", &state, exit_status::no_splitpoint_pair);
    return list;
}
