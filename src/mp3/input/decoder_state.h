// What the decoding of an input works with: the bytes handed to libmad, libmad's stream, frame
// and synthesis, where the frame that decoded last lies among those bytes, and how far the
// decoding path has read. The analysis, the silence scan and the forward ways of cutting share it
// (mp3_decoder.h). Beside it, the level the silence scan measures over the decoded samples.
#pragma once

#include <mad.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr int read_buffer_size = 4032;

struct DecoderState {
    // The bytes handed to the decoder. The guard bytes past the end stay zero: libmad may look at
    // a few bytes beyond the last frame it is given.
    std::array<unsigned char, read_buffer_size + MAD_BUFFER_GUARD> read_buffer;
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    std::int32_t frame_offset;   // where the last frame that decoded starts in read_buffer
    std::int32_t frame_length;   // length of that frame while not written out; 0 once written
    std::int32_t buffered;       // valid bytes in read_buffer
    std::int64_t stream_pos;     // read counter of the decoding path: first_frame_offset after the
                                 // analysis; once a forward way of cutting has taken over what
                                 // the analysis buffered, the file offset it has read up to
};

// The bytes libmad has not decoded yet, as many as a refill keeps: at most a buffer's worth.
[[nodiscard]] inline std::size_t undecoded_tail_size(const mad_stream& stream)
{
    if (stream.next_frame == nullptr)
        return 0;
    const auto tail = static_cast<std::size_t>(stream.bufend - stream.next_frame);
    return tail < static_cast<std::size_t>(read_buffer_size) ? tail : static_cast<std::size_t>(read_buffer_size);
}

// Moves those bytes to the front of the buffer at start, for the next read to go behind them.
// Returns how many.
inline std::size_t keep_undecoded_tail(const mad_stream& stream, unsigned char* start)
{
    const std::size_t keep = undecoded_tail_size(stream);
    if (keep > 0)
        std::memmove(start, stream.next_frame, keep);
    return keep;
}

// The silence scan's level over the decoded samples, reset when a scan starts (silence_scanner.h).
struct ScanLevel {
    std::int32_t running;  // the running level (next_level), in the decoder's scale
    double sum;            // the levels the progress reports gave, in dB, added up
    std::int32_t count;    // the progress reports added into sum
};
