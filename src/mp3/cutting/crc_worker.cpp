#include "mp3/cutting/crc_worker.h"

#include <algorithm>
#include <span>
#include <vector>

#include "common/output_file.h"
#include "mp3/input/forward_buffer.h"
#include "mp3/xing/xing_frame.h"

namespace {

// The thread's reads: long enough to cost few calls, short enough to stay in its core's cache.
constexpr std::int64_t read_block = std::int64_t{256} * 1024;
// The thread is woken once this many bytes wait for it (or the sum is asked for): each wake costs
// the walk a call into the system.
constexpr std::int64_t wake_after = std::int64_t{1024} * 1024;

}  // namespace

CrcWorker::CrcWorker(ByteSource& source)
    : source_(source), block_(static_cast<std::size_t>(read_block)), thread_([this] {
          block_stop_signals();
          work();
      })
{
}

CrcWorker::~CrcWorker()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void CrcWorker::start(std::uint16_t crc)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Ranges of a sum never asked for (its piece failed) are dropped, not read.
    ranges_.clear();
    waiting_ = 0;
    changed_.wait(lock, [this] { return !busy_; });
    crc_ = crc;
    failed_ = false;
}

void CrcWorker::add(std::int64_t offset, std::int64_t length)
{
    if (length <= 0)
        return;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!ranges_.empty() && ranges_.back().offset + ranges_.back().length == offset)
            ranges_.back().length += length;
        else
            ranges_.push_back({offset, length});
        waiting_ += length;
        if (waiting_ >= wake_after) {
            waiting_ = 0;
            wake = true;
        }
    }
    if (wake)
        changed_.notify_all();
}

std::optional<std::uint16_t> CrcWorker::sum()
{
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = 0;
    changed_.notify_all();
    changed_.wait(lock, [this] { return ranges_.empty() && !busy_; });
    if (failed_)
        return std::nullopt;
    return crc_;
}

void CrcWorker::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return (!ranges_.empty() && waiting_ == 0) || stopping_; });
        if (ranges_.empty())
            return;
        Range range = ranges_.front();
        // The front range may still grow; what is taken now is read now.
        ranges_.pop_front();
        busy_ = true;
        std::uint16_t crc = crc_;
        bool failed = failed_;
        lock.unlock();
        while (range.length > 0 && !failed) {
            const std::int64_t want = std::min(range.length, read_block);
            // A short read is the file's end; the next read there finds nothing and fails the sum.
            const ByteSource::Read read = source_.read(range.offset, block_.data(), static_cast<std::size_t>(want));
            if (read.failed || read.got == 0) {
                failed = true;
                break;
            }
            crc = crc16_update(crc, std::span<const unsigned char>(block_.data(), read.got));
            range.offset += static_cast<std::int64_t>(read.got);
            range.length -= static_cast<std::int64_t>(read.got);
        }
        lock.lock();
        crc_ = crc;
        failed_ = failed;
        busy_ = false;
        if (ranges_.empty())
            changed_.notify_all();
    }
}

void CrcWorkerEnd::operator()(CrcWorker* worker) const { delete worker; }
