/*
 * Routes a piece request to the one way of cutting that fits the request and the input's state,
 * then completes the result with the system's error number when a write failed.
 */
#include "mp3/cutting/splitter.h"

#include <cerrno>

#include "mp3/cutting/byte_range.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/cutting/byte_splitter.h"
#include "mp3/cutting/exact_splitter.h"
#include "mp3/cutting/frame_splitter.h"
#include "mp3/cutting/frame_stream_splitter.h"
#include "mp3/input/mp3_input.h"

namespace {

PieceResult cut_piece(Mp3Input& input, const PieceRequest& request)
{
    // Tested first, so a byte range returns before last_end is reset below, even with
    // starts_afresh set.
    if (request.byte_range)
        return write_byte_range(request.output_name, byte_source(input), request.begin_offset, request.end_offset, {},
                                nullptr);
    // With last_end at 0 there is no earlier end to continue from.
    if (request.starts_afresh)
        input.walk.last_end = 0;
    const bool positioned = byte_source(input).positioned();
    if (request.exact)
        return positioned ? split_exact(input, request) : split_exact_stream(input, request);
    if (!positioned)
        return input.frame_mode ? split_frames_stream(input, request) : split_bytes_stream(input, request);
    return input.frame_mode ? split_frames_seekable(input, request) : split_bytes_seekable(input, request);
}

}  // namespace

PieceResult split_piece(Mp3Input& input, const PieceRequest& request)
{
    // Nothing that may change errno can come between this call and the read of it below.
    PieceResult result = cut_piece(input, request);
    // The piece's end left the reason of a failed write in errno (PieceWriter::finish).
    if (result.code == split_write_failed && result.system_error == 0)
        result.system_error = errno;
    return result;
}
