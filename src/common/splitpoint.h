// Splitpoints are times in seconds from the start of the input, as single-precision floats.
#pragma once

#include <cstdint>

// The splitpoint that stands for the end of the input ("EOF" on the command line, the end of a
// CD source's last track): a piece that ends there runs to the input's last byte. Every layer
// compares with this one value.
inline constexpr float end_of_input = -1.0f;

// The same end as a byte offset, where a piece's range is given in bytes (the byte-range copy,
// the breaks of the sync-error split, the chunks of the silence scan).
inline constexpr std::int64_t end_of_input_offset = -1;
