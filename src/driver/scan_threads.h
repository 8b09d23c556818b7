// The silence scan's threads and chunk size, from the environment: SEGMORA_THREADS (default: the
// online CPUs; 1 = the one-thread scan) and SEGMORA_SCAN_CHUNK_FRAMES (frames a chunk holds at
// least; tests use it to put chunk edges where they want them).
#pragma once

#include <optional>
#include <string_view>

inline constexpr int max_scan_threads = 1024;
inline constexpr int max_scan_chunk_frames = 1000000;

// The whole number from 1 to max the text holds (digits only), or none.
[[nodiscard]] std::optional<int> parse_whole_number(std::string_view text, int max);

// Sets the scan's settings from the environment. A value that is not a whole number in range
// ends the run with "<NAME> must be a whole number from 1 to <max>, not "<value>"" and status 1.
void apply_scan_environment();
