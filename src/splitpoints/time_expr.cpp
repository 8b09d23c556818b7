#include "splitpoints/time_expr.h"

#include <climits>
#include <cstdint>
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

// The characters before position end, as a label width.
int width_of(std::size_t end)
{
    return end > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(end);
}

int decimal_digits(int value)
{
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// What is left of text from pos: nothing (no fraction, 0 ms), or '.' and one to three decimals,
// read as milliseconds. Returns false for anything else.
bool read_decimal_fraction(std::string_view text, std::size_t pos, int& milliseconds)
{
    milliseconds = 0;
    if (pos == text.size())
        return true;
    if (text[pos] != '.')
        return false;
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
        milliseconds = milliseconds * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    if (digits < 1 || digits > 3 || pos != text.size())
        return false;
    for (; digits < 3; ++digits)
        milliseconds *= 10;
    return true;
}

// mm:ss[.f] or h:mm:ss[.f]. Minutes of mm:ss may pass 59 as in the dotted form (75:00 is 75
// minutes); the fields after the first are clock fields: one or two digits, below 60. The
// fraction is decimal, unlike the dotted form's hundredths: .5 is half a second, .25 a quarter,
// .255 is 255 ms.
bool read_clock_time(std::string_view text, TypedTime& time)
{
    for (char c : text)
        if (c != '.' && c != ':' && (c < '0' || c > '9'))
            return false;
    int fields[3] = {0, 0, 0};
    std::size_t widths[3] = {0, 0, 0};
    int count = 0;
    std::size_t pos = 0;
    for (;;) {
        if (count == 3)
            return false;
        const std::size_t start = pos;
        if (!read_number(text, pos, fields[count]))
            return false;
        widths[count] = pos - start;
        ++count;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            continue;
        }
        break;
    }
    if (count < 2)
        return false;
    int milliseconds = 0;
    if (!read_decimal_fraction(text, pos, milliseconds))
        return false;
    for (int i = 1; i < count; ++i)
        if (widths[i] > 2 || fields[i] > 59)
            return false;
    time.seconds = fields[count - 1];
    time.milliseconds = milliseconds;
    if (count == 2) {
        time.minutes = fields[0];
        time.minutes_width = width_of(widths[0]);
    } else {
        // The hours become minutes, which must still fit an int like the dotted form's.
        if (fields[0] > (INT_MAX - fields[1]) / 60)
            return false;
        time.minutes = fields[0] * 60 + fields[1];
        // No minutes field was typed: the label is as wide as the minutes' own digits, the width
        // the same time typed as min.sec would give.
        time.minutes_width = decimal_digits(time.minutes);
    }
    return true;
}

// seconds[.f]s: a whole number of seconds, one to three decimals, and an 's', as ffmpeg and sox
// users type a time. The 's' is what keeps "0.5" what it always was (0 minutes 5 seconds).
bool read_seconds_time(std::string_view text, TypedTime& time)
{
    if (text.size() < 2 || text.back() != 's')
        return false;
    const std::string_view number = text.substr(0, text.size() - 1);
    std::size_t pos = 0;
    int whole = 0;
    if (!read_number(number, pos, whole))
        return false;
    int milliseconds = 0;
    if (!read_decimal_fraction(number, pos, milliseconds))
        return false;
    time.minutes = whole / 60;
    time.seconds = whole % 60;
    time.milliseconds = milliseconds;
    // As for h:mm:ss, no minutes field was typed: the label is as wide as the minutes' digits.
    time.minutes_width = decimal_digits(time.minutes);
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

bool read_typed_time(std::string_view text, TypedTime& time)
{
    if (text.find(':') != std::string_view::npos)
        return read_clock_time(text, time);
    if (!text.empty() && text.back() == 's')
        return read_seconds_time(text, time);
    TimeParts parts{};
    if (!read_time_parts(text, parts))
        return false;
    time.minutes = parts.minutes;
    time.seconds = parts.seconds;
    time.milliseconds = parts.hundredths * 10;
    time.minutes_width = width_of(text.find('.'));
    return true;
}

float parse_time(std::string_view text)
{
    // A quotient of the same value is the same double, so 1:30.5 and 1.30.50 give the same float.
    TypedTime time{};
    if (!read_typed_time(text, time))
        return end_of_input;
    double seconds = static_cast<double>(time.minutes) * 60.0 + time.seconds + time.milliseconds / 1000.0;
    return static_cast<float>(seconds);
}

std::int64_t typed_time_milliseconds(std::string_view text)
{
    TypedTime time{};
    if (!read_typed_time(text, time))
        return -1;
    return (static_cast<std::int64_t>(time.minutes) * 60 + time.seconds) * 1000 + time.milliseconds;
}

int update_minutes_width(std::string_view text, int width)
{
    TypedTime time{};
    if (text.find(':') != std::string_view::npos && read_clock_time(text, time))
        return time.minutes_width > width ? time.minutes_width : width;
    if (read_seconds_time(text, time))
        return time.minutes_width > width ? time.minutes_width : width;
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return width;
    int before = width_of(dot);
    return before > width ? before : width;
}

void print_time_forms(const char* word)
{
    std::fprintf(stderr, "'%s' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n", word);
}

SplitpointList read_splitpoints(int word_count, const char* const* words, SplitState& state)
{
    SplitpointList list{1, 0, 0};

    // Leading words that are not times are further input names; "EOF" is one of them here.
    int first = 1;
    while (first < word_count && parse_time(words[first]) < 0.0f)
        ++first;
    if (first >= word_count) {
        std::fprintf(stderr, "Error: no valid splitpoints specified!\n");
        // The times follow the names, so the last word is the likeliest mistyped time; "EOF"
        // cannot start the list and says nothing about how a time is written.
        for (int i = word_count - 1; i >= 1; --i) {
            if (std::string_view(words[i]) != "EOF") {
                print_time_forms(words[i]);
                break;
            }
        }
        split_state_error_exit("", &state, exit_status::no_time);
    }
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
                print_time_forms(words[i]);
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
