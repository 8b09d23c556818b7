// Where the walks over an input stand: the frame they are at, the frames counted, the end of the
// previous piece and the time decoded. The walks own it; cutting an input again from its start
// begins a fresh one.
#pragma once

#include <mad.h>

#include <cstdint>

#include "mp3/frames/frame_header.h"

struct FrameWalkState {
    FrameHeader cursor{};          // current frame of a header walk
    bool cursor_unset = true;      // the header walk has not placed the cursor yet
    std::uint32_t frame_count = 1; // frame counter of the walks; 1 at the start
    std::int64_t last_end = 0;     // where the previous piece ended; 0 before the first
    mad_timer_t timer = mad_timer_zero;  // sum of the durations decoded by the walk or the scanner
};
