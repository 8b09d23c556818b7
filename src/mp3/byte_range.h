// The byte-range copy: a run of input bytes into a piece of its own, with a Xing frame in front and
// a new ID3v1 tag behind where the caller gives them. Used by the seekable ways of cutting and by
// the sync-error split.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "mp3/id3v1.h"

// Copies the input bytes from begin to end (end_of_input_offset: to the end of the file) into the named output, after the
// ID3v2 tag when one is given and the Xing frame when xing_size is not 0, then the tag when one is given (the input's own ID3v1 tag is
// then left out of the copy). The output is created only once the input stands at begin.
// Returns (split_result.h):
//   split_ok            the copy reached end;
//   split_end_of_input  the input ended first (always so with end end_of_input_offset);
//   split_cannot_start  begin >= end, or the input cannot be positioned at begin: no output created;
//   split_seek_back     written, but the input could not be put back to where it stood;
//   split_cannot_open   the output could not be created (errno tells why);
//   split_write_failed  writing or closing the output failed: the output is removed.
[[nodiscard]] int write_byte_range(const char* output_name, std::FILE* input_file, std::int64_t begin,
                                   std::int64_t end, std::int32_t xing_size,
                                   const unsigned char* xing_frame, const Id3v1Tag* tag,
                                   std::span<const unsigned char> id3v2_tag = {});
