// The pieces of a min.sec[.hh] text, shared by the time parser and the labels of default names so
// that both read a typed time the same way.
#pragma once

#include <string_view>

struct TimeParts {
    int minutes;
    int seconds;
    int hundredths;  // already scaled: a one-digit last part counts tens
};

// Returns true and fills parts when text is a valid time expression; false otherwise (parts then
// hold nothing useful).
[[nodiscard]] bool read_time_parts(std::string_view text, TimeParts& parts);
