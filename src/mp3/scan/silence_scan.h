// The whole silence scan: positioning, a fresh decoder, and the detection over frames decoded on
// this thread or, for long scans, on several (parallel_scan.h).
#pragma once

#include <cstdint>

class ScanProgress;
struct Mp3Input;

// Decodes the input from start_offset for limit centiseconds (0 = to the end) and records every
// silence of at least min_length seconds in input.silences, with times relative to start_offset.
// progress: a whole-file scan, whose silence at the very start is not reported and whose progress
// goes to shown (none: nowhere). Prints nothing; the sync-error question is the input's own.
// Returns the number of regions added, or -1 when the input cannot be positioned at start_offset
// (nothing is changed then). Out of memory, on any thread of the scan: std::bad_alloc.
[[nodiscard]] int scan_silences(Mp3Input& input, std::int64_t start_offset, std::uint32_t limit,
                                float threshold_db, float min_length, bool progress,
                                ScanProgress* shown = nullptr);
