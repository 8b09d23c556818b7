/*
 * Each decode_frame call makes one attempt on libmad's stream, first refilling the read buffer
 * when the stream has none yet or last stopped on MAD_ERROR_BUFLEN; next_frame repeats such
 * attempts until a frame decodes or the walk cannot go on. The stream's error field links the
 * calls: what one attempt leaves there decides whether the next one reads. A decoded frame's
 * position must be noted before the next refill, which reuses the buffer it points into.
 */
#include "mp3/input/mp3_decoder.h"

#include <cstring>
#include <new>

void note_decoded_frame(Mp3Input& input)
{
    DecoderState& decoder = input.decoder;
    decoder.frame_offset = static_cast<std::int32_t>(decoder.stream.this_frame - decoder.read_buffer.data());
    if (decoder.stream.next_frame != nullptr)
        decoder.frame_length = static_cast<std::int32_t>(decoder.stream.next_frame - decoder.stream.this_frame);
}

int decode_frame(Mp3Input& input)
{
    DecoderState& decoder = input.decoder;
    mad_stream& stream = decoder.stream;
    if (stream.buffer == nullptr || stream.error == MAD_ERROR_BUFLEN) {
        if (input_at_end(input))
            return decode_exhausted;
        unsigned char* const start = decoder.read_buffer.data();
        const std::size_t keep = keep_undecoded_tail(stream, start);
        const std::size_t got = read_input(input, start + keep, static_cast<std::size_t>(read_buffer_size) - keep);
        if (got == 0)
            return decode_exhausted;
        // Only fresh bytes count, not the kept tail, so stream_pos is the input offset just past
        // the buffered bytes.
        decoder.stream_pos += static_cast<std::int64_t>(got);
        decoder.buffered = static_cast<std::int32_t>(keep + got);
        mad_stream_buffer(&stream, start, static_cast<unsigned long>(decoder.buffered));
        // A stale MAD_ERROR_BUFLEN would make the next call refill although the buffer may still
        // hold frames.
        stream.error = MAD_ERROR_NONE;
    }
    if (mad_frame_decode(&decoder.frame, &stream) == 0)
        return decode_ok;
    // The decoder allocates its Layer III reservoir on first use.
    if (stream.error == MAD_ERROR_NOMEM)
        throw std::bad_alloc();
    return decode_error;
}

int next_frame(Mp3Input& input)
{
    const mad_stream& stream = input.decoder.stream;
    for (;;) {
        const int result = decode_frame(input);
        if (result == decode_ok) {
            note_decoded_frame(input);
            return next_frame_decoded;
        }
        if (result == decode_exhausted)
            return next_frame_end;
        if (stream.error == MAD_ERROR_LOSTSYNC)
            count_sync_errors(input, 1);
        // MAD_ERROR_BUFLEN is not recoverable by libmad's macro, yet it only asks for the refill
        // that the next decode_frame call does.
        if (!MAD_RECOVERABLE(stream.error) && stream.error != MAD_ERROR_BUFLEN)
            return next_frame_stuck;
    }
}

void count_sync_errors(Mp3Input& input, std::uint32_t count)
{
    input.walk.sync_errors += count;
    if (input.sync_question.pending && input.walk.sync_errors > sync_errors_before_asking)
        sync_error_prompt(input);
}

void sync_error_prompt(Mp3Input& input)
{
    input.sync_question.pending = false;
    if (input.sync_question.ask)
        input.sync_question.ask();
}
