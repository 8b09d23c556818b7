// The pieces of a typed time, shared by the time parser and the labels of default names so that
// both read a typed time the same way.
#pragma once

#include <string_view>

struct TimeParts {
    int minutes;
    int seconds;
    int hundredths;  // already scaled: a one-digit last part counts tens
};

// Returns true and fills parts when text is a valid min.sec[.hh] expression; false otherwise
// (parts then hold nothing useful). Only the dotted form: the CUE reader's mm.ss.ff text relies
// on it.
[[nodiscard]] bool read_time_parts(std::string_view text, TimeParts& parts);

// A typed time of any accepted form, exact to the millisecond.
struct TypedTime {
    int minutes;        // hours included
    int seconds;        // 0 to 59
    int milliseconds;   // 0 to 999
    int minutes_width;  // how wide the minutes of a label are made by this word (see update_minutes_width)
};

// Reads min.sec[.hh], mm:ss[.f], h:mm:ss[.f] or seconds[.f]s (f: one to three decimals).
// Returns false when text is none of them.
[[nodiscard]] bool read_typed_time(std::string_view text, TypedTime& time);
