#include "driver/track_loop.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/settings.h"
#include "common/split_state.h"
#include "driver/cd_source.h"
#include "driver/cd_texts.h"
#include "driver/chapter_source.h"
#include "driver/piece_names.h"
#include "driver/plan_writer.h"
#include "driver/run_options.h"
#include "mp3/input/mp3_input.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"

namespace {

// The part of the input word after its last '/', as the default names and the tag title use it.
const char* base_of(const char* input_word)
{
    const char* slash = std::strrchr(input_word, '/');
    return slash != nullptr ? slash + 1 : input_word;
}

// The fixed length of -t in seconds. A text that is no time, and a length of 0 (whose window
// would never advance, so the loop would write empty pieces forever), end the run.
float fixed_time_length(const char* text, SplitState& state)
{
    float length = parse_time(text);
    if (!(length > 0.0f)) {
        std::fprintf(stderr, "Error: bad time expression '%s'. Must be min.sec, read man page for details.\n", text);
        // A zero length is a time, only not a usable one.
        if (length < 0.0f)
            print_time_forms(text);
        split_state_error_exit("", &state, exit_status::bad_fixed_time);
    }
    return length;
}

// The sample of a typed splitpoint, from its own digits; the end marker is the end. Whole
// milliseconds give the same floor as the hundredths they hold: h * rate / 100 == 10h * rate / 1000.
std::int64_t typed_sample(const char* word, float seconds, int rate)
{
    if (seconds == end_of_input)
        return end_of_input_sample;
    const std::int64_t milliseconds = typed_time_milliseconds(word);
    if (milliseconds < 0)
        return end_of_input_sample;
    return milliseconds * rate / 1000;
}

// The label of a typed splitpoint; the end marker is labelled as it is typed.
std::string typed_label(const RunContext& run, const SplitState& state, int index)
{
    if (state.splitpoints[index] == end_of_input)
        return "EOF";
    return time_label_from_text(run.words[run.file_count + index], run.minutes_width);
}

// The texts of a standard or fixed-time piece: the input's name as title, the times as artist.
void name_by_times(PlannedPiece& piece, const PlanInput& where, const std::string& begin_label,
                   const std::string& end_label)
{
    piece.name.default_name = default_output_name(where.word, begin_label, end_label, where.standard_input, where.ogg);
    piece.tag.title = base_of(where.word);
    piece.tag.performer = "From " + begin_label + " To " + end_label;
    piece.tag.album = album_text;
}

PiecePlan fixed_time_plan(const RunContext& run, SplitState& state, const Mp3Input& input, const PlanInput& where)
{
    PiecePlan plan;
    plan.kind = PlanKind::fixed_time;
    plan.step = fixed_time_length(run.options.fixed_time, state);
    plan.step_milliseconds = typed_time_milliseconds(run.options.fixed_time);
    plan.piece_total = 0;
    // The plan holds the first window; the writer adds the next while the input goes on, each
    // checked before it is written.
    PlannedPiece piece;
    name_by_times(piece, where, "", "");
    fixed_time_window(plan, 1, input.info.sample_rate, where, piece);
    plan.pieces.push_back(std::move(piece));
    return plan;
}

PiecePlan standard_plan(const RunContext& run, const SplitState& state, const Mp3Input& input, const PlanInput& where)
{
    PiecePlan plan;
    plan.kind = PlanKind::standard;
    plan.piece_total = run.track_count;
    const int rate = input.info.sample_rate;
    for (int k = 1; k <= run.track_count; ++k) {
        PlannedPiece piece;
        piece.number = k;
        piece.begin = state.splitpoints[k - 1];
        piece.end = state.splitpoints[k];
        piece.begin_sample = typed_sample(run.words[run.file_count + k - 1], piece.begin, rate);
        piece.end_sample = typed_sample(run.words[run.file_count + k], piece.end, rate);
        name_by_times(piece, where, typed_label(run, state, k - 1), typed_label(run, state, k));
        plan.pieces.push_back(std::move(piece));
    }
    return plan;
}

PiecePlan cd_plan(const RunContext& run, const Mp3Input& input)
{
    PiecePlan plan;
    plan.kind = PlanKind::cd;
    plan.names_known = true;
    plan.piece_total = run.track_count;
    plan.chapters = is_chapters_source(run.options.cd_source);
    const std::int64_t rate = input.info.sample_rate;
    constexpr std::int64_t cd_frames_per_second = 75;
    for (int k = 1; k <= run.track_count; ++k) {
        const CdTrackTexts texts = cd_track_texts(run, k);
        PlannedPiece piece;
        piece.number = k;
        piece.begin = texts.begin;
        piece.end = texts.end;
        if (plan.chapters) {
            piece.begin_sample = texts.begin_milliseconds * rate / 1000;
            piece.end_sample = texts.end_milliseconds < 0 ? end_of_input_sample : texts.end_milliseconds * rate / 1000;
        } else {
            piece.begin_sample = texts.begin_cd_frames * rate / cd_frames_per_second;
            piece.end_sample = texts.end_cd_frames < 0 ? end_of_input_sample
                                                       : texts.end_cd_frames * rate / cd_frames_per_second;
        }
        piece.name.artist = texts.artist;
        piece.name.album = texts.album_for_names;
        piece.name.performer = texts.track_performer;
        piece.name.title = texts.title;
        char number[16];
        std::snprintf(number, sizeof number, "%02d", k);
        piece.name.default_name = texts.artist + " - " + number + " - " + texts.title;
        piece.tag.title = texts.title;
        piece.tag.performer = texts.track_performer.empty() ? texts.artist : texts.track_performer;
        piece.tag.album = texts.album;
        piece.tag.year = run.cd.year.substr(0, 4);
        piece.tag.genre = run.cd.genre;
        piece.tag.full_title = texts.full_title;
        piece.tag.full_performer = texts.full_performer;
        piece.tag.full_album = texts.full_album;
        if (plan.chapters) {
            // A tag takes the chapter's texts whole; only names are cleaned.
            piece.tag.title = texts.full_title;
            piece.tag.performer = texts.full_performer;
            piece.tag.album = texts.full_album;
            piece.tag.chapter_id = texts.chapter_id;
        }
        plan.pieces.push_back(std::move(piece));
    }
    return plan;
}

}  // namespace

void run_track_loop(RunContext& run, SplitState& state, const char* input_word, bool standard_input, bool ogg)
{
    const RunOptions& options = run.options;
    Mp3Input& input = *state.input;
    const PlanInput where{input_word, standard_input, ogg};

    PiecePlan plan;
    if (options.cd_source != nullptr) {
        if (is_chapters_source(options.cd_source))
            read_input_chapters(run, state, input_word);
        if (!options.quiet)
            print_cd_summary(run, input_word);
        plan = cd_plan(run, input);
    } else if (options.fixed_time != nullptr) {
        plan = fixed_time_plan(run, state, input, where);
    } else {
        plan = standard_plan(run, state, input, where);
    }
    plan.tagged = !options.no_tags;

    if (options.auto_adjust != 0 && !options.quiet) {
        std::fprintf(stderr, "Working with SILENCE AUTO-ADJUST (Threshold: %.1f dB Gap: %d sec Offset: %.2f)\n",
                     static_cast<double>(run.params.th), static_cast<int>(options.auto_adjust),
                     static_cast<double>(run.params.off));
        if (plan.kind == PlanKind::cd)
            std::fputc('\n', stderr);
    }

    write_plan(run, state, input, plan, where);
}
