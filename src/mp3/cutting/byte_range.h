// The byte-range copy: a run of input bytes into a piece of its own, with a Xing frame in front and
// a new ID3v1 tag behind where the caller gives them. Used by the seekable ways of cutting and by
// the sync-error split.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "mp3/bytes/byte_source.h"
#include "mp3/frames/id3v1.h"
#include "mp3/cutting/split_result.h"

// Copies the input bytes from begin to end (end_of_input_offset: to the end of the file), read at
// their offsets from the positioned source, into the named output, after the ID3v2 tag and the
// prefix (a Xing frame) when they are given, then the tag when one is given (the input's own
// ID3v1 tag is then left out of the copy). The output is created only once the piece can start.
// Returns (split_result.h):
//   split_ok            the copy reached end;
//   split_end_of_input  the input ended first (always so with end end_of_input_offset);
//   split_cannot_start  begin >= end: no output created;
//   split_seek_back     written, but the input's file could not be put back to where it stood
//                       (the tag check moves it);
//   split_cannot_open   the output could not be created (system_error tells why);
//   split_write_failed  writing or closing the output failed: the output is removed.
[[nodiscard]] PieceResult write_byte_range(const char* output_name, ByteSource& source, std::int64_t begin, std::int64_t end,
                                   std::span<const unsigned char> prefix, const Id3v1Tag* tag,
                                   std::span<const unsigned char> id3v2_tag = {});
