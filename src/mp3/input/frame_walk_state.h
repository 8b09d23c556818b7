// What the walks over an input own: where they stand (the frame they are at, the frames counted,
// the sync errors met, the end of the previous piece, the time decoded), which cutting an input
// again from its start begins afresh, and what they read ahead, hold and index of it.
#pragma once

#include <mad.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "mp3/frames/frame_header.h"
#include "mp3/input/forward_buffer.h"

struct FrameWalkState {
    FrameHeader cursor{};          // current frame of a header walk
    bool cursor_unset = true;      // the header walk has not placed the cursor yet
    std::uint32_t frame_count = 1; // frame counter of the walks; 1 at the start
    std::uint32_t sync_errors = 0; // sync errors the walks and the scan met; after sync-error
                                   // detection: the number of tracks
    std::int64_t last_end = 0;     // where the previous piece ended; 0 before the first
    mad_timer_t timer = mad_timer_zero;  // sum of the durations decoded by the walk or the scanner
};

// Where one audio frame of a seekable input lies.
struct FramePlace {
    std::int64_t offset;
    std::int32_t size;
};

// One frame an exact cut (-x) of an input read forward has passed, kept for a later piece. Its
// bytes stay in the forward buffer (from ForwardBuffer::keep_from on); where the walk had to let
// the buffer go past them (a search through bytes that are no frame), they are copied here.
struct HeldFrame {
    std::int64_t number = 0;  // counted from 0, the first audio frame after any Xing frame
    std::int64_t offset = 0;  // in the input
    std::int32_t size = 0;
    std::int32_t main_size = 0;        // bytes of main data: what follows the side information
    std::vector<unsigned char> copy;   // the bytes, when no longer in the forward buffer
};

// What an exact cut of an input read forward keeps of the frames behind it: the next piece's
// priming frames lie before its first frame, and its reservoir frame ends with the main data
// before them. A few frames and at most 511 bytes, so that memory stays flat on long inputs.
struct ForwardExactFrames {
    std::deque<HeldFrame> frames;
    // The main data before frames.front(), its last 511 bytes, where the frames still held do not
    // hold that much before the ones a piece may start with.
    std::vector<unsigned char> tail;
    std::int64_t main_before_window = 0;  // main data bytes of the held frames before those
    std::int64_t taken = 0;           // frames taken so far: the next one is number `taken`
    std::uint32_t first_word = 0;     // the first audio frame's header word
    bool ended = false;               // the input has no frame after the last one taken
};

// What the walks read ahead, hold and index of an input, theirs alone. Cutting the input again
// from its start keeps them: the frame index still holds, and what was read ahead cannot be read
// again.
struct FrameWalkParts {
    ForwardBuffer forward;       // bytes read ahead by the forward ways of cutting
    // Every audio frame of a seekable input after its Xing frame, found on the first exact cut
    // (exact_splitter.h) and kept for the input's other pieces.
    std::vector<FramePlace> frame_places;
    bool frames_indexed = false;
    ForwardExactFrames exact_frames;
};
