// The compiled -o pattern: up to 10 elements of at most 254 characters; the first empty element
// ends the list. An element is a literal (only the first may be one) or '%', a variable letter
// (a, b, t, n, p, f) and the literal tail up to the next variable.
#pragma once

#include <array>

inline constexpr int output_format_elements = 10;
inline constexpr int output_format_element_size = 255;

struct OutputFormat {
    std::array<std::array<char, output_format_element_size>, output_format_elements> elements;
};
