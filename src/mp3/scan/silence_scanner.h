// Finding silences by decoding: the -s split and the automatic adjustment of cut points (-a) both
// ask where the audio is quiet.
//
// The work is split in two so that the decoding can run elsewhere (in chunks, later on several
// threads) while the detection runs over its results in order:
//   decoding   frames -> FrameSamples  (libmad decode and synthesis; nothing else)
//   detection  FrameSamples -> regions (the running level and its sum, the sync-error count, the
//              hysteresis that opens and closes silences, the progress reports)
// Only the regions are kept, never the samples: memory does not grow with the input. The scan
// prints nothing: how far it got goes to a ScanProgress that the caller supplies.
#pragma once

#include <mad.h>

#include <cstdint>

struct Mp3Input;

// The decoder's fixed-point scale: 2^28 is full scale.
inline constexpr double full_scale = 268435456.0;

// No scan reports more regions than this.
inline constexpr int max_silence_regions = 1000;

// 20 * log10(x) in single precision, or -96.0 when x is not above 0.
[[nodiscard]] float amplitude_to_db(double x);

// 10^(db / 20) when db >= -96, else 0.0.
[[nodiscard]] double db_to_amplitude(float db);

// The threshold in the decoder's scale: trunc(db_to_amplitude(db) * 2^28 + 0.5).
[[nodiscard]] std::int32_t threshold_value(float db);

// Where a scan with progress on reports how far it got, for the caller to show. Called on the
// thread that runs the detection (the calling thread, also when the decoding runs on several).
class ScanProgress {
public:
    ScanProgress() = default;
    virtual ~ScanProgress() = default;
    ScanProgress(const ScanProgress&) = delete;
    ScanProgress& operator=(const ScanProgress&) = delete;

    // The scan starts; once more when a scan spread over threads starts again on one.
    virtual void started() = 0;
    // Once in 202 decoded frames, when the input's length is known: the share of it read so far
    // in percent (from the file's position), the silences found so far and the running level in
    // dB. The level is also added to the input's level.sum.
    virtual void advanced(int percent, int found, float level_db) = 0;
    // The scan is over.
    virtual void finished() = 0;
};

// What the decoding hands the detection for one step.
struct FrameSamples {
    int result;                 // next_frame's codes (mp3_decoder.h): next_frame_decoded,
                                // next_frame_stuck (an error the decoder cannot get past) or
                                // next_frame_end (the end of the input)
    std::uint32_t lost_syncs;   // synchronisations lost before this result
    mad_timer_t duration;       // of the decoded frame
    int channels;               // channels the detection examines: 1 for a single-channel frame, else 2
    int length;                 // samples per channel
    const mad_fixed_t* samples[2];
    std::int64_t position;      // where the input file stands after the bytes read for this frame
};

// Decodes and synthesises the next frame of the input through the input's decoder, passing over
// recoverable errors (counted in lost_syncs when they are lost synchronisations, for the detection
// to add up). The samples stay valid until the next call. Returns out.result.
int decode_frame_samples(Mp3Input& input, FrameSamples& out);

// The detection's state for one scan.
struct SilenceDetection {
    std::int32_t threshold;      // in the decoder's scale
    std::uint32_t limit;         // centiseconds from the start, 0 = none
    float min_length;            // seconds
    bool progress;               // progress reports (and the level sum), and the lead-in that hides
                                 // a silence at the start
    ScanProgress* shown;         // where the progress goes; none: nowhere, the rest is the same
    std::int64_t length;         // of the input in bytes, for the percentage
    std::uint32_t begin;         // of the open silence, centiseconds
    std::uint32_t end;
    std::int32_t count;          // quiet frames in the open silence
    std::int32_t hold;           // hysteresis: loud frames a counted silence still stands
    bool lead_in;
    bool limit_reached;
    bool stopped;
    int found;
    int progress_counter;
    std::uint32_t now;           // centiseconds at the end of the frame being detected
};

// Starts a scan: the input's timer and level fields are reset; with progress, shown (when given)
// hears that the scan started.
void start_silence_detection(SilenceDetection& detection, Mp3Input& input, float threshold_db,
                             float min_length, std::uint32_t limit, bool progress, ScanProgress* shown = nullptr);

// Takes one result of the decoding: counts its lost synchronisations (asking the sync-error
// question past 1000), updates the level and the open silence, and inserts each silence that
// closes into input.silences. Returns false once the scan is over (end of input, limit reached,
// max_silence_regions found, or an error the decoder cannot get past).
bool detect_silence(SilenceDetection& detection, Mp3Input& input, const FrameSamples& frame);

// detect_silence in its two halves, for a decoding that measures the samples elsewhere (the
// parallel scan measures them on the thread that decoded them). Between the two the caller
// brings input.level.running to where frame_is_silent would have left it and knows whether the
// frame is quiet.
//
// enter_frame counts the lost synchronisations (asking the sync-error question past 1000) and the
// frame's duration. Returns 1 when the frame is to be measured, 0 when it counts as loud without
// being measured (the limit is reached), -1 when the scan is over (end of input or an error the
// decoder cannot get past).
[[nodiscard]] int enter_frame(SilenceDetection& detection, Mp3Input& input, int result, std::uint32_t lost_syncs,
                              mad_timer_t duration);
// settle_frame opens, holds or closes the silence, and reports the progress with the file
// standing at position. Returns false once the scan is over.
bool settle_frame(SilenceDetection& detection, Mp3Input& input, bool quiet, std::int64_t position);

// One step of the running level for a sample of the given magnitude: an exponential average
// truncated toward zero at every sample, so each step depends on the one before.
[[nodiscard]] inline std::int32_t next_level(std::int32_t level, std::int64_t magnitude)
{
    return static_cast<std::int32_t>(static_cast<double>(magnitude) * 0.001 + static_cast<double>(level) * 0.999);
}

// The magnitude of a sample, in 64 bits: the most negative sample has no 32-bit absolute value.
[[nodiscard]] inline std::int64_t sample_magnitude(mad_fixed_t sample)
{
    return sample < 0 ? -static_cast<std::int64_t>(sample) : sample;
}

// Ends a scan: with progress, shown (when given) hears that it is over. Returns the number of
// regions found.
int finish_silence_detection(SilenceDetection& detection);

// 1 when no sample of the first `channels` channels exceeds the threshold, 0 at the first that
// does. Every sample looked at moves input.level.running.
[[nodiscard]] int frame_is_silent(Mp3Input& input, const FrameSamples& frame, std::int32_t threshold);
