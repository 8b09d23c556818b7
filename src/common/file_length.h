// The length of an open file, from its status.
#pragma once

#include <cstdint>
#include <cstdio>

// Returns the length from the file's status (0 for a pipe or terminal), or -1 when the status
// cannot be had.
[[nodiscard]] std::int64_t file_length(std::FILE* file);
