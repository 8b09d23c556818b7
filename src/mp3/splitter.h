// Writing one piece of an input: whole frames copied byte for byte, a Xing frame in front in
// frame mode, an ID3v1 tag behind when one is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "mp3/id3v1.h"

struct Mp3Input;

// Results of split_piece and write_byte_range.
inline constexpr int split_ok = 0;
inline constexpr int split_cannot_start = -1;   // begin beyond the input or not reachable
inline constexpr int split_seek_back = -2;      // written, input not put back afterwards
inline constexpr int split_end_of_input = -3;   // written, input ended at or before the end point
inline constexpr int split_maybe_vbr = -4;      // written, bitrate at a cut differs from the first
inline constexpr int split_write_failed = -5;
inline constexpr int split_buffer_error = -6;   // negative buffered byte count

// Writes the piece from begin to end seconds (end -1.0 = end of the input) into the named output
// ("-" = standard output), behind id3v2_tag when it is not empty (a Xing frame comes after it, and
// its byte count leaves it out). gap (seconds, 0 = none) and threshold (dB) serve the automatic
// adjustment of frame mode. Continues from input.last_end when it is not 0.
// Returns one of the split_* codes above. An output that cannot be opened ends the run (status 1).
[[nodiscard]] int split_piece(const char* output_name, Mp3Input& input, const unsigned char* tag,
                              float begin, float end, std::int16_t gap, std::int16_t seekable,
                              float threshold, std::span<const unsigned char> id3v2_tag = {});

// Copies the input bytes from begin to end (-1 = end of file) into the named output, after the
// ID3v2 tag when one is given and the Xing frame when xing_size is not 0, then the tag when one is given (over a trailing "TAG" block
// of the output). Returns 0 when the copy reached end, -3 when the input ended first (always with
// end -1), -1 when begin >= end or the input cannot be positioned (no output is created), -2 when
// the input cannot be put back to where it was, -5 when writing fails.
[[nodiscard]] int write_byte_range(const char* output_name, std::FILE* input_file, std::int64_t begin,
                                   std::int64_t end, std::int32_t xing_size,
                                   const unsigned char* xing_frame, const unsigned char* tag,
                                   std::span<const unsigned char> id3v2_tag = {});

// Returns -128 when the file's last 128 bytes begin with "TAG", else 0. Moves the file position.
[[nodiscard]] int id3v1_trailer_offset(std::FILE* file);

// Returns the size field of an ID3v2 header at offset (bytes taken whole), or 0 when none is there.
[[nodiscard]] std::int64_t id3v2_size(std::FILE* file, std::int64_t offset);
