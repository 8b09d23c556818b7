// The forward buffer's state, kept in each Mp3Input while the forward ways of cutting read it
// (forward_stream.h).
#pragma once

#include <cstdint>
#include <memory>

// The bytes read ahead of the cutting, kept in the Mp3Input from one piece to the next. Offsets
// are file offsets, counted like those of a seekable input, so the same times give the same cuts.
struct ForwardBuffer {
    static constexpr std::int32_t capacity = 128 * 1024;
    // About what a pipe holds: a larger read keeps the program on the other side waiting.
    static constexpr std::int32_t read_size = 64 * 1024;
    std::unique_ptr<unsigned char[]> bytes;
    std::int64_t start = 0;    // file offset of bytes[0]
    std::int32_t size = 0;     // valid bytes
    std::int64_t passed = 0;   // bytes before this offset are written or dropped
    bool at_end = false;       // the input ends at start + size
    bool read_failed = false;  // ... because reading it failed, not because it ended
    bool primed = false;       // holds what the analysis had read
    bool finished = false;     // a piece ran to the end of the input: nothing is left to cut
    bool walk_placed = false;  // the frame walk's cursor is on a frame not yet passed on
};
