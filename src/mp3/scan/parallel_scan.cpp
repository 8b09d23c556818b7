#include "mp3/scan/parallel_scan.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/output_file.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/input/mp3_input.h"
#include "mp3/scan/scan_chunks.h"
#include "mp3/scan/silence_scanner.h"

namespace {

SilenceScanSettings current_settings{online_cpus(), default_chunk_frames};

// A limited scan is spread over threads only when it covers this many chunks.
constexpr double chunks_for_a_limited_scan = 4.0;

// Chunks decoded or being decoded ahead of the detection, per thread: the threads never wait for
// a slow chunk while memory stays bounded.
constexpr std::size_t chunks_in_flight_per_thread = 2;

// Not one thread could be started: the scan runs on the calling thread alone.
struct ThreadsUnavailable {};

// Decodes the chunks on its threads in the order the walk cuts them, at most a fixed number
// ahead of the one the detection takes next.
class ChunkPipeline {
public:
    // source: a positioned one, read by the walk and every decoding thread at once.
    ChunkPipeline(ByteSource& source, std::int64_t start_offset, const SilenceScanSettings& settings,
                  const ChunkMeasure& measure, ChunkDecoder decode)
        : source_(source), walk_(source, start_offset, settings.chunk_frames, measure.stream_layer),
          measure_(measure), decode_(decode),
          slots_(chunks_in_flight_per_thread * static_cast<std::size_t>(settings.threads))
    {
        threads_.reserve(static_cast<std::size_t>(settings.threads));
        try {
            for (int i = 0; i < settings.threads; ++i)
                threads_.emplace_back([this] {
                    block_stop_signals();
                    work();
                });
        } catch (const std::system_error&) {
            stop_threads();
            throw ThreadsUnavailable{};
        }
    }

    ~ChunkPipeline() { stop_threads(); }
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    // Waits for chunk `index` and moves it out. Returns false when there is no such chunk. A
    // chunk that no warm-up could reach comes back with `failed` set, to be decoded again. An
    // exception met on a decoding thread (out of memory) is thrown here, on the thread that takes
    // the chunks and joins the threads, in place of the chunk.
    bool take(std::size_t index, ScanChunk& chunk, ChunkResult& result, bool& failed)
    {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[index % slots_.size()];
        const auto here = [&] { return slot.ready && slot.chunk.index == index; };
        ready_.wait(lock, [&] { return here() || error_ || (walk_over_ && index >= walked_); });
        if (!here()) {
            if (error_)
                std::rethrow_exception(error_);
            return false;
        }
        chunk = std::move(slot.chunk);
        result = std::move(slot.result);
        failed = slot.failed;
        slot.ready = false;
        taken_ = index + 1;
        room_.notify_all();
        return true;
    }

private:
    struct Slot {
        ScanChunk chunk{};
        ChunkResult result{};
        bool ready = false;
        bool failed = false;
    };

    // A thread's whole work. Nothing may leave a thread's function (that would end the process):
    // an exception of the walk or the decoding (out of memory) is kept for take() to throw on the
    // detection's thread, and no chunk is cut after it.
    void work()
    {
        try {
            decode_chunks();
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
            walk_over_ = true;
            ready_.notify_all();
            room_.notify_all();
        }
    }

    void decode_chunks()
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return stop_ || walk_over_ || walked_ < taken_ + slots_.size(); });
            if (stop_ || walk_over_)
                return;
            Slot& slot = slots_[walked_ % slots_.size()];
            if (!walk_.next(slot.chunk)) {
                walk_over_ = true;
                ready_.notify_all();
                room_.notify_all();
                return;
            }
            ++walked_;
            lock.unlock();

            ChunkMeasure measure = measure_;
            if (slot.chunk.index == 0)
                measure.start_level = 0;
            bool failed = false;
            try {
                decode_(source_, slot.chunk, measure, slot.result, &stop_flag_);
            } catch (const ChunkUnreachable&) {
                // The detection decodes it again from the level it has reached, or gives up the
                // chunked scan.
                failed = true;
            }

            lock.lock();
            slot.ready = true;
            slot.failed = failed;
            ready_.notify_all();
        }
    }

    void stop_threads()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            stop_flag_.store(true, std::memory_order_relaxed);
        }
        room_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
        threads_.clear();
    }

    ByteSource& source_;
    ChunkWalk walk_;  // guarded by mutex_
    ChunkMeasure measure_;
    ChunkDecoder decode_;
    std::mutex mutex_;
    std::condition_variable room_;   // a slot came free, or the run stops
    std::condition_variable ready_;  // a chunk is decoded, or the walk is over
    std::vector<Slot> slots_;
    std::size_t walked_ = 0;  // chunks cut so far
    std::size_t taken_ = 0;   // chunks the detection has taken
    bool walk_over_ = false;
    bool stop_ = false;
    std::exception_ptr error_;  // the first exception of a decoding thread
    std::atomic<bool> stop_flag_{false};  // read by the decoding without the lock
    std::vector<std::thread> threads_;
};

// Runs the detection over the chunks, read through source (a positioned one), in order. Returns
// the file position the one-thread scan would have reached.
std::int64_t detect_over_chunks(SilenceDetection& detection, Mp3Input& input, ByteSource& source,
                                std::int64_t start_offset, const SilenceScanSettings& settings, ChunkDecoder decode)
{
    const ChunkMeasure measure{detection.threshold, input.info.layer, std::nullopt};
    ChunkPipeline pipeline(source, start_offset, settings, measure, decode);

    std::int64_t position = start_offset;
    std::uint32_t carried_lost_syncs = 0;
    ScanChunk chunk;
    ChunkResult result;
    for (std::size_t index = 0;; ++index) {
        bool failed = false;
        // Every scan ends inside its last chunk: no chunk before that end means the walk did not
        // follow the stream as the decoding does, and the scan must start again on one thread.
        if (!pipeline.take(index, chunk, result, failed))
            throw ChunkUnreachable{};
        // A chunk that could not be decoded, or whose level did not settle within what it may
        // keep, is decoded here from the level the detection has reached.
        if (failed || result.magnitudes_overflowed) {
            ChunkMeasure known = measure;
            known.start_level = input.level.running;
            decode_scan_chunk(source, chunk, known, result);
        }

        std::uint32_t magnitudes_begin = 0;
        for (const ScannedFrame& frame : result.frames) {
            position = frame.position;
            const std::uint32_t lost_syncs = frame.lost_syncs + carried_lost_syncs;
            carried_lost_syncs = 0;
            const int entered = enter_frame(detection, input, frame.result, lost_syncs, frame.duration);
            if (entered < 0)
                return position;
            if (entered == 1) {
                if (frame.settled) {
                    input.level.running = frame.level;
                } else {
                    std::int32_t level = input.level.running;
                    for (std::uint32_t i = magnitudes_begin; i < frame.magnitudes_end; ++i)
                        level = next_level(level, result.magnitudes[i]);
                    input.level.running = level;
                }
            }
            if (!frame.settled)
                magnitudes_begin = frame.magnitudes_end;
            if (!settle_frame(detection, input, entered == 1 && frame.quiet, frame.position))
                return position;
        }
        carried_lost_syncs += result.trailing_lost_syncs;
    }
}

}  // namespace

void set_silence_scan_settings(const SilenceScanSettings& settings)
{
    current_settings = settings;
}

SilenceScanSettings silence_scan_settings()
{
    return current_settings;
}

int online_cpus()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

bool scan_runs_in_parallel(Mp3Input& input, std::uint32_t limit, const SilenceScanSettings& settings)
{
    if (settings.threads <= 1 || input.file == nullptr)
        return false;
    // The chunks are read at their offsets through the source, beside the stdio stream.
    const ByteSource& source = byte_source(input);
    if (!source.positioned() || !source.regular_file())
        return false;
    if (limit == 0)
        return true;
    const double frames = static_cast<double>(limit) / 100.0 * static_cast<double>(input.info.frames_per_second);
    return frames >= chunks_for_a_limited_scan * static_cast<double>(settings.chunk_frames);
}

void decode_chunk_on_worker(ByteSource& source, const ScanChunk& chunk, const ChunkMeasure& measure,
                            ChunkResult& result, const std::atomic<bool>* stop)
{
    decode_scan_chunk(source, chunk, measure, result, stop);
}

int detect_silence_in_parallel(SilenceDetection& detection, Mp3Input& input, std::int64_t start_offset,
                               const SilenceScanSettings& settings, std::int64_t& position, ChunkDecoder decode)
{
    ByteSource& source = byte_source(input);
    // A forward source hands out its bytes in order: the chunks cannot be read at their offsets.
    if (!source.positioned())
        return parallel_scan_not_started;
    try {
        position = detect_over_chunks(detection, input, source, start_offset, settings, decode);
    } catch (const ThreadsUnavailable&) {
        return parallel_scan_not_started;
    } catch (const ChunkUnreachable&) {
        return parallel_scan_abandoned;
    }
    return parallel_scan_done;
}
