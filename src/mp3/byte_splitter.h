// Cutting outside frame mode: the times become byte offsets through the first frame's byte rate,
// and each cut moves to the next confirmed frame start.
#pragma once

#include <span>

#include "mp3/id3v1.h"

struct Mp3Input;

// Seekable input: both cuts are placed on confirmed frames found from the byte offsets of the two
// times, and the bytes between are copied by write_byte_range. Returns its results, or
// split_maybe_vbr for a written piece whose cut frames' bitrate differs from the first frame's.
[[nodiscard]] int split_bytes_seekable(const char* output_name, Mp3Input& input, const Id3v1Tag* tag,
                                       float begin, float end, std::span<const unsigned char> id3v2_tag = {});

// Input read forward only: the cuts are placed as the seekable way places them, so a
// constant-bitrate input gives the same pieces either way; every byte between goes to the piece.
// Returns split_ok, split_end_of_input (the piece ran to the end of the input), split_cannot_start
// (nothing left to cut, or the piece would be empty; no output is created), split_write_failed or
// split_buffer_error (the piece is removed).
[[nodiscard]] int split_bytes_stream(const char* output_name, Mp3Input& input, const Id3v1Tag* tag,
                                     float begin, float end, std::span<const unsigned char> id3v2_tag = {});
