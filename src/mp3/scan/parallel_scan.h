// The silence scan spread over several threads: the input is cut into chunks decoded each on its
// own thread (scan_chunks.h says why each gives exactly the one-thread decoding), and the
// detection runs over their results in order on the calling thread, so the regions, the level
// and its sum, the sync-error count and question and the progress line are those of the
// one-thread scan.
#pragma once

#include <atomic>
#include <cstdint>

class ByteSource;
struct ChunkMeasure;
struct ChunkResult;
struct Mp3Input;
struct ScanChunk;
struct SilenceDetection;

struct SilenceScanSettings {
    int threads;       // decoding threads; 1 = the one-thread scan
    int chunk_frames;  // frames of a chunk, at least (a chunk ends where the read buffer is refilled)
};

// About 27 s of 44.1 kHz audio: the warm-up in front of each chunk (a few windows of the read
// buffer) costs a few percent, and a few chunks per thread keep the threads evenly busy.
inline constexpr int default_chunk_frames = 1024;

// Process-wide: the driver sets them from the environment before the first scan. By default as
// many threads as online CPUs.
void set_silence_scan_settings(const SilenceScanSettings& settings);
[[nodiscard]] SilenceScanSettings silence_scan_settings();
[[nodiscard]] int online_cpus();

// Whether a scan of the input with this limit (centiseconds, 0 = to the end) is spread over
// threads: with more than one thread, when the input's own byte source (byte_source, which it
// chooses for an input that has none yet) is a positioned one over a regular file, and for a
// limited scan only when the limit spans at least four chunks (-a's short searches stay on one
// thread).
[[nodiscard]] bool scan_runs_in_parallel(Mp3Input& input, std::uint32_t limit, const SilenceScanSettings& settings);

// Results of detect_silence_in_parallel.
inline constexpr int parallel_scan_done = 0;
inline constexpr int parallel_scan_not_started = -1;  // no thread could be started; nothing detected
// A chunk could not be decoded as the walk cut it (a damaged stream): the detection holds part of
// the scan and must start again on one thread.
inline constexpr int parallel_scan_abandoned = -2;

// How the decoding threads decode a chunk: decode_scan_chunk (scan_chunks.h), whose
// ChunkUnreachable sends the chunk back to be decoded on the detection's thread. Any other
// exception ends the scan. Every thread reads the same positioned source at once.
using ChunkDecoder = void (*)(ByteSource& source, const ScanChunk& chunk, const ChunkMeasure& measure,
                              ChunkResult& result, const std::atomic<bool>* stop);
void decode_chunk_on_worker(ByteSource& source, const ScanChunk& chunk, const ChunkMeasure& measure,
                            ChunkResult& result, const std::atomic<bool>* stop);

// Runs the detection of a started scan (start_silence_detection) over chunks decoded on
// settings.threads threads (with decode, which tests replace) from the input's own byte source,
// to the same end as the one-thread scan's loop and with the same results and progress reports.
// Returns parallel_scan_done, with where the one-thread scan's reads would have left the file in
// `position`; parallel_scan_not_started, also when that source is not a positioned one, or
// parallel_scan_abandoned. An exception on a decoding thread (out of
// memory: std::bad_alloc) is carried to the calling thread and thrown there, once every decoding
// thread has been joined.
[[nodiscard]] int detect_silence_in_parallel(SilenceDetection& detection, Mp3Input& input, std::int64_t start_offset,
                                              const SilenceScanSettings& settings, std::int64_t& position,
                                              ChunkDecoder decode = decode_chunk_on_worker);
