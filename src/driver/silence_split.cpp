#include "driver/silence_split.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <set>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/split_state.h"
#include "common/splitpoint.h"
#include "common/text.h"
#include "driver/mode_drivers.h"
#include "driver/plan_writer.h"
#include "driver/run_options.h"
#include "driver/same_file.h"
#include "driver/silence_log.h"
#include "driver/silence_progress.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/frames/frame_header.h"
#include "mp3/frames/header_search.h"
#include "mp3/input/mp3_input.h"
#include "mp3/input/silence_list.h"
#include "mp3/scan/silence_scan.h"
#include "mp3/scan/silence_scanner.h"
#include "splitpoints/detect_params.h"
#include "splitpoints/output_name.h"

namespace {

constexpr int max_asked_tracks = 999;

// True when the log was written before the input last changed: its silences are another
// recording's.
bool log_is_older_than(std::FILE* log, std::FILE* input_file)
{
    struct stat log_status {};
    struct stat input_status {};
    if (fstat(fileno(log), &log_status) != 0 || fstat(fileno(input_file), &input_status) != 0)
        return false;
    if (log_status.st_mtim.tv_sec != input_status.st_mtim.tv_sec)
        return log_status.st_mtim.tv_sec < input_status.st_mtim.tv_sec;
    return log_status.st_mtim.tv_nsec < input_status.st_mtim.tv_nsec;
}

// The log of an earlier scan, when it was made for this input word with this threshold and
// minimum, and not before the input last changed. Returns the open log standing on its first
// region line, or none.
std::FILE* open_matching_log(const char* input_word, const DetectParams& params, std::FILE* input_file)
{
    std::FILE* log = std::fopen(silence_log_name, "r");
    if (log == nullptr)
        return nullptr;
    if (!silence_log_matches(log, input_word, params.th, params.min) || log_is_older_than(log, input_file)) {
        std::fclose(log);
        return nullptr;
    }
    return log;
}

// How long the input plays at most, as far as its analysis tells: the Xing frame's count, else
// its bytes at the first frame's bitrate; 0 when neither is known. A second is added for the
// whole seconds the count is kept in.
double known_length_seconds(const Mp3Input& input)
{
    if (input.total_seconds > 0)
        return input.total_seconds + 1.0;
    if (input.info.length > 0 && input.info.byte_rate > 0)
        return static_cast<double>(input.info.length - input.info.first_frame_offset) / input.info.byte_rate + 1.0;
    return 0.0;
}

// A silence the log places past the input's end was found in another recording.
bool regions_pass_the_end(const SilenceRegion* head, const Mp3Input& input)
{
    const double length = known_length_seconds(input);
    if (length <= 0.0)
        return false;
    for (; head != nullptr; head = head->next)
        if (static_cast<double>(head->end) > length)
            return true;
    return false;
}

void print_summary(const DetectParams& params)
{
    std::fprintf(stderr, "Silence split type: %s mode (Th: %.1f dB, Off: %.2f, Min: %.2f, Remove: %s",
                 params.nt > 0 ? "User" : "Auto", static_cast<double>(params.th), static_cast<double>(params.off),
                 static_cast<double>(params.min), params.rm ? "YES" : "NO");
    if (params.shortest > 0)
        std::fprintf(stderr, ", Shortest: %.2f", static_cast<double>(params.shortest) / 1000.0);
    std::fprintf(stderr, ")\n");
}

// The frames from the one the scan starts with, counted by their headers through a positioned
// source of its own over the input's file (read again at its offsets, nothing decoded, the file's
// position untouched); none on a file that cannot be positioned. A frame no header behind it
// confirms (the last) is not counted, so the count is never more than the input holds.
std::int64_t confirmed_frames(const Mp3Input& input)
{
    const std::unique_ptr<ByteSource> source = positioned_source(input.file);
    if (!source)
        return 0;
    HeaderSearch search;
    std::int64_t frames = 0;
    std::int64_t offset = input.info.first_header.offset;
    while ((offset = find_frame(*source, input.info, search, offset)) >= 0) {
        // The frame's own word, where find_frame left the confirming one.
        if (find_header(*source, search, offset) != offset)
            break;
        const FrameHeader header = make_frame_header(search.word, input.info, offset);
        if (header.frame_size <= 0)
            break;
        ++frames;
        offset += header.frame_size;
    }
    return frames;
}

// How long the input plays on the scan's timeline: its confirmed frames. Without a countable
// frame: the analysis's whole seconds, else its estimate from the bitrate; 0 when nothing tells.
double measured_length_seconds(const Mp3Input& input)
{
    const std::int64_t frames = confirmed_frames(input);
    if (frames > 0 && input.info.sample_rate > 0)
        return static_cast<double>(frames) * samples_per_frame(input.info) / input.info.sample_rate;
    if (input.total_seconds > 0)
        return input.total_seconds;
    const double known = known_length_seconds(input);
    return known > 1.0 ? known - 1.0 : 0.0;
}

void save_log(const char* input_word, const DetectParams& params, const Mp3Input& input, const SilenceRegion* silences)
{
    // The log is written in the working directory, where the input itself may be named
    // segmora.log: it must never be written over.
    if (names_open_file(silence_log_name, input.file) ||
        silence_log_write(silence_log_name, input_word, params.th, params.min, silences) != 0)
        std::fprintf(stderr, "Warning: can't write segmora.log file to save informations!\n");
}

// The level the scan measured on average, for the message that no silence was found. A scan too
// short for a progress line has no average; its running level stands for it.
float average_level(const Mp3Input& input)
{
    if (input.level.count > 0)
        return static_cast<float>(input.level.sum / input.level.count);
    return amplitude_to_db(static_cast<double>(input.level.running) / full_scale);
}

// Counted so far that the pieces' numbers and the cut times they need stay inside an int.
constexpr int most_regions_used = INT_MAX / 2 - 1;

int count_regions(const SilenceRegion* head)
{
    int count = 0;
    for (; head != nullptr && count < most_regions_used; head = head->next)
        ++count;
    return count;
}

}  // namespace

void sort_floats(float* values, int n)
{
    // A stable sort gives what moving each value left past every greater one gives, in
    // n log n steps rather than n squared: a silence log may hold any number of regions.
    if (n > 1)
        std::stable_sort(values, values + n);
}

int silence_track_count(int regions, int nt)
{
    const int count = regions + 1;
    if (nt >= 1 && nt <= max_asked_tracks && nt < count)
        return nt;
    return count;
}

std::vector<float> select_splitpoints(const SilenceRegion* head, const DetectParams& params, int& track_count)
{
    // Sized for what the selection needs, however many regions the log held.
    std::vector<float> points(params.rm ? 2 * static_cast<std::size_t>(track_count) : static_cast<std::size_t>(track_count) + 1,
                              0.0f);
    points[0] = 0.0f;
    const SilenceRegion* region = head;
    for (int j = 1; j < track_count; ++j) {
        if (region == nullptr) {
            track_count = j;
            break;
        }
        if (params.rm) {
            points[2 * static_cast<std::size_t>(j) - 1] = region->begin;
            points[2 * static_cast<std::size_t>(j)] = region->end;
        } else {
            points[static_cast<std::size_t>(j)] = silence_point(*region, params.off);
        }
        region = region->next;
    }
    const int n = params.rm ? 2 * track_count - 1 : track_count;
    points.resize(static_cast<std::size_t>(n) + 1);
    sort_floats(points.data(), n);
    points[static_cast<std::size_t>(n)] = end_of_input;
    return points;
}

std::vector<float> select_splitpoints_of_length(const SilenceRegion* head, const DetectParams& params,
                                                double input_seconds, int& track_count)
{
    // A cut as placed: the piece before it ends at left, the one after starts at right (the same
    // place, or the silence's two ends when it is left out).
    struct PlacedCut {
        float left;
        float right;
    };
    const auto by_place = [](const PlacedCut& a, const PlacedCut& b) { return a.left < b.left; };
    std::set<PlacedCut, decltype(by_place)> cuts(by_place);
    const double shortest = static_cast<double>(params.shortest) / 1000.0;
    const double end = input_seconds > 0.0 ? input_seconds : std::numeric_limits<double>::infinity();
    // Longest silences first; a cut is taken when both pieces it makes are long enough. Cuts
    // are only ever added, so pieces only shrink: a silence skipped once would still leave a piece
    // too short at the end.
    for (const SilenceRegion* region = head; region != nullptr && static_cast<int>(cuts.size()) + 1 < track_count;
         region = region->next) {
        const float point = silence_point(*region, params.off);
        const PlacedCut cut = params.rm ? PlacedCut{region->begin, region->end} : PlacedCut{point, point};
        const auto next = cuts.lower_bound(cut);
        const double before = next == cuts.begin() ? 0.0 : static_cast<double>(std::prev(next)->right);
        const double after = next == cuts.end() ? end : static_cast<double>(next->left);
        if (static_cast<double>(cut.left) - before >= shortest && after - static_cast<double>(cut.right) >= shortest)
            cuts.insert(next, cut);
    }
    track_count = static_cast<int>(cuts.size()) + 1;
    std::vector<float> points{0.0f};
    for (const PlacedCut& cut : cuts) {
        points.push_back(cut.left);
        if (params.rm)
            points.push_back(cut.right);
    }
    points.push_back(end_of_input);
    return points;
}

// The silences the split works from, read from the log or taken from the scan, held until the
// input is cut.
struct HeldSilences {
    SilenceRegion* head = nullptr;
    HeldSilences() = default;
    HeldSilences(const HeldSilences&) = delete;
    HeldSilences& operator=(const HeldSilences&) = delete;
    ~HeldSilences() { silence_list_free(head); }
};

void run_silence_split(RunContext& run, SplitState& state, const char* input_word)
{
    const DetectParams& params = run.params;
    Mp3Input& input = *state.input;
    HeldSilences silences;

    std::FILE* log = open_matching_log(input_word, params, input.file);
    if (!run.options.quiet)
        print_summary(params);
    if (log != nullptr) {
        (void)silence_log_read(silences.head, log);
        std::fclose(log);
        // A log whose silences do not fit the input is scanned anew and written over.
        if (regions_pass_the_end(silences.head, input)) {
            silence_list_free(silences.head);
            log = nullptr;
        }
    }
    if (log != nullptr) {
        std::fprintf(stderr, "segmora.log file found! Reading silence points from file to save time ;)\n");
    } else {
        std::fprintf(stderr, "\t\t\t\tDetecting silence positions, please wait...\r");
        SilenceProgressLine line;
        const int found =
            scan_silences(input, input.info.first_header.offset, 0, params.th, params.min, true, &line);
        silences.head = take_silences(input);
        if (found > 0)
            save_log(input_word, params, input, silences.head);
    }

    const int regions = count_regions(silences.head);
    if (regions == 0) {
        std::fprintf(stderr, "Error: sorry, no silence points found in this file! Average Level: %.1f dB\n",
                     static_cast<double>(average_level(input)));
        run.exit_status = exit_status::no_silence;
        return;
    }

    std::fprintf(stderr, "Total silence points found: %d. ", regions);
    int track_count = silence_track_count(regions, params.nt);
    const std::vector<float> points =
        params.shortest > 0
            ? select_splitpoints_of_length(silences.head, params, measured_length_seconds(input), track_count)
            : select_splitpoints(silences.head, params, track_count);
    std::fprintf(stderr, "Selected %d tracks...\n", track_count);

    PiecePlan plan;
    plan.kind = PlanKind::silence;
    plan.piece_total = track_count;
    const int rate = input.info.sample_rate;
    for (int i = 0; i < track_count; ++i) {
        const auto index = static_cast<std::size_t>(i);
        PlannedPiece piece;
        piece.number = i + 1;
        piece.begin = points[index];
        piece.end = points[index + 1];
        if (params.rm) {
            piece.begin = points[2 * index];
            piece.end = points[2 * index + 1];
            // Each piece starts at its own begin, past the silence left out before it.
            piece.starts_afresh = true;
        }
        piece.begin_sample = static_cast<std::int64_t>(static_cast<double>(piece.begin) * rate);
        piece.end_sample = piece.end == end_of_input ? end_of_input_sample
                                                     : static_cast<std::int64_t>(static_cast<double>(piece.end) * rate);
        char label[32];
        std::snprintf(label, sizeof label, "Track %02d", i + 1);
        piece.name.default_name = label;
        plan.pieces.push_back(std::move(piece));
    }
    const PlanInput where{input_word, false, false};
    write_plan(run, state, input, plan, where);
}
