/*
 * Hands a piece request to one of six cutting routines and returns its result unchanged: exact is
 * tested first, then seekable, then the input's frame_mode.
 */
#include "mp3/splitter.h"

#include "mp3/byte_splitter.h"
#include "mp3/exact_splitter.h"
#include "mp3/frame_splitter.h"
#include "mp3/frame_stream_splitter.h"
#include "mp3/mp3_input.h"

int split_piece(Mp3Input& input, const PieceRequest& request)
{
    const char* name = request.output_name;
    if (request.exact)
        return request.seekable ? split_exact(input, request) : split_exact_stream(input, request);
    if (!request.seekable) {
        if (input.frame_mode)
            return split_frames_stream(name, input, request.tag, request.begin, request.end, request.id3v2_tag);
        return split_bytes_stream(name, input, request.tag, request.begin, request.end, request.id3v2_tag);
    }
    // Of the four routes that are not exact, only the seekable one in frame mode receives gap and
    // threshold; the other three cut without them.
    if (input.frame_mode)
        return split_frames_seekable(name, input, request.tag, request.begin, request.end, request.gap,
                                     request.threshold, request.id3v2_tag);
    return split_bytes_seekable(name, input, request.tag, request.begin, request.end, request.id3v2_tag);
}
