// The forward buffer's state, kept in each Mp3Input while the forward ways of cutting read it
// (forward_stream.h).
#pragma once

#include <cstdint>
#include <memory>

class CrcWorker;  // crc_worker.h, which brings in the threads
struct CrcWorkerEnd {
    void operator()(CrcWorker* worker) const;
};

// The bytes read ahead of the cutting, kept in the Mp3Input from one piece to the next. Offsets
// are file offsets, counted like those of a seekable input, so the same times give the same cuts.
struct ForwardBuffer {
    // An input read through stdio (-k, a device): the read waits until it is filled.
    static constexpr std::int32_t small_capacity = 128 * 1024;
    static constexpr std::int32_t small_read_size = 64 * 1024;
    // A pipe (whose own buffer is made as large, so that the program writing it is woken less
    // often) and a regular file read at its own offsets (exact cuts of a seekable input) are read
    // in larger blocks: fewer reads, and the frames kept behind a walk move to the front of the
    // buffer less often.
    static constexpr std::int32_t large_capacity = 1024 * 1024;
    static constexpr std::int32_t large_read_size = 256 * 1024;
    static constexpr int pipe_size = 1024 * 1024;
    std::int32_t capacity = small_capacity;
    std::int32_t read_size = small_read_size;
    std::unique_ptr<unsigned char[]> bytes;
    std::int64_t start = 0;    // file offset of bytes[0]
    std::int32_t size = 0;     // valid bytes
    std::int64_t passed = 0;   // bytes before this offset are written or dropped
    // Bytes from this offset on stay buffered when the buffer makes room: a walk still needs them
    // (exact cuts keep the frames behind them there). -1: none are kept.
    std::int64_t keep_from = -1;
    // A regular file's reads end where the offset minus this is a whole number of reads (-1: they
    // end where they do): the walk over exact cuts makes the reads end just past where its
    // writes end on whole blocks, so that what the buffer keeps when it makes room is short.
    std::int64_t read_phase = -1;
    bool at_end = false;       // the input ends at start + size
    bool read_failed = false;  // ... because reading it failed, not because it ended
    bool primed = false;       // holds what the analysis had read
    bool file_offsets = false; // reads a regular file at the buffer's end, not through stdio
    bool finished = false;     // a piece ran to the end of the input: nothing is left to cut
    bool walk_placed = false;  // the frame walk's cursor is on a frame not yet passed on
    // Sums the music of exact pieces of a regular file beside the walk, once a piece wants it.
    std::unique_ptr<CrcWorker, CrcWorkerEnd> crc_worker;
};
