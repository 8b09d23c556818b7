#include "mp3/scan/silence_scan.h"

#include <sys/types.h>

#include <cstdio>

#include "mp3/input/mp3_input.h"
#include "mp3/scan/parallel_scan.h"
#include "mp3/input/silence_list.h"
#include "mp3/scan/silence_scanner.h"

int scan_silences(Mp3Input& input, std::int64_t start_offset, std::uint32_t limit, float threshold_db,
                  float min_length, bool progress, ScanProgress* shown)
{
    if (start_offset < 0 || fseeko(input.file, static_cast<off_t>(start_offset), SEEK_SET) != 0)
        return -1;

    // A fresh decoder: the scan starts on a frame boundary with nothing of an earlier decode.
    // Finishing first releases what libmad allocated for the previous one.
    mad_synth_finish(&input.decoder.synth);
    mad_frame_finish(&input.decoder.frame);
    mad_stream_finish(&input.decoder.stream);
    mad_stream_init(&input.decoder.stream);
    mad_frame_init(&input.decoder.frame);
    mad_synth_init(&input.decoder.synth);

    SilenceDetection detection;
    start_silence_detection(detection, input, threshold_db, min_length, limit, progress, shown);
    const SilenceScanSettings settings = silence_scan_settings();
    std::int64_t position = start_offset;
    const std::uint32_t sync_errors_before = input.walk.sync_errors;
    int parallel = parallel_scan_not_started;
    if (scan_runs_in_parallel(input, limit, settings))
        parallel = detect_silence_in_parallel(detection, input, start_offset, settings, position);
    if (parallel == parallel_scan_abandoned) {
        // What the chunks found is dropped; the file was read by position and stands where it did.
        silence_list_free(input.silences);
        input.walk.sync_errors = sync_errors_before;
        start_silence_detection(detection, input, threshold_db, min_length, limit, progress, shown);
    }
    if (parallel == parallel_scan_done) {
        // The chunks were read by position: the file is left where this scan's reads would be.
        (void)fseeko(input.file, static_cast<off_t>(position), SEEK_SET);
        input.decoder.stream_pos += position - start_offset;
    } else {
        FrameSamples frame{};
        do {
            decode_frame_samples(input, frame);
        } while (detect_silence(detection, input, frame));
    }
    const int found = finish_silence_detection(detection);

    mad_frame_finish(&input.decoder.frame);
    mad_stream_finish(&input.decoder.stream);
    return found;
}
