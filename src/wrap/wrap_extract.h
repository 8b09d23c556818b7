// Listing and extracting the members of a wrapped album, one at a time as the index gives them.
#pragma once

#include <cstdio>

inline constexpr int wrap_extract_done = 0;
inline constexpr int wrap_extract_not_wrapped = -1;

// Extracts every member of the open file into a file of its own under output_dir (none: the
// working directory), or with list_only prints the names on standard output. Catenix members get
// their directories made in both cases. Returns wrap_extract_done, or wrap_extract_not_wrapped
// when the file holds no wrap index. Ends the run on the index reader's fatal conditions, on a
// member that cannot be written where its name says (status 133: refused names, offsets outside
// the file, a path over 511 characters, the input itself, a failed copy) and with status 1 when a
// directory or a member's file cannot be made.
[[nodiscard]] int wrap_extract(std::FILE* file, bool list_only, bool quiet, const char* output_dir);
