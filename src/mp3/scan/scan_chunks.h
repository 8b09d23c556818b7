// The silence scan cut into chunks that can be decoded apart, each giving exactly what the
// one-thread scan's decoding gives for its frames.
//
// Why a chunk can be decoded apart and still be exact:
// - Frame boundaries, lost synchronisations and the end of the input depend on where the decoder's
//   read buffer starts and ends (a refill resynchronises, a frame across the buffer's end is
//   retried after the refill). The one-thread scan refills its 4032-byte buffer at the first
//   frame it cannot decode whole; ChunkWalk follows the same refills with headers alone, which is
//   cheap, so every chunk starts and ends where that scan refilled ("a window"), and a chunk's
//   decoder started on such a window refills exactly where the one-thread scan did.
// - libmad's decoding state (the bit reservoir, the overlap of the IMDCT, the synthesis filter's
//   history) reaches back a bounded way: the reservoir at most 511 bytes of frame data (255 for
//   MPEG-2 and 2.5), the overlap one granule, the filter 16 blocks of subband samples. A chunk's
//   decoder starts a few windows early (the warm-up, whose output is discarded) and checks that by
//   the chunk's first window it has decoded enough to hold the very state the one-thread decoder
//   holds there; if not (a run of frames that fail to decode), it starts again further back, and
//   in the end from the scan's own start.
// - The running level is an average over every sample measured since the scan began, so a chunk
//   cannot know it at its start. It follows two levels, from the lowest and the highest possible
//   start: both move monotonically with the start level, so once they meet the true level is that
//   value. Until they meet the chunk keeps the magnitudes it measured, and the detection replays
//   them from the true level.
// Per frame a chunk keeps only what the detection needs, never the samples.
#pragma once

#include <mad.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "mp3/bytes/byte_source.h"
#include "mp3/input/mp3_input.h"

// Where a window of the read buffer starts, with the free-format bitrate the decoder carries
// into it (the only decoding state a refill keeps that the frames' headers decide).
struct ScanWindow {
    std::int64_t start;
    unsigned long freerate;
};

// A run of whole windows to be decoded on its own.
struct ScanChunk {
    std::size_t index;                 // 0 for the chunk at the scan's start
    ScanWindow first;                  // the chunk's first window
    std::int64_t end;                  // where the next chunk's first window starts;
                                       // end_of_input_offset: the chunk runs to the input's end
    std::vector<ScanWindow> warm_ups;  // where its decoder may start, nearest first; the last one
                                       // is the scan's start, from which the decoding is exact
};

// One decoding step of the scan as the detection needs it.
struct ScannedFrame {
    mad_timer_t duration;
    std::int64_t position;           // where the one-thread scan's file stands after this step
    std::uint32_t lost_syncs;        // synchronisations lost since the step before (in this chunk)
    std::uint32_t magnitudes_end;    // unsettled frames: end of their magnitudes in the chunk's list
    std::int32_t level;              // settled frames: the running level after the frame
    std::int8_t result;              // next_frame's codes (mp3_decoder.h): next_frame_decoded,
                                     // next_frame_stuck or next_frame_end
    bool quiet;
    bool settled;                    // the level after the frame is known whatever it was at the
                                     // chunk's start
};

struct ChunkResult {
    std::vector<ScannedFrame> frames;  // the last one has result next_frame_stuck or next_frame_end
                                       // when the scan ends here
    // The magnitudes measured in frames before the level settled, in order; the detection replays
    // them from the true level.
    std::vector<std::uint32_t> magnitudes;
    bool magnitudes_overflowed = false;  // too many to keep: the chunk must be decoded again from a
                                         // known level
    std::uint32_t trailing_lost_syncs = 0;  // after the chunk's last decoded frame
    std::size_t warm_up_used = 0;           // index into ScanChunk::warm_ups
};

// What a chunk's decoding measures against.
struct ChunkMeasure {
    std::int32_t threshold;               // in the decoder's scale
    int stream_layer;                     // of the input's first audio frame
    std::optional<std::int32_t> start_level;  // the running level at the chunk's start, when known
};

// Samples of every frame the chunk's decoding records, for tests that compare them with a whole
// decode. Called with the synthesis output of each recorded frame.
struct SampleObserver {
    void (*see)(void* context, const mad_pcm& pcm);
    void* context;
};

// Every reader here reads the input through a positioned byte source at its own offsets, which
// changes nothing of the source: the walk and every decoding thread read the same source at once.
// A forward source would hand them its bytes in the order they ask, not the ones at their offsets.

// Reads the input through the source into a decoder's buffer exactly as decode_frame refills its
// own: the undecoded tail moves to the front and the rest is read behind it, so every window is
// the 4032 bytes (or fewer at the end) from where the decoder stopped.
class WindowReader {
public:
    WindowReader(ByteSource& source, std::int64_t start) : source_(source), read_position_(start) {}
    WindowReader(const WindowReader&) = delete;
    WindowReader& operator=(const WindowReader&) = delete;

    // Returns false at the end of the input (nothing more to read); the stream is then unchanged.
    bool refill(mad_stream& stream);
    // Where the window after the current one would start, from where the decoder stopped.
    [[nodiscard]] std::int64_t next_window_start(const mad_stream& stream) const;
    [[nodiscard]] std::int64_t window_start() const { return read_position_ - buffered_; }
    // The file position a stdio stream reading the same bytes would show.
    [[nodiscard]] std::int64_t position() const { return read_position_; }

private:
    ByteSource& source_;
    std::int64_t read_position_;
    std::int32_t buffered_ = 0;
    bool at_end_ = false;
    std::array<unsigned char, read_buffer_size + MAD_BUFFER_GUARD> buffer_{};
};

// Cuts a scan into chunks of at least chunk_frames frames, walking the frame headers from
// start_offset as the one-thread decoder would meet them.
class ChunkWalk {
public:
    ChunkWalk(ByteSource& source, std::int64_t start_offset, int chunk_frames, int stream_layer);
    ~ChunkWalk();
    ChunkWalk(const ChunkWalk&) = delete;
    ChunkWalk& operator=(const ChunkWalk&) = delete;

    // The next chunk; false after the one that runs to the end of the input.
    bool next(ScanChunk& chunk);

private:
    struct WindowFrames {
        ScanWindow window;
        std::uint32_t frames;
        std::uint64_t layer3_bytes;
    };
    void walk_window(WindowFrames& window);
    std::vector<ScanWindow> warm_ups_for(const ScanWindow& first) const;

    WindowReader reader_;
    mad_stream stream_;
    mad_header header_;
    int chunk_frames_;
    bool layer3_;
    ScanWindow scan_start_;
    std::size_t next_index_ = 0;
    bool have_window_ = false;  // a window read and not walked yet: the next chunk's first
    bool ended_ = false;
    std::deque<WindowFrames> recent_;  // windows walked, back as far as the longest warm-up reaches
    std::uint32_t recent_frames_ = 0;
    std::uint64_t recent_layer3_bytes_ = 0;
};

// Thrown when no warm-up of a chunk, not even the scan's own start, reaches the chunk's first
// window as the walk saw it: the bytes decode otherwise than they walk. The chunked scan cannot go
// on; the one-thread scan can.
struct ChunkUnreachable {};

// Decodes a chunk from its warm-ups in turn until one gives the exact state at the chunk's start,
// and records its frames in result. With a stop request the decoding ends early (result then
// incomplete). Throws ChunkUnreachable when no warm-up reaches the chunk's start, std::bad_alloc
// when memory (libmad's too) runs out.
void decode_scan_chunk(ByteSource& source, const ScanChunk& chunk, const ChunkMeasure& measure, ChunkResult& result,
                       const std::atomic<bool>* stop = nullptr, const SampleObserver* observer = nullptr);

// The same from one given warm-up. Returns false when that warm-up does not reach the exact state
// by the chunk's start. Out of memory: std::bad_alloc.
bool decode_scan_chunk_from(ByteSource& source, const ScanChunk& chunk, std::size_t warm_up,
                            const ChunkMeasure& measure, ChunkResult& result, const std::atomic<bool>* stop = nullptr,
                            const SampleObserver* observer = nullptr);
