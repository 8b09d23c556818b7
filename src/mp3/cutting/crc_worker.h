// The music CRC of a piece, summed on a thread of its own that reads the piece's bytes again
// through the input's positioned source: the walk and the writes then need not wait for the sum
// of every byte.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mp3/bytes/byte_source.h"

class CrcWorker {
public:
    // Reads `source`, a positioned one (whose reads change nothing of it, so the walk may read it
    // at the same time), which must outlive the worker. Out of memory: std::bad_alloc, here on the
    // calling thread; the worker's thread allocates nothing, so nothing it does can fail that way
    // where no one would catch it.
    explicit CrcWorker(ByteSource& source);
    CrcWorker(const CrcWorker&) = delete;
    CrcWorker& operator=(const CrcWorker&) = delete;
    // Ends the thread once it has read what it was given.
    ~CrcWorker();

    // A new sum, from crc (the bytes before the file's, such as a reservoir frame). What was added
    // since the last start() and never summed is dropped.
    void start(std::uint16_t crc);
    // The length bytes at the file offset come next in the sum.
    void add(std::int64_t offset, std::int64_t length);
    // The sum of everything added since start(), once the thread has read it; none when a read
    // failed or the file ended before the bytes added.
    [[nodiscard]] std::optional<std::uint16_t> sum();

private:
    struct Range {
        std::int64_t offset;
        std::int64_t length;
    };
    void work();

    ByteSource& source_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::deque<Range> ranges_;
    std::int64_t waiting_ = 0;  // bytes in ranges_ the thread was not woken for
    bool busy_ = false;  // the thread is reading a range taken from ranges_
    bool failed_ = false;
    bool stopping_ = false;
    std::uint16_t crc_ = 0;
    std::vector<unsigned char> block_;  // the thread's reads; made before the thread starts
    std::thread thread_;
};
