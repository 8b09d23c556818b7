#include "driver/question.h"
#include "driver/silence_progress.h"
#include "mp3/scan/parallel_scan.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "mp3/scan/scan_chunks.h"
#include "mp3/input/silence_list.h"
#include "mp3/scan/silence_scan.h"
#include "mp3/scan/silence_scanner.h"
#include "support/files.h"
#include "support/frame_walk.h"
#include "support/synthetic_stream.h"

namespace {

class SettingsScope {
public:
    explicit SettingsScope(const SilenceScanSettings& settings) : saved_(silence_scan_settings())
    {
        set_silence_scan_settings(settings);
    }
    ~SettingsScope() { set_silence_scan_settings(saved_); }
    SettingsScope(const SettingsScope&) = delete;
    SettingsScope& operator=(const SettingsScope&) = delete;

private:
    SilenceScanSettings saved_;
};

struct Region {
    float begin;
    float end;
    int length;
    bool operator==(const Region&) const = default;
};

// Everything a scan leaves that a caller or a user can see.
struct ScanOutcome {
    int found = 0;
    std::vector<Region> regions;
    std::int32_t level = 0;
    double level_sum = 0.0;
    std::int32_t level_count = 0;
    std::uint32_t sync_errors = 0;
    long timer_seconds = 0;
    unsigned long timer_fraction = 0;
    std::int64_t file_position = 0;
    std::int64_t stream_pos = 0;
    std::string messages;
    bool operator==(const ScanOutcome&) const = default;
};

void PrintTo(const ScanOutcome& o, std::ostream* out)
{
    *out << "found " << o.found << ", level " << o.level << ", sum " << o.level_sum << "/" << o.level_count
         << ", sync errors " << o.sync_errors << ", timer " << o.timer_seconds << "+" << o.timer_fraction
         << ", position " << o.file_position << ", stream_pos " << o.stream_pos << ", regions:";
    for (const Region& r : o.regions)
        *out << " [" << r.begin << "-" << r.end << " " << r.length << "]";
}

struct ScanRequest {
    bool progress = true;
    int start_frame = -1;  // from the input's first audio frame, or this many frames after it
    std::uint32_t limit = 0;
    std::string answers{};  // typed at the sync-error question; none = not asked
};

ScanOutcome scan_file(const std::string& path, const SilenceScanSettings& settings, const ScanRequest& request)
{
    SettingsScope scope(settings);
    ScanOutcome outcome;
    FileOwner file(std::fopen(path.c_str(), "rb"));
    EXPECT_TRUE(file) << path;
    if (!file)
        return outcome;
    Mp3InputOwner input = open_mp3_input(file.get(), true, true);
    if (!input)
        return outcome;
    std::int64_t start = input->info.first_header.offset;
    if (request.start_frame > 0) {
        const FrameWalk walk = walk_frames(read_bytes(path), start);
        start = walk.starts.at(static_cast<std::size_t>(request.start_frame));
    }
    // The answers come from a terminal-like peer: the question is echoed to it, the answer read
    // from it.
    FileOwner answers;
    int peer = -1;
    if (!request.answers.empty()) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        peer = ends[1];
        EXPECT_EQ(::write(peer, request.answers.data(), request.answers.size()),
                  static_cast<ssize_t>(request.answers.size()));
        answers.reset(fdopen(ends[0], "r+"));
        std::FILE* const asked = answers.get();
        input->sync_question.ask = [asked] { ask_to_go_on_past_sync_errors(asked); };
        input->sync_question.pending = true;
    }
    SilenceProgressLine line;
    testing::internal::CaptureStderr();
    outcome.found = scan_silences(*input, start, request.limit, -48.0f, 0.0f, request.progress, &line);
    outcome.messages = testing::internal::GetCapturedStderr();
    for (const SilenceRegion* r = input->silences; r != nullptr; r = r->next)
        outcome.regions.push_back({r->begin, r->end, r->length});
    outcome.level = input->level.running;
    outcome.level_sum = input->level.sum;
    outcome.level_count = input->level.count;
    outcome.sync_errors = input->walk.sync_errors;
    outcome.timer_seconds = input->walk.timer.seconds;
    outcome.timer_fraction = input->walk.timer.fraction;
    outcome.file_position = ftello(file.get());
    outcome.stream_pos = input->decoder.stream_pos;
    if (peer >= 0)
        ::close(peer);
    return outcome;
}

constexpr SilenceScanSettings one_thread{1, default_chunk_frames};

const char* const fixtures_that_decode[] = {
    "silences.mp3",     "silence_gap.mp3", "lowrate_silences.mp3", "vbr_xing.mp3", "cbr128_plain.mp3",
    "cbr128_tags.mp3",  "cbr_info.mp3",    "mpeg2_mono.mp3",       "mpeg25.mp3",   "layer2.mp2",
    "two_frames.mp3",
};

// Chunk sizes from one window per chunk to a chunk longer than any fixture, on a few thread
// counts (fewer threads than chunks in flight, and more).
const SilenceScanSettings parallel_settings[] = {{2, 1}, {5, 3}, {3, 10}, {5, 40}, {2, 100000}};

void expect_same_as_one_thread(const std::string& path, const ScanRequest& request)
{
    const ScanOutcome reference = scan_file(path, one_thread, request);
    for (const SilenceScanSettings& settings : parallel_settings) {
        SCOPED_TRACE("chunks of " + std::to_string(settings.chunk_frames) + " frames on " +
                     std::to_string(settings.threads) + " threads");
        EXPECT_EQ(scan_file(path, settings, request), reference);
    }
}

TEST(ParallelScan, EveryFixtureGivesWhatTheOneThreadScanGives)
{
    for (const char* name : fixtures_that_decode) {
        SCOPED_TRACE(name);
        expect_same_as_one_thread(fixture(name), {});
        expect_same_as_one_thread(fixture(name), {.progress = false});
    }
}

TEST(ParallelScan, LimitedScansFromAnyFrame)
{
    // What -a asks for, made long enough to be spread over threads by small chunks.
    for (const char* name : {"silences.mp3", "lowrate_silences.mp3", "vbr_xing.mp3"}) {
        for (const int start_frame : {1, 7, 50}) {
            for (const std::uint32_t limit : {300u, 650u}) {
                SCOPED_TRACE(std::string(name) + " from frame " + std::to_string(start_frame) + " for " +
                             std::to_string(limit) + " cs");
                expect_same_as_one_thread(fixture(name), {.progress = false, .start_frame = start_frame, .limit = limit});
            }
        }
    }
}

TEST(ParallelScan, ShortSearchesStayOnOneThread)
{
    FileOwner file(std::fopen(fixture("silences.mp3").c_str(), "rb"));
    Mp3InputOwner input = open_mp3_input(file.get(), true, true);
    ASSERT_TRUE(input);
    const SilenceScanSettings settings{8, default_chunk_frames};
    EXPECT_TRUE(scan_runs_in_parallel(*input, 0, settings));
    // Four chunks of 1024 frames at 38.28 frames a second: 107 s.
    EXPECT_FALSE(scan_runs_in_parallel(*input, 10600, settings));
    EXPECT_TRUE(scan_runs_in_parallel(*input, 10800, settings));
    EXPECT_FALSE(scan_runs_in_parallel(*input, 0, {1, default_chunk_frames}));
    // Read forward (as with -k), the input's bytes come in order, not at the chunks' offsets.
    choose_byte_source(*input, false);
    EXPECT_FALSE(scan_runs_in_parallel(*input, 0, settings));
}

// A stand-in for the decoding threads' decoder: decodes as they do, except that chunk `failing`
// throws what `fault` says. It records whether it ran on a thread other than the test's.
struct DecoderFault {
    enum Kind { none, out_of_memory, other, unreachable };
    static inline std::atomic<Kind> kind{none};
    static inline std::atomic<std::size_t> failing{0};
    static inline std::atomic<bool> thrown_elsewhere{false};
    static inline std::thread::id caller;
};
struct OtherFault {};

void decode_with_fault(ByteSource& source, const ScanChunk& chunk, const ChunkMeasure& measure, ChunkResult& result,
                       const std::atomic<bool>* stop)
{
    if (chunk.index == DecoderFault::failing && DecoderFault::kind != DecoderFault::none) {
        DecoderFault::thrown_elsewhere = std::this_thread::get_id() != DecoderFault::caller;
        switch (DecoderFault::kind.load()) {
        case DecoderFault::out_of_memory: throw std::bad_alloc();
        case DecoderFault::other: throw OtherFault{};
        default: throw ChunkUnreachable{};
        }
    }
    decode_scan_chunk(source, chunk, measure, result, stop);
}

// What the detection over chunks leaves, or the exception it ended with.
struct FaultedScan {
    int result = parallel_scan_not_started;
    std::vector<Region> regions;
    std::string thrown;  // "bad_alloc", "other" or empty
    std::string messages;
};

FaultedScan scan_with_fault(DecoderFault::Kind kind, std::size_t failing)
{
    FaultedScan outcome;
    FileOwner file(std::fopen(fixture("silences.mp3").c_str(), "rb"));
    Mp3InputOwner input = open_mp3_input(file.get(), true, true);
    EXPECT_TRUE(input);
    if (!input)
        return outcome;
    DecoderFault::kind = kind;
    DecoderFault::failing = failing;
    DecoderFault::thrown_elsewhere = false;
    DecoderFault::caller = std::this_thread::get_id();
    SilenceProgressLine line;
    testing::internal::CaptureStderr();
    SilenceDetection detection;
    start_silence_detection(detection, *input, -48.0f, 0.0f, 0, true, &line);
    std::int64_t position = 0;
    try {
        outcome.result = detect_silence_in_parallel(detection, *input, input->info.first_header.offset, {4, 8},
                                                    position, decode_with_fault);
        (void)finish_silence_detection(detection);
    } catch (const std::bad_alloc&) {
        outcome.thrown = "bad_alloc";
    } catch (const OtherFault&) {
        outcome.thrown = "other";
    }
    outcome.messages = testing::internal::GetCapturedStderr();
    for (const SilenceRegion* r = input->silences; r != nullptr; r = r->next)
        outcome.regions.push_back({r->begin, r->end, r->length});
    DecoderFault::kind = DecoderFault::none;
    return outcome;
}

// An exception on a decoding thread never ends the process there: it reaches the thread that
// runs the detection and joins the decoding threads, and is thrown there. A chunk no warm-up
// reaches is still decoded again there, and the scan ends as if nothing had happened.
TEST(ParallelScan, AnExceptionOnADecodingThreadIsThrownOnTheCallingThread)
{
    const FaultedScan clean = scan_with_fault(DecoderFault::none, 0);
    ASSERT_EQ(clean.result, parallel_scan_done);
    ASSERT_FALSE(clean.regions.empty());
    const struct {
        const char* what;
        DecoderFault::Kind kind;
        std::size_t failing;
        const char* thrown;
    } cases[] = {
        {"out of memory in the first chunk", DecoderFault::out_of_memory, 0, "bad_alloc"},
        {"out of memory in a later chunk", DecoderFault::out_of_memory, 9, "bad_alloc"},
        {"an exception of another kind", DecoderFault::other, 5, "other"},
        {"a chunk no warm-up reaches", DecoderFault::unreachable, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FaultedScan faulted = scan_with_fault(c.kind, c.failing);
        EXPECT_TRUE(DecoderFault::thrown_elsewhere.load());
        EXPECT_EQ(faulted.thrown, c.thrown);
        if (faulted.thrown.empty()) {
            EXPECT_EQ(faulted.result, parallel_scan_done);
            EXPECT_EQ(faulted.regions, clean.regions);
            EXPECT_EQ(faulted.messages, clean.messages);
        } else {
            // The progress shown up to there is a beginning of the whole scan's.
            EXPECT_EQ(clean.messages.rfind(faulted.messages, 0), 0u);
        }
    }
}

// Damaged copies of a fixture, made in a temporary directory.
class DamagedInput : public testing::Test {
protected:
    std::string write(const std::string& name, const Bytes& bytes)
    {
        std::string path = dir / name;
        write_file(path, bytes);
        return path;
    }

    // Where the chunks of a scan of the clean file from its first frame start.
    static std::vector<std::int64_t> chunk_starts(const std::string& path, int chunk_frames)
    {
        FileOwner file(std::fopen(path.c_str(), "rb"));
        Mp3InputOwner input = open_mp3_input(file.get(), true, true);
        EXPECT_TRUE(input);
        std::vector<std::int64_t> starts;
        if (!input)
            return starts;
        ChunkWalk walk(byte_source(*input), input->info.first_header.offset, chunk_frames, input->info.layer);
        ScanChunk chunk;
        while (walk.next(chunk))
            starts.push_back(chunk.first.start);
        return starts;
    }

    TempDir dir;
    const std::string clean = fixture("silences.mp3");
    const Bytes bytes = read_bytes(clean);
    const FrameWalk frames = walk_frames(bytes, 0);
};

TEST_F(DamagedInput, JunkAtChunkStarts)
{
    // Random bytes, a run of zeros over several read buffers, and bytes that look like frame
    // headers, each put where a chunk starts.
    const std::vector<std::int64_t> starts = chunk_starts(clean, 10);
    ASSERT_GE(starts.size(), 6u);
    Bytes damaged;
    std::int64_t from = 0;
    for (std::size_t i = 1; i < starts.size(); i += 2) {
        damaged.insert(damaged.end(), bytes.begin() + from, bytes.begin() + starts[i]);
        Bytes inserted;
        switch (i % 3) {
        case 0: inserted = synthetic::noise(700, static_cast<std::uint32_t>(i)); break;
        case 1: inserted.assign(9000, 0); break;
        default:
            for (int k = 0; k < 40; ++k)
                inserted.insert(inserted.end(), {0xFF, 0xFB, 0x50, 0xC4, 0x00, 0x12});
            break;
        }
        damaged.insert(damaged.end(), inserted.begin(), inserted.end());
        from = starts[i];
    }
    damaged.insert(damaged.end(), bytes.begin() + from, bytes.end());
    const std::string path = write("junk.mp3", damaged);
    expect_same_as_one_thread(path, {});
    expect_same_as_one_thread(path, {.progress = false});
}

// Found by the fuzzer: a stream whose bytes the chunk walk and the decoder read apart, so that no
// warm-up, not even the scan's own start, reaches a chunk where the walk saw it. The scan then
// starts again on one thread instead of ending the run as if memory had run out.
TEST_F(DamagedInput, AChunkNoDecoderReachesIsScannedOnOneThread)
{
    const std::string path = fixture("scan_chunk_unreachable.bin");
    for (const std::uint32_t limit : {0u, 50u})
        expect_same_as_one_thread(path, {.progress = false, .limit = limit});
}

TEST_F(DamagedInput, BrokenFramesAndACutShortLastFrame)
{
    // Bytes overwritten inside frames make them fail to decode and fill the reservoir with junk;
    // the last frame loses its second half.
    Bytes damaged = bytes;
    for (std::size_t i = 20; i + 1 < frames.starts.size(); i += 37) {
        const Bytes noise = synthetic::noise(60, static_cast<std::uint32_t>(i));
        std::copy(noise.begin(), noise.end(), damaged.begin() + frames.starts[i] + 30);
    }
    // A run of frames that all fail, longer than the nearest warm-up.
    for (std::size_t i = 200; i < 230; ++i)
        std::memset(damaged.data() + frames.starts[i] + 6, 0xA5, 150);
    const std::int64_t last = frames.starts.back();
    damaged.resize(static_cast<std::size_t>(last + (frames.end - last) / 2));
    const std::string path = write("broken.mp3", damaged);
    expect_same_as_one_thread(path, {});
}

TEST_F(DamagedInput, TheSyncErrorQuestionComesAtTheSamePoint)
{
    // A byte of junk after every second frame, over five copies of the file: more than 1000
    // lost synchronisations, so the question comes once, in the middle of the progress lines.
    // (Two frames in a row must decode for the input to be taken at all.)
    Bytes damaged;
    for (int copy = 0; copy < 5; ++copy) {
        for (std::size_t i = 0; i < frames.starts.size(); ++i) {
            const std::int64_t end = i + 1 < frames.starts.size() ? frames.starts[i + 1] : frames.end;
            damaged.insert(damaged.end(), bytes.begin() + frames.starts[i], bytes.begin() + end);
            if (i % 2 == 1)
                damaged.push_back(0x00);
        }
    }
    const std::string path = write("syncs.mp3", damaged);
    const ScanRequest request{.answers = "y\n"};
    const ScanOutcome reference = scan_file(path, one_thread, request);
    EXPECT_GT(reference.sync_errors, 1000u);
    EXPECT_NE(reference.messages.find("Too many sync errors!"), std::string::npos);
    EXPECT_NE(reference.messages.find("Too many sync errors!"), 0u);
    expect_same_as_one_thread(path, request);
}

TEST_F(DamagedInput, ASilenceStraddlesAChunkEdge)
{
    // Each silence of the fixture is cut by some chunk edge for one of the sizes tried above; this
    // checks it for one, so the comparison there is not vacuous.
    const std::vector<std::int64_t> starts = chunk_starts(clean, 40);
    const ScanOutcome outcome = scan_file(clean, {4, 40}, {});
    ASSERT_FALSE(outcome.regions.empty());
    const double bytes_per_second = 8000.0;  // 64 kbit/s
    bool straddled = false;
    for (const Region& region : outcome.regions) {
        for (const std::int64_t start : starts) {
            const double at = static_cast<double>(start) / bytes_per_second;
            straddled = straddled || (at > region.begin + 0.2 && at < region.end - 0.2);
        }
    }
    EXPECT_TRUE(straddled);
}

// The warm-up itself: a chunk decoded from its nearest warm-up gives the very samples of one
// decode of the whole scan, at every window where a chunk can start, from many scan starts.
struct WholeDecode {
    std::vector<std::vector<mad_fixed_t>> frames;
};

void keep_samples(void* context, const mad_pcm& pcm)
{
    auto& frames = static_cast<WholeDecode*>(context)->frames;
    std::vector<mad_fixed_t> samples(pcm.samples[0], pcm.samples[0] + pcm.length);
    if (pcm.channels == 2)
        samples.insert(samples.end(), pcm.samples[1], pcm.samples[1] + pcm.length);
    frames.push_back(std::move(samples));
}

TEST(ChunkWarmUp, GivesTheSamplesOfTheWholeDecodeAtEveryChunkStart)
{
    int starts_tried = 0;
    for (const char* name : {"silences.mp3", "vbr_xing.mp3", "cbr128_plain.mp3", "lowrate_silences.mp3",
                             "mpeg2_mono.mp3", "mpeg25.mp3", "layer2.mp2"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        FileOwner file(std::fopen(path.c_str(), "rb"));
        Mp3InputOwner input = open_mp3_input(file.get(), true, true);
        ASSERT_TRUE(input);
        ByteSource& source = byte_source(*input);
        const FrameWalk walk = walk_frames(read_bytes(path), input->info.first_header.offset);
        const ChunkMeasure measure{threshold_value(-48.0f), input->info.layer, std::nullopt};
        // Scans from different frames put the read buffer's windows, and so the chunk starts,
        // elsewhere each time.
        for (std::size_t scan_start = 0; scan_start < 12 && scan_start < walk.starts.size(); ++scan_start) {
            SCOPED_TRACE("scan from frame " + std::to_string(scan_start));
            WholeDecode whole;
            {
                ChunkWalk one(source, walk.starts[scan_start], INT_MAX, input->info.layer);
                ScanChunk chunk;
                ASSERT_TRUE(one.next(chunk));
                ChunkResult result;
                const SampleObserver observer{keep_samples, &whole};
                decode_scan_chunk(source, chunk, measure, result, nullptr, &observer);
            }
            ChunkWalk chunks(source, walk.starts[scan_start], 1, input->info.layer);
            ScanChunk chunk;
            std::size_t first_frame = 0;
            while (chunks.next(chunk)) {
                WholeDecode part;
                const SampleObserver observer{keep_samples, &part};
                ChunkResult result;
                ASSERT_TRUE(decode_scan_chunk_from(source, chunk, 0, measure, result, nullptr, &observer))
                    << "chunk " << chunk.index << " at " << chunk.first.start;
                for (std::size_t i = 0; i < part.frames.size(); ++i) {
                    ASSERT_LT(first_frame + i, whole.frames.size());
                    ASSERT_EQ(part.frames[i], whole.frames[first_frame + i])
                        << "frame " << i << " of chunk " << chunk.index << " at " << chunk.first.start;
                }
                first_frame += part.frames.size();
                starts_tried += chunk.index > 0 ? 1 : 0;
            }
            EXPECT_EQ(first_frame, whole.frames.size());
        }
    }
    EXPECT_GT(starts_tried, 1000);
}

TEST(ChunkWarmUp, ADecoderStartedAtTheChunkItselfIsNotTakenAsExact)
{
    // Without a warm-up the reservoir and the filter are empty: the check refuses the start, and
    // decode_scan_chunk goes on to the next warm-up.
    const std::string path = fixture("silences.mp3");
    FileOwner file(std::fopen(path.c_str(), "rb"));
    Mp3InputOwner input = open_mp3_input(file.get(), true, true);
    ASSERT_TRUE(input);
    ByteSource& source = byte_source(*input);
    ChunkWalk chunks(source, input->info.first_header.offset, 50, input->info.layer);
    ScanChunk chunk;
    ASSERT_TRUE(chunks.next(chunk));
    ASSERT_TRUE(chunks.next(chunk));
    ASSERT_GE(chunk.warm_ups.size(), 2u);
    chunk.warm_ups.insert(chunk.warm_ups.begin(), chunk.first);
    const ChunkMeasure measure{threshold_value(-48.0f), input->info.layer, std::nullopt};
    ChunkResult result;
    EXPECT_FALSE(decode_scan_chunk_from(source, chunk, 0, measure, result));
    decode_scan_chunk(source, chunk, measure, result);
    EXPECT_EQ(result.warm_up_used, 1u);
    EXPECT_FALSE(result.frames.empty());
}

}  // namespace
