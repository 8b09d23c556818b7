// Frame mode on a seekable input: cuts by counting frames, so that variable-bitrate inputs are cut
// at the right place. Every piece gets its own copy of the input's Xing frame carrying the piece's
// counts, seek table and LAME extension (see xing_piece.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "mp3/id3v1.h"

struct Mp3Input;

// Seekable input: steps from header to header without decoding and copies the byte range
// through write_byte_range. gap (seconds) and threshold (dB) drive the automatic adjustment of
// the piece's end onto a nearby silence. Returns the codes of split_result.h that split_piece lists
// for this way.
[[nodiscard]] int split_frames_seekable(const char* output_name, Mp3Input& input, const Id3v1Tag* tag,
                                        float begin, float end, std::int16_t gap, float threshold,
                                        std::span<const unsigned char> id3v2_tag = {});
