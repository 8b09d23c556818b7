// The forward buffer's state, kept in each Mp3Input while the forward ways of cutting read it
// (forward_stream.h).
#pragma once

#include <cstdint>
#include <memory>

// The bytes read ahead of the cutting, kept in the Mp3Input from one piece to the next. Offsets
// are file offsets, counted like those of a seekable input, so the same times give the same cuts.
struct ForwardBuffer {
    static constexpr std::int32_t pipe_capacity = 128 * 1024;
    // About what a pipe holds: a larger read keeps the program on the other side waiting.
    static constexpr std::int32_t pipe_read_size = 64 * 1024;
    // A regular file read forward (exact cuts of a seekable input) is read in larger blocks: the
    // frames kept behind the walk move to the front of the buffer less often.
    static constexpr std::int32_t file_capacity = 1024 * 1024;
    static constexpr std::int32_t file_read_size = 256 * 1024;
    std::int32_t capacity = pipe_capacity;
    std::int32_t read_size = pipe_read_size;
    std::unique_ptr<unsigned char[]> bytes;
    std::int64_t start = 0;    // file offset of bytes[0]
    std::int32_t size = 0;     // valid bytes
    std::int64_t passed = 0;   // bytes before this offset are written or dropped
    // Bytes from this offset on stay buffered when the buffer makes room: a walk still needs them
    // (exact cuts keep the frames behind them there). -1: none are kept.
    std::int64_t keep_from = -1;
    bool at_end = false;       // the input ends at start + size
    bool read_failed = false;  // ... because reading it failed, not because it ended
    bool primed = false;       // holds what the analysis had read
    bool file_offsets = false; // reads a regular file at the buffer's end, not through stdio
    bool finished = false;     // a piece ran to the end of the input: nothing is left to cut
    bool walk_placed = false;  // the frame walk's cursor is on a frame not yet passed on
};
