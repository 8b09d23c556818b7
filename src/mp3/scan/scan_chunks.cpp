#include "mp3/scan/scan_chunks.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "common/splitpoint.h"
#include "mp3/input/mp3_decoder.h"
#include "mp3/scan/silence_scanner.h"

namespace {

// The bit reservoir reaches back at most this many bytes of frame data (MPEG-1's 9-bit
// main_data_begin; MPEG-2 and 2.5 reach 255).
constexpr std::uint64_t reservoir_reach = 511;
// The synthesis filter keeps the last 16 blocks of 32 subband samples.
constexpr int filter_history_blocks = 16;

// Warm-ups the walk offers, nearest first: enough frames for the reservoir twice over and the
// frames after it, then a long one for a run of frames that fail to decode; the scan's start
// comes last.
struct WarmUpReach {
    std::uint32_t frames;
    std::uint64_t layer3_bytes;
};
constexpr std::array<WarmUpReach, 2> warm_up_reaches{{{16, 2 * reservoir_reach}, {256, 8 * reservoir_reach}}};

// Magnitudes a chunk keeps while its level has not settled (4 bytes each). Real audio settles
// within a few thousand samples; a chunk that needs more is decoded again from the known level.
constexpr std::size_t max_kept_magnitudes = std::size_t{1} << 18;

// Bytes of a Layer III frame that carry main data (everything after the header, the CRC and the
// side information): what passes through the bit reservoir.
std::uint64_t main_data_bytes(const mad_header& header, std::ptrdiff_t frame_length)
{
    const bool mono = header.mode == MAD_MODE_SINGLE_CHANNEL;
    const int side_info = (header.flags & MAD_FLAG_LSF_EXT) != 0 ? (mono ? 9 : 17) : (mono ? 17 : 32);
    const int overhead = 4 + ((header.flags & MAD_FLAG_PROTECTION) != 0 ? 2 : 0) + side_info;
    return frame_length > overhead ? static_cast<std::uint64_t>(frame_length - overhead) : 0;
}

// A decoder error at or above this code was met after the frame's header decoded: the frame
// passed through the decoder (its data fed the reservoir) but gave no samples.
constexpr int first_frame_error = 0x0200;

struct Decoder {
    Decoder()
    {
        mad_stream_init(&stream);
        mad_frame_init(&frame);
        mad_synth_init(&synth);
    }
    ~Decoder()
    {
        mad_synth_finish(&synth);
        mad_frame_finish(&frame);
        mad_stream_finish(&stream);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
};

// Follows, during the warm-up, whether the decoder's state has become the one-thread decoder's.
// The reservoir is exact once more than its reach of main data has passed through since the
// start; the overlap once a Layer III frame decoded from an exact reservoir; a frame's subband
// samples when its reservoir and overlap were exact (other layers have neither); the filter once
// 16 blocks of exact subband samples went through it.
class WarmUpCheck {
public:
    explicit WarmUpCheck(bool layer3_stream) : layer3_stream_(layer3_stream) {}

    void passed(const mad_header& header, std::ptrdiff_t frame_length, bool decoded)
    {
        const bool layer3 = header.layer == MAD_LAYER_III;
        const bool reservoir_exact = layer3_bytes_ > reservoir_reach;
        if (decoded) {
            const bool subbands_exact = !layer3 || (reservoir_exact && overlap_exact_);
            if (layer3 && reservoir_exact)
                overlap_exact_ = true;
            if (subbands_exact)
                exact_blocks_ += static_cast<int>(MAD_NSBSAMPLES(&header));
            else
                exact_blocks_ = 0;
        }
        if (layer3)
            layer3_bytes_ += main_data_bytes(header, frame_length);
    }

    [[nodiscard]] bool exact() const
    {
        const bool layer3_ready = !layer3_stream_ || (layer3_bytes_ > reservoir_reach && overlap_exact_);
        return layer3_ready && exact_blocks_ >= filter_history_blocks;
    }

private:
    bool layer3_stream_;
    std::uint64_t layer3_bytes_ = 0;
    bool overlap_exact_ = false;
    int exact_blocks_ = 0;
};

// The running level through a chunk: one value once it is known, else the bounds from the lowest
// and the highest start (the level never leaves [0, INT32_MAX]), with the magnitudes kept for the
// replay until the bounds meet.
class LevelTrack {
public:
    LevelTrack(const std::optional<std::int32_t>& start, ChunkResult& result) : result_(result)
    {
        if (start) {
            settled_ = true;
            level_ = *start;
        }
    }

    // Measures a frame's samples as frame_is_silent does; returns whether it is quiet.
    bool measure(const mad_pcm& pcm, int channels, std::int32_t threshold, ScannedFrame& out)
    {
        bool quiet = true;
        for (int channel = 0; channel < channels && quiet; ++channel) {
            const mad_fixed_t* samples = pcm.samples[channel];
            const int length = pcm.length;
            int i = 0;
            if (!settled_)
                i = measure_unsettled(samples, length, threshold, quiet);
            if (settled_) {
                std::int32_t level = level_;
                for (; quiet && i < length; ++i) {
                    const std::int64_t magnitude = sample_magnitude(samples[i]);
                    level = next_level(level, magnitude);
                    if (magnitude > threshold)
                        quiet = false;
                }
                level_ = level;
            }
        }
        out.settled = settled_;
        out.level = settled_ ? level_ : 0;
        out.magnitudes_end = static_cast<std::uint32_t>(result_.magnitudes.size());
        return quiet;
    }

private:
    // Returns the index of the first sample not yet measured: the end, after a loud sample, or
    // the sample after the one at which the bounds met.
    int measure_unsettled(const mad_fixed_t* samples, int length, std::int32_t threshold, bool& quiet)
    {
        std::int32_t low = low_;
        std::int32_t high = high_;
        int i = 0;
        while (i < length) {
            const std::int64_t magnitude = sample_magnitude(samples[i++]);
            low = next_level(low, magnitude);
            high = next_level(high, magnitude);
            keep(magnitude);
            if (magnitude > threshold)
                quiet = false;
            if (low == high) {
                settled_ = true;
                level_ = low;
                break;
            }
            if (!quiet)
                break;
        }
        low_ = low;
        high_ = high;
        return quiet ? i : length;
    }

    void keep(std::int64_t magnitude)
    {
        if (result_.magnitudes_overflowed)
            return;
        if (result_.magnitudes.size() >= max_kept_magnitudes) {
            result_.magnitudes_overflowed = true;
            return;
        }
        result_.magnitudes.push_back(static_cast<std::uint32_t>(magnitude));
    }

    ChunkResult& result_;
    bool settled_ = false;
    std::int32_t level_ = 0;
    std::int32_t low_ = 0;
    std::int32_t high_ = std::numeric_limits<std::int32_t>::max();
};

}  // namespace

bool WindowReader::refill(mad_stream& stream)
{
    if (at_end_)
        return false;
    unsigned char* const start = buffer_.data();
    const std::size_t keep = keep_undecoded_tail(stream, start);
    const std::size_t wanted = static_cast<std::size_t>(read_buffer_size) - keep;
    // A failed read ends the input where it failed, as the one-thread scan's stdio stream does.
    const std::size_t got = source_.read(read_position_, start + keep, wanted).got;
    // As with a stdio stream: a short read marks the end, and a read of nothing ends the input.
    if (got < wanted)
        at_end_ = true;
    if (got == 0)
        return false;
    read_position_ += static_cast<std::int64_t>(got);
    buffered_ = static_cast<std::int32_t>(keep + got);
    std::memset(start + buffered_, 0, MAD_BUFFER_GUARD);
    mad_stream_buffer(&stream, start, static_cast<unsigned long>(buffered_));
    stream.error = MAD_ERROR_NONE;
    return true;
}

std::int64_t WindowReader::next_window_start(const mad_stream& stream) const
{
    return read_position_ - static_cast<std::int64_t>(undecoded_tail_size(stream));
}

ChunkWalk::ChunkWalk(ByteSource& source, std::int64_t start_offset, int chunk_frames, int stream_layer)
    : reader_(source, start_offset), chunk_frames_(chunk_frames > 0 ? chunk_frames : 1),
      layer3_(stream_layer == 3), scan_start_{start_offset, 0}
{
    mad_stream_init(&stream_);
    mad_header_init(&header_);
    have_window_ = reader_.refill(stream_);
}

ChunkWalk::~ChunkWalk()
{
    mad_header_finish(&header_);
    mad_stream_finish(&stream_);
}

void ChunkWalk::walk_window(WindowFrames& window)
{
    // Only the header decides where the decoder goes next: the frame's data, decoded or not,
    // never moves it.
    for (;;) {
        if (mad_header_decode(&header_, &stream_) == 0) {
            ++window.frames;
            if (header_.layer == MAD_LAYER_III)
                window.layer3_bytes += main_data_bytes(header_, stream_.next_frame - stream_.this_frame);
            continue;
        }
        if (!MAD_RECOVERABLE(stream_.error))
            return;
    }
}

std::vector<ScanWindow> ChunkWalk::warm_ups_for(const ScanWindow& first) const
{
    std::vector<ScanWindow> warm_ups;
    for (const WarmUpReach& reach : warm_up_reaches) {
        std::uint32_t frames = 0;
        std::uint64_t bytes = 0;
        for (auto window = recent_.rbegin(); window != recent_.rend(); ++window) {
            frames += window->frames;
            bytes += window->layer3_bytes;
            if (frames >= reach.frames && (bytes >= reach.layer3_bytes || !layer3_)) {
                if (warm_ups.empty() || warm_ups.back().start != window->window.start)
                    warm_ups.push_back(window->window);
                break;
            }
        }
    }
    if (first.start != scan_start_.start)
        warm_ups.push_back(scan_start_);
    else
        warm_ups.assign(1, scan_start_);
    return warm_ups;
}

bool ChunkWalk::next(ScanChunk& chunk)
{
    if (ended_)
        return false;
    chunk.index = next_index_++;
    if (!have_window_) {
        // Nothing to read at the start: the chunk's decoder meets the end at once.
        chunk.first = scan_start_;
        chunk.end = end_of_input_offset;
        chunk.warm_ups.assign(1, scan_start_);
        ended_ = true;
        return true;
    }
    chunk.first = {reader_.window_start(), stream_.freerate};
    chunk.warm_ups = warm_ups_for(chunk.first);

    std::uint32_t frames = 0;
    for (;;) {
        WindowFrames window{{reader_.window_start(), stream_.freerate}, 0, 0};
        walk_window(window);
        frames += window.frames;
        recent_.push_back(window);
        recent_frames_ += window.frames;
        recent_layer3_bytes_ += window.layer3_bytes;
        // Keep only as much as the longest warm-up needs.
        const WarmUpReach& longest = warm_up_reaches.back();
        while (recent_.size() > 1 && recent_frames_ - recent_.front().frames >= longest.frames &&
               (recent_layer3_bytes_ - recent_.front().layer3_bytes >= longest.layer3_bytes || !layer3_)) {
            recent_frames_ -= recent_.front().frames;
            recent_layer3_bytes_ -= recent_.front().layer3_bytes;
            recent_.pop_front();
        }

        const std::int64_t next_start = reader_.next_window_start(stream_);
        if (!reader_.refill(stream_)) {
            chunk.end = end_of_input_offset;
            ended_ = true;
            return true;
        }
        if (frames >= static_cast<std::uint32_t>(chunk_frames_)) {
            chunk.end = next_start;
            return true;
        }
    }
}

namespace {

// The record of a frame just decoded and synthesised: its level measured, the observer shown
// its samples. lost_syncs: the syncs lost since the frame before.
ScannedFrame measured_frame(Decoder& decoder, std::int64_t position, std::uint32_t lost_syncs, LevelTrack& level,
                            const ChunkMeasure& measure, const SampleObserver* observer)
{
    ScannedFrame out{};
    out.result = next_frame_decoded;
    out.duration = decoder.frame.header.duration;
    out.position = position;
    out.lost_syncs = lost_syncs;
    const int channels = decoder.frame.header.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
    out.quiet = level.measure(decoder.synth.pcm, channels, measure.threshold, out);
    if (observer != nullptr)
        observer->see(observer->context, decoder.synth.pcm);
    return out;
}

}  // namespace

bool decode_scan_chunk_from(ByteSource& source, const ScanChunk& chunk, std::size_t warm_up, const ChunkMeasure& measure,
                            ChunkResult& result, const std::atomic<bool>* stop, const SampleObserver* observer)
{
    result = ChunkResult{};
    result.warm_up_used = warm_up;
    const ScanWindow& from = chunk.warm_ups.at(warm_up);
    const bool from_scan_start = warm_up + 1 == chunk.warm_ups.size();

    auto decoder = std::make_unique<Decoder>();
    mad_stream& stream = decoder->stream;
    mad_frame& frame = decoder->frame;
    stream.freerate = from.freerate;
    WindowReader reader(source, from.start);
    WarmUpCheck check(measure.stream_layer == 3);
    LevelTrack level(measure.start_level, result);

    bool recording = false;
    std::uint32_t lost_syncs = 0;
    const auto record_end = [&](std::int8_t code) {
        ScannedFrame end{};
        end.result = code;
        end.lost_syncs = lost_syncs;
        end.position = reader.position();
        end.settled = true;
        result.frames.push_back(end);
    };

    for (;;) {
        if (stream.buffer == nullptr || stream.error == MAD_ERROR_BUFLEN) {
            if (stop != nullptr && stop->load(std::memory_order_relaxed))
                return true;
            if (recording && stream.buffer != nullptr && chunk.end != end_of_input_offset &&
                reader.next_window_start(stream) >= chunk.end) {
                result.trailing_lost_syncs = lost_syncs;
                return true;
            }
            if (!reader.refill(stream)) {
                // The walk saw the chunk's first window, so a decoder that never reached it was
                // started where the walk never went.
                if (!recording)
                    return false;
                record_end(next_frame_end);
                return true;
            }
            if (!recording && reader.window_start() >= chunk.first.start) {
                if (reader.window_start() != chunk.first.start || (!from_scan_start && !check.exact()))
                    return false;
                recording = true;
                lost_syncs = 0;
            }
        }

        const int decoded = mad_frame_decode(&frame, &stream);
        if (decoded == 0) {
            mad_synth_frame(&decoder->synth, &frame);
            check.passed(frame.header, stream.next_frame - stream.this_frame, true);
            if (!recording)
                continue;
            result.frames.push_back(measured_frame(*decoder, reader.position(), lost_syncs, level, measure, observer));
            lost_syncs = 0;
            continue;
        }
        // As on the one-thread scan, libmad out of memory ends the scan (on a decoding thread the
        // exception is carried to the detection's).
        if (stream.error == MAD_ERROR_NOMEM)
            throw std::bad_alloc();
        if (stream.error >= first_frame_error)
            check.passed(frame.header, stream.next_frame - stream.this_frame, false);
        if (recording && stream.error == MAD_ERROR_LOSTSYNC)
            ++lost_syncs;
        if (!MAD_RECOVERABLE(stream.error) && stream.error != MAD_ERROR_BUFLEN) {
            // The one-thread scan ends at such an error; met during the warm-up it says nothing
            // of the one-thread decoder.
            if (!recording)
                return false;
            record_end(next_frame_stuck);
            return true;
        }
    }
}

void decode_scan_chunk(ByteSource& source, const ScanChunk& chunk, const ChunkMeasure& measure, ChunkResult& result,
                       const std::atomic<bool>* stop, const SampleObserver* observer)
{
    for (std::size_t warm_up = 0; warm_up < chunk.warm_ups.size(); ++warm_up) {
        if (decode_scan_chunk_from(source, chunk, warm_up, measure, result, stop, observer))
            return;
    }
    // From the scan's own start the decoder is the one-thread decoder, which a damaged stream can
    // still lead elsewhere than the walk went (or libmad ran out of memory on the way).
    throw ChunkUnreachable{};
}
