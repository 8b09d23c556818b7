#include "splitpoints/detect_params.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include "common/exit.h"
#include "common/exit_status.h"
#include "splitpoints/time_expr.h"

namespace {

// The text right after the first '=' at or behind the key's first occurrence; false when the key
// or the '=' is missing (the value then stays as it is, silently).
bool find_value(std::string_view text, std::string_view key, std::string_view& value)
{
    std::size_t at = text.find(key);
    if (at == std::string_view::npos)
        return false;
    std::size_t equals = text.find('=', at);
    if (equals == std::string_view::npos)
        return false;
    value = text.substr(equals + 1);
    return true;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// An optional sign and decimal digits; reading stops at the first other character. A number that
// does not fit an int is as unreadable as no number.
bool read_integer(std::string_view text, int& result)
{
    std::size_t start = 0;
    if (!text.empty() && text[0] == '+') {
        start = 1;
        if (text.size() > 1 && text[1] == '-')
            return false;
    }
    int value = 0;
    auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (error != std::errc())
        return false;
    result = value;
    return true;
}

// A decimal number: optional sign, digits with an optional fraction, an optional exponent.
// Infinities, NaN and values beyond a float are refused: none of them is a usable setting.
bool read_float(std::string_view text, float& result)
{
    std::size_t pos = 0;
    std::string number;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        if (text[pos] == '-')
            number += '-';
        ++pos;
    }
    std::size_t digits = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        number += text[pos++];
        ++digits;
    }
    if (pos < text.size() && text[pos] == '.') {
        number += text[pos++];
        while (pos < text.size() && is_digit(text[pos])) {
            number += text[pos++];
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::size_t mark = pos + 1;
        std::string exponent = "e";
        if (mark < text.size() && (text[mark] == '+' || text[mark] == '-'))
            exponent += text[mark++];
        if (mark < text.size() && is_digit(text[mark])) {
            while (mark < text.size() && is_digit(text[mark]))
                exponent += text[mark++];
            number += exponent;
        }
    }
    float value = 0.0f;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return false;
    result = value;
    return true;
}

int parse_integer_key(std::string_view text, std::string_view key, int& field, const char* warning)
{
    std::string_view value;
    if (!find_value(text, key, value))
        return 0;
    if (read_integer(value, field))
        return 1;
    std::fprintf(stderr, "%s\n", warning);
    return 0;
}

int parse_float_key(std::string_view text, std::string_view key, float& field, const char* warning)
{
    std::string_view value;
    if (!find_value(text, key, value))
        return 0;
    if (read_float(value, field))
        return 1;
    std::fprintf(stderr, "%s\n", warning);
    return 0;
}

// A time of any typed form, its word running up to the first character no time holds (',' in
// "shortest=5:00,th=-40").
int parse_time_key(std::string_view text, std::string_view key, std::int64_t& milliseconds, const char* warning)
{
    std::string_view value;
    if (!find_value(text, key, value))
        return 0;
    const std::size_t end = value.find_first_not_of("0123456789.:s");
    const std::int64_t typed = typed_time_milliseconds(value.substr(0, end));
    if (typed >= 0) {
        milliseconds = typed;
        return 1;
    }
    std::fprintf(stderr, "%s\n", warning);
    return 0;
}

}  // namespace

int parse_detect_params(std::string_view text, DetectParams& params)
{
    int recognised = 0;
    recognised += parse_integer_key(text, "gap", params.gap, "Warning: bad gap argument. It will be ignored!");
    recognised += parse_float_key(text, "th", params.th, "Warning: bad threshold argument. It will be ignored!");
    recognised += parse_integer_key(text, "nt", params.nt, "Warning: bad tracknumber argument. It will be ignored!");
    if (text.find("rm") != std::string_view::npos) {
        params.rm = true;
        ++recognised;
    }
    recognised += parse_float_key(text, "off", params.off, "Warning: bad offset argument. It will be ignored!");
    recognised += parse_float_key(text, "min", params.min,
                                  "Warning: bad minimum silence length argument. It will be ignored!");
    recognised += parse_time_key(text, "shortest", params.shortest,
                                 "Warning: bad shortest piece argument. It will be ignored!");
    return recognised;
}

void check_detect_params(const DetectParams& params, SplitState* state)
{
    // Written as "not inside the range" so that a value that compares false with everything fails.
    if (!(params.th >= -96.0f && params.th <= 0.0f) || params.gap < 0)
        split_state_error_exit("bad threshold (float between -96 and 0 dB) or gap (positive int)", state, exit_status::bad_threshold);
    if (!(params.off >= -1.0f && params.off <= 1.0f))
        split_state_error_exit("bad offset value (float between -1 and 1)", state, exit_status::bad_offset);
    if (!(params.min >= 0.0f))
        split_state_error_exit("bad minimum silence value (positive float)", state, exit_status::bad_minimum);
}
