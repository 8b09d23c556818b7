/*
 * Turns decoded frames into a list of silences. Each frame comes from decode_frame_samples and
 * goes to detect_silence, where enter_frame advances the clock, frame_is_silent compares the
 * samples with the threshold and settle_frame updates the current quiet run.
 * start_silence_detection must come first, since it also resets the clock and the running level
 * kept in the input. The caller loops until detect_silence returns false, then takes the total
 * from finish_silence_detection.
 */
#include "mp3/scan/silence_scanner.h"

#include <sys/types.h>

#include <cmath>

#include "mp3/input/mp3_decoder.h"
#include "mp3/input/mp3_input.h"
#include "mp3/input/silence_list.h"

namespace {

// A silence counts once it holds more quiet frames than this.
constexpr std::int32_t shortest_counted_run = 10;
// Loud frames a counted silence survives, and the most quiet frames can raise it to.
constexpr std::int32_t hold_start = 25;
// The test comes before the step of 2, so a hold of 24 rises to 26 while 25 stays.
constexpr std::int32_t hold_raise_limit = 24;
// The progress line comes when the counter passes this, that is once in 202 decoded frames.
constexpr int progress_counter_limit = 200;

// The percentage of the input read. Below 100 bytes the hundredth of the length is 0 and cannot
// divide; the share is then taken the other way round.
int percent_read(std::int64_t position, std::int64_t length)
{
    const std::int64_t hundredth = length / 100;
    if (hundredth > 0)
        return static_cast<int>(position / hundredth);
    // Needs a length above 0, which settle_frame checks before it calls show_progress.
    return static_cast<int>(position * 100 / length);
}

// Ends the run whether or not it is recorded. With begin 1200 and end 1350 it lasts 1.5 seconds: a
// min_length of 1 records it, 2 drops it.
void close_silence(SilenceDetection& detection, Mp3Input& input)
{
    const float begin = static_cast<float>(detection.begin) / 100.0f;
    const float end = static_cast<float>(detection.end) / 100.0f;
    if ((end - begin) - detection.min_length >= 0.0f) {
        (void)silence_list_insert(input.silences, begin, end, detection.count);
        ++detection.found;
    }
    detection.count = 0;
    detection.hold = hold_start;
}

void show_progress(SilenceDetection& detection, Mp3Input& input, std::int64_t position)
{
    if (detection.progress_counter++ <= progress_counter_limit)
        return;
    const float level_db = amplitude_to_db(static_cast<double>(input.level.running) / full_scale);
    input.level.sum += static_cast<double>(level_db);
    ++input.level.count;
    if (detection.shown != nullptr)
        detection.shown->advanced(percent_read(position, detection.length), detection.found, level_db);
    detection.progress_counter = 0;
}

}  // namespace

float amplitude_to_db(double x)
{
    if (x > 0.0)
        return static_cast<float>(20.0 * std::log10(x));
    return -96.0f;
}

double db_to_amplitude(float db)
{
    // Below -96 the amplitude is 0, which threshold_value turns into a threshold of 0: one sample
    // of any greater magnitude then makes a frame loud.
    if (db >= -96.0f)
        return std::pow(10.0, static_cast<double>(db) / 20.0);
    return 0.0;
}

std::int32_t threshold_value(float db)
{
    return static_cast<std::int32_t>(std::trunc(db_to_amplitude(db) * full_scale + 0.5));
}

// Retries until a frame decodes. At the end of the input or when stuck, only result and lost_syncs
// are set; the other fields keep what they held.
int decode_frame_samples(Mp3Input& input, FrameSamples& out)
{
    DecoderState& decoder = input.decoder;
    out.lost_syncs = 0;
    for (;;) {
        const int decoded = decode_frame(input);
        if (decoded == decode_ok)
            break;
        if (decoded == decode_exhausted)
            return out.result = next_frame_end;
        if (decoder.stream.error == MAD_ERROR_LOSTSYNC)
            ++out.lost_syncs;
        // MAD_ERROR_BUFLEN does not count as recoverable in libmad, but it only asks for more
        // input, so the loop goes on.
        if (!MAD_RECOVERABLE(decoder.stream.error) && decoder.stream.error != MAD_ERROR_BUFLEN)
            return out.result = next_frame_stuck;
    }
    mad_synth_frame(&decoder.synth, &decoder.frame);
    out.duration = decoder.frame.header.duration;
    out.channels = decoder.frame.header.mode == MAD_MODE_SINGLE_CHANNEL ? 1 : 2;
    out.length = decoder.synth.pcm.length;
    // These point into the decoder's own output, which the next synthesis overwrites.
    out.samples[0] = decoder.synth.pcm.samples[0];
    out.samples[1] = decoder.synth.pcm.samples[1];
    out.position = static_cast<std::int64_t>(ftello(input.file));
    return out.result = next_frame_decoded;
}

int frame_is_silent(Mp3Input& input, const FrameSamples& frame, std::int32_t threshold)
{
    // Held in a local, the level stays in a register through the loop.
    std::int32_t level = input.level.running;
    int silent = 1;
    // The level takes in samples only up to and including the first loud one; the rest of the
    // frame is skipped. LevelTrack::measure stops at the same sample, and the two must agree for
    // chunks to give the same levels.
    for (int channel = 0; channel < frame.channels && silent != 0; ++channel) {
        const mad_fixed_t* samples = frame.samples[channel];
        for (int i = 0; i < frame.length; ++i) {
            const std::int64_t magnitude = sample_magnitude(samples[i]);
            level = next_level(level, magnitude);
            if (magnitude > threshold) {
                silent = 0;
                break;
            }
        }
    }
    input.level.running = level;
    return silent;
}

void start_silence_detection(SilenceDetection& detection, Mp3Input& input, float threshold_db,
                             float min_length, std::uint32_t limit, bool progress, ScanProgress* shown)
{
    detection = SilenceDetection{};
    detection.threshold = threshold_value(threshold_db);
    detection.limit = limit;
    detection.min_length = min_length;
    detection.progress = progress;
    detection.shown = shown;
    detection.length = input.info.length;
    detection.hold = hold_start;
    detection.lead_in = progress;
    input.walk.timer = mad_timer_zero;
    input.level.running = 0;
    input.level.sum = 0.0;
    input.level.count = 0;
    if (progress && shown != nullptr)
        shown->started();
}

int enter_frame(SilenceDetection& detection, Mp3Input& input, int result, std::uint32_t lost_syncs,
                mad_timer_t duration)
{
    if (lost_syncs != 0)
        count_sync_errors(input, lost_syncs);
    // An error the decoder cannot get past would come back on every further try.
    if (result != next_frame_decoded) {
        detection.stopped = true;
        return -1;
    }

    mad_timer_add(&input.walk.timer, duration);
    // Converting the summed timer keeps rounding from piling up: 100 frames of 26.12 ms give 261,
    // where adding 2 per frame would give 200.
    detection.now = static_cast<std::uint32_t>(mad_timer_count(input.walk.timer, MAD_UNITS_CENTISECONDS));
    if (detection.limit != 0 && detection.now >= detection.limit) {
        detection.limit_reached = true;
        detection.stopped = true;
        // The frame is then not measured but settled as loud, which lets settle_frame close a
        // counted silence at the limit.
        return 0;
    }
    return 1;
}

bool settle_frame(SilenceDetection& detection, Mp3Input& input, bool quiet, std::int64_t position)
{
    const std::uint32_t now = detection.now;
    if (quiet) {
        // The clock already includes this frame, so begin is the end of the first quiet frame.
        if (detection.count == 0)
            detection.begin = now;
        // During the lead-in quiet frames are not counted, so silence at the very start is never
        // reported.
        if (!detection.lead_in)
            ++detection.count;
        if (detection.hold <= hold_raise_limit)
            detection.hold += 2;
        detection.end = now;
    } else {
        // After long loud audio hold is 0. Eleven quiet frames then bring count to 11 and hold to
        // 22, so 22 loud frames pass and the 23rd closes the silence, whose end stays at the last
        // quiet frame.
        if (detection.count > shortest_counted_run) {
            // A counted silence survives loud frames until hold runs down; the limit ends it at once.
            if (detection.limit_reached || detection.hold <= 0)
                close_silence(detection, input);
        } else {
            detection.count = 0;
        }
        // Tested before hold is lowered: from 25, 25 loud frames in a row run it down and the 26th
        // ends the lead-in.
        if (detection.lead_in && detection.hold <= 0)
            detection.lead_in = false;
        if (detection.hold > 0)
            --detection.hold;
    }

    if (detection.progress && detection.length > 0)
        show_progress(detection, input, position);

    if (detection.found >= max_silence_regions)
        detection.stopped = true;
    return !detection.stopped;
}

bool detect_silence(SilenceDetection& detection, Mp3Input& input, const FrameSamples& frame)
{
    const int entered = enter_frame(detection, input, frame.result, frame.lost_syncs, frame.duration);
    if (entered < 0)
        return false;
    const bool quiet = entered == 1 && frame_is_silent(input, frame, detection.threshold) == 1;
    return settle_frame(detection, input, quiet, frame.position);
}

int finish_silence_detection(SilenceDetection& detection)
{
    if (detection.progress && detection.shown != nullptr)
        detection.shown->finished();
    return detection.found;
}
