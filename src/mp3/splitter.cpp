/*
 * Chooses one of four cutting routines, first by whether the input can be repositioned and then by
 * its frame mode, and returns that routine's result unchanged. Only the seekable frame walk
 * receives gap and threshold; the other three run without them.
 */
#include "mp3/splitter.h"

#include "mp3/byte_splitter.h"
#include "mp3/frame_splitter.h"
#include "mp3/frame_stream_splitter.h"
#include "mp3/mp3_input.h"

int split_piece(const char* output_name, Mp3Input& input, const Id3v1Tag* tag, float begin, float end,
                std::int16_t gap, bool seekable, float threshold, std::span<const unsigned char> id3v2_tag)
{
    if (!seekable) {
        if (input.frame_mode)
            return split_frames_stream(output_name, input, tag, begin, end, id3v2_tag);
        return split_bytes_stream(output_name, input, tag, begin, end, id3v2_tag);
    }
    if (input.frame_mode)
        return split_frames_seekable(output_name, input, tag, begin, end, gap, threshold, id3v2_tag);
    return split_bytes_seekable(output_name, input, tag, begin, end, id3v2_tag);
}
