#include "driver/plan_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/settings.h"
#include "common/split_state.h"
#include "common/splitpoint.h"
#include "common/terminal_text.h"
#include "common/text.h"
#include "driver/cd_source.h"
#include "driver/output_checks.h"
#include "driver/run_options.h"
#include "mp3/cutting/exact_splitter.h"
#include "driver/same_file.h"
#include "mp3/frames/id3v1.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/split_result.h"
#include "mp3/cutting/splitter.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"
#include "tags/id3v2_tag.h"
#include "wrap/wrap_extract.h"
#include "wrap/wrap_index.h"

namespace {

bool is_track_kind(PlanKind kind)
{
    return kind == PlanKind::standard || kind == PlanKind::fixed_time || kind == PlanKind::cd;
}

bool writes_to_standard_output(const RunContext& run)
{
    return run.options.output_pattern != nullptr && std::strcmp(run.options.output_pattern, "-") == 0;
}

std::string track_label(int number)
{
    char label[32];
    std::snprintf(label, sizeof label, "Track %02d", number);
    return label;
}

// A name made from a description's texts never hides itself, never climbs out of its folder and
// never means standard output.
void make_visible(std::string& name, int number)
{
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dots = start;
    while (dots < name.size() && name[dots] == '.')
        ++dots;
    name.erase(start, dots - start);
    if (name.size() == start)
        name += track_label(number);
}

int same_file_status(PlanKind kind)
{
    switch (kind) {
    case PlanKind::silence:
        return exit_status::silence_same_file;
    case PlanKind::sync:
        return exit_status::sync_same_file;
    default:
        return exit_status::same_file;
    }
}

bool is_the_input(PlanKind kind, const std::string& path, const PlanInput& where, std::FILE* input_file)
{
    if (kind == PlanKind::silence)
        return path == where.word || names_open_file(path.c_str(), input_file);
    if (kind == PlanKind::sync)
        return path == where.word || output_is_input(path.c_str(), input_file);
    return (!where.standard_input && path == where.word) || output_is_input(path.c_str(), input_file);
}

[[noreturn]] void name_too_long(const RunContext& run, const std::string& name, SplitState& state)
{
    output_name_too_long(run.options.output_dir, name, state);
}

// The piece's name before the directory: the pattern or the default, with its extension.
std::string piece_name(const RunContext& run, const PiecePlan& plan, const PlannedPiece& piece, const PlanInput& where)
{
    if (writes_to_standard_output(run))
        return "-";
    std::string name;
    if (run.options.output_pattern != nullptr) {
        const NameTexts texts{piece.name.artist, piece.name.album, piece.name.performer, piece.name.title};
        name = expand_output_name(run.output_format, texts, piece.number, run.number_width, plan.names_known);
    } else {
        name = piece.name.default_name;
    }
    if (plan.names_known) {
        make_visible(name, piece.number);
        if (name == "-")
            name += where.ogg ? ".ogg" : ".mp3";
    }
    add_output_extension(name, where.ogg);
    return name;
}

// The ID3v1 tag and, with -2, the ID3v2 tag of one piece.
struct PieceTags {
    Id3v1Tag id3v1{};
    std::vector<unsigned char> id3v2;
};

PieceTags make_tags(const PiecePlan& plan, const PlannedPiece& piece, PieceTagWriter* id3v2_writer)
{
    PieceTags tags;
    // An ID3v1.1 track number is one byte: a track beyond 255 gets none rather than a wrong one.
    const int tag_track = plan.piece_total != 1 && piece.number <= 255 ? piece.number : 0;
    // ID3v1 is Latin-1; its fields are cut by bytes, which in Latin-1 are the characters.
    const std::string title = id3v1_text(piece.tag.title).substr(0, 30);
    const std::string performer = id3v1_text(piece.tag.performer).substr(0, 30);
    const std::string album = id3v1_text(piece.tag.album).substr(0, 30);
    const std::string year = id3v1_text(piece.tag.year).substr(0, 4);
    build_id3v1_tag(tags.id3v1, title.c_str(), performer.c_str(), album.c_str(), year.c_str(), home_page,
                    piece.tag.genre, static_cast<std::uint8_t>(tag_track));
    if (id3v2_writer != nullptr) {
        PieceTagFields fields;
        fields.title = piece.tag.full_title.empty() ? piece.tag.title : piece.tag.full_title;
        fields.artist = piece.tag.full_performer.empty() ? piece.tag.performer : piece.tag.full_performer;
        fields.album = piece.tag.full_album.empty() ? piece.tag.album : piece.tag.full_album;
        fields.year = piece.tag.year;
        fields.genre = piece.tag.genre;
        fields.comment = home_page;
        fields.track = piece.number;
        fields.track_total = plan.piece_total;
        fields.album_data_chosen = plan.kind == PlanKind::cd;
        tags.id3v2 = id3v2_writer->render(fields);
    }
    return tags;
}

// A piece's output that could not be created ends the run: the system's reason for its name, on
// a line of its own behind the progress line, status 1.
[[noreturn]] void output_cannot_be_created(const std::string& path)
{
    const int error = errno;
    std::fputc('\n', stderr);
    errno = error;
    system_error_exit(path.c_str());
}

// Takes what the engine gave back for a piece: its warnings go out as soon as it is done, ahead
// of its result, and the reason an output could not be created goes to the message that says so.
int piece_result(const PieceResult& result)
{
    for (const std::string& warning : result.warnings)
        std::fputs(warning.c_str(), stderr);
    if (result.code == split_cannot_open)
        errno = result.system_error;
    return result.code;
}

// What one result means for the run, by the plan's kind.
enum class Outcome { written, written_last, empty, failed };

// Prints the end of a piece's progress line and says what the result means. Results that end
// the run end it here.
Outcome report_track_result(int result, const PiecePlan& plan, const PlannedPiece& piece, const std::string& path,
                            SplitState& state)
{
    const bool cd = plan.kind == PlanKind::cd;
    switch (result) {
    case split_ok:
        std::fprintf(stderr, "OK\n");
        return Outcome::written;
    case split_seek_back:
        std::fprintf(stderr, "OK\nWarning: an error occurred while seeking input file. Trying to continue...\n");
        return Outcome::written;
    case split_end_of_input:
        std::fprintf(stderr, "OK (EOF)\n");
        if (cd && piece.number != plan.piece_total)
            split_state_error_exit("file is damaged or this is not the right cddb!", &state,
                                   exit_status::cd_cannot_start);
        return Outcome::written_last;
    case split_maybe_vbr:
        std::fprintf(stderr, "OK (WARNING)\nWarning: mp3 might be VBR. You should use -f option.\n");
        return Outcome::written_last;
    case split_became_vbr:
        std::fprintf(stderr, "OK\n");
        return Outcome::written;
    case split_became_vbr_at_end:
        std::fprintf(stderr, "OK (EOF)\n");
        if (cd && piece.number != plan.piece_total)
            split_state_error_exit("file is damaged or this is not the right cddb!", &state,
                                   exit_status::cd_cannot_start);
        return Outcome::written_last;
    case split_empty:
        std::fprintf(stderr, "EMPTY (holds no frame)\n");
        return Outcome::empty;
    case split_cannot_start:
        std::fprintf(stderr, "FAILED!\n");
        if (cd)
            split_state_error_exit("file is damaged or this is not the right cddb!", &state,
                                   exit_status::cd_cannot_start);
        split_state_error_exit("begin is out of file or not enough seconds!", &state, exit_status::cannot_start);
    case split_cannot_open:
        output_cannot_be_created(path);
    case split_write_failed:
        std::fprintf(stderr, "FAILED!\nWarning: can't write to outputfile! Trying to continue...\n");
        return Outcome::failed;
    case split_buffer_error:
        std::fprintf(stderr, "FAILED!\nWarning: an error occurred while reading file. Please report this to author.\n");
        return Outcome::failed;
    default:
        return Outcome::written;
    }
}

Outcome report_silence_result(int result, const std::string& path)
{
    switch (result) {
    case split_end_of_input:
        std::fprintf(stderr, "OK (EOF)");
        return Outcome::written;
    case split_ok:
    case split_maybe_vbr:
    case split_seek_back:
        std::fprintf(stderr, "OK");
        return Outcome::written;
    case split_empty:
        std::fprintf(stderr, "EMPTY (holds no frame)");
        return Outcome::empty;
    case split_cannot_open:
        output_cannot_be_created(path);
    default:
        std::fprintf(stderr, "FAILED\nError: an error occurred!");
        return Outcome::failed;
    }
}

Outcome report_sync_result(int result, const std::string& path, SplitState& state)
{
    if (result == split_cannot_open)
        output_cannot_be_created(path);
    if (result != split_ok && result != split_end_of_input) {
        std::fprintf(stderr, "FAILED\n");
        split_state_error_exit("", &state, exit_status::sync_piece_failed);
    }
    std::fprintf(stderr, "OK");
    return Outcome::written;
}

// The track modes' closing lines: the frame count in frame mode and, for a CD, whether every
// track was written.
void print_track_closing(const RunContext& run, const PiecePlan& plan, const Mp3Input& input, int failed)
{
    if (run.options.quiet)
        return;
    const bool cd = plan.kind == PlanKind::cd;
    if (cd) {
        if (failed == 0)
            std::fprintf(stderr, "\nAll files successfully splitted! ");
        else
            std::fprintf(stderr, "\n%d of %d files could not be splitted! ", failed,
                         static_cast<int>(plan.pieces.size()));
    }
    if (input.frame_mode) {
        const WalkCounts counts = walk_counts(input);
        std::fprintf(stderr, "Processed %lu frames - Sync errors: %lu", static_cast<unsigned long>(counts.frames),
                     static_cast<unsigned long>(counts.sync_errors));
    }
    if (cd) {
        // Without auto-adjust the CD note box takes the place of this newline.
        if (run.options.auto_adjust != 0)
            std::fputc('\n', stderr);
        else
            print_cd_note_box();
    } else if (input.frame_mode) {
        std::fputc('\n', stderr);
    }
}

// The fixed-time mode's next window, named like the rest.
PlannedPiece next_window(const PiecePlan& plan, const PlannedPiece& last, const PlanInput& where)
{
    PlannedPiece next = last;
    next.number = last.number + 1;
    next.begin = last.end;
    next.end = last.end + plan.step;
    next.begin_sample = last.end_sample;
    next.end_sample = last.end_sample + (last.end_sample - last.begin_sample);
    const std::string begin_label = time_label_from_seconds(next.begin);
    const std::string end_label = time_label_from_seconds(next.end);
    next.name.default_name = default_output_name(where.word, begin_label, end_label, where.standard_input, where.ogg);
    next.tag.performer = "From " + begin_label + " To " + end_label;
    return next;
}

// A path no other piece of the plan, and no piece of an earlier input of the run, was given.
// Standard output takes any number of pieces.
void check_path_is_free(const RunContext& run, const PiecePlan& plan, const PlannedPiece& piece,
                        const std::string& path, const std::vector<std::string>& paths, SplitState* state)
{
    if (path == "-")
        return;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] == path) {
            std::fprintf(stderr, "Error: pieces %d and %d would both be written to %s\n", plan.pieces[i].number,
                         piece.number, terminal_text(path).c_str());
            split_state_error_exit("", state, exit_status::failure);
        }
    }
    for (const WrittenName& earlier : run.written_names) {
        if (earlier.path == path) {
            std::fprintf(stderr, "Error: piece %d would be written over a piece of %s: %s\n", piece.number,
                         terminal_text(earlier.input).c_str(), terminal_text(path).c_str());
            split_state_error_exit("", state, exit_status::failure);
        }
    }
}

void check_one(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan, const PlanInput& where,
               const PlannedPiece& piece, std::vector<std::string>& paths)
{
    std::string path;
    if (!plan_piece_path(run, plan, piece, where, path))
        name_too_long(run, piece_name(run, plan, piece, where), state);
    if (is_the_input(plan.kind, path, where, input.file))
        split_state_error_exit("input and output are the same file.", &state, same_file_status(plan.kind));
    check_path_is_free(run, plan, piece, path, paths, &state);
    paths.push_back(path);
}

// A piece of the standard, fixed-time and CD modes as the engine takes it, its tags left out:
// the run's way of reading, auto-adjust and exact cuts.
PieceRequest track_request(const RunContext& run, const PlannedPiece& piece, const char* output_name, bool exact)
{
    return {.output_name = output_name,
            .begin = piece.begin,
            .end = piece.end,
            .gap = run.options.auto_adjust,
            .threshold = run.params.th,
            .silence_offset = run.params.off,
            .exact = exact,
            .begin_sample = piece.begin_sample,
            .end_sample = piece.end_sample};
}

// The fixed-time mode: the windows the input may still have, added as the plan runs out.
bool input_may_go_on(int result)
{
    return result != split_end_of_input && result != split_maybe_vbr && result != split_became_vbr_at_end;
}

// Read forward, an input that turns out VBR cannot be cut again: the pieces written so far were
// cut by the first frame's bitrate and stay as they are, so the run must not end as if all went
// well. names: the pieces of this input written so far, this one included.
void warn_became_vbr(RunContext& run, const std::vector<std::string>& names)
{
    std::string list;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0)
            list += k + 1 == names.size() ? " and " : ", ";
        list += names[k];
    }
    std::fprintf(stderr, "Warning: the input is VBR: %s %s cut by the first frame's bitrate; the rest is cut in frame "
                         "mode.\n",
                 list.c_str(), names.size() == 1 ? "was" : "were");
    run.exit_status = exit_status::failure;
}

// A file whose bitrate changes at a cut was cut at the wrong places: it is cut again in frame
// mode from its start, the pieces written so far replaced. Read forward, an input cannot be read
// again. Returns true when the plan must start again.
bool cut_again_in_frame_mode(const RunContext& run, Mp3Input& input, int result)
{
    if (result != split_maybe_vbr || !run.input_seekable || input.frame_mode)
        return false;
    restart_in_frame_mode(input);
    return true;
}

}  // namespace

bool plan_piece_path(const RunContext& run, const PiecePlan& plan, const PlannedPiece& piece, const PlanInput& where,
                     std::string& path)
{
    const std::string name = piece_name(run, plan, piece, where);
    std::array<char, output_name_size> joined{};
    if (!join_output_path(joined, name == "-" ? nullptr : run.options.output_dir, name))
        return false;
    path = joined.data();
    return true;
}

std::vector<std::string> check_plan(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan,
                                    const PlanInput& where)
{
    std::vector<std::string> paths;
    paths.reserve(plan.pieces.size());
    for (const PlannedPiece& piece : plan.pieces)
        check_one(run, state, input, plan, where, piece, paths);
    return paths;
}

namespace {

// Why -x cannot cut this input exactly; none when it can.
const char* exact_refusal(const RunContext& run, const Mp3Input& input, const PiecePlan& plan)
{
    if (input.info.layer != 3)
        return "it is not Layer III";
    if (run.options.auto_adjust != 0 && !run.input_seekable)
        return "auto-adjust cuts at frames";
    if ((!is_track_kind(plan.kind) && plan.kind != PlanKind::silence) || (run.input_seekable && !exact_cuts_apply(input)))
        return "this mode cuts at frames";
    return nullptr;
}

// Whether -x cuts this input exactly. Where it cannot, the input is cut as without it, and one
// warning says so: the pieces are whole, only not sample-exact. The sync-error split copies
// whole streams, which -x leaves alone.
bool exact_cuts_here(const RunContext& run, const Mp3Input& input, const PiecePlan& plan, const PlanInput& where)
{
    if (!run.options.exact || plan.kind == PlanKind::sync)
        return false;
    const char* reason = exact_refusal(run, input, plan);
    if (reason == nullptr)
        return true;
    std::fprintf(stderr, "Warning: -x did not apply to %s (%s): it is cut at frames, nothing lost.\n",
                 terminal_text(where.word).c_str(), reason);
    return false;
}

}  // namespace

void write_plan(RunContext& run, SplitState& state, Mp3Input& input, PiecePlan& plan, const PlanInput& where)
{
    std::vector<std::string> paths = check_plan(run, state, input, plan, where);
    const RunOptions& options = run.options;

    // -2: a tag in front of each piece too, carrying what the input's own says of the recording.
    std::unique_ptr<PieceTagWriter> id3v2_writer;
    if (plan.tagged && options.id3v2_tags)
        id3v2_writer = std::make_unique<PieceTagWriter>(input.id3v2_tag);

    const bool exact = exact_cuts_here(run, input, plan, where);

    int failed = 0;
    // Where auto-adjust moved the last exact cut, for the piece that starts there.
    MovedEnd moved_end;
    // What a warning that the input turned out VBR names.
    std::vector<std::string> written_here;
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        // Copies: the fixed-time mode adds to the plan and its paths below.
        const PlannedPiece piece = plan.pieces[i];
        const std::string path = paths[i];
        const std::string shown = terminal_text(path);
        const int count = plan.piece_total;
        Outcome outcome = Outcome::written;

        if (plan.kind == PlanKind::sync) {
            std::fprintf(stderr, "\n %3ld %% -> Splitting %s... ", static_cast<long>(piece.number) * 100 / count,
                         shown.c_str());
            std::fflush(stderr);
            const int result = piece_result(split_piece(input, {.output_name = path.c_str(),
                                                   .byte_range = true,
                                                   .begin_offset = piece.begin_offset,
                                                   .end_offset = piece.end_offset}));
            outcome = report_sync_result(result, path, state);
        } else if (plan.kind == PlanKind::silence) {
            std::fprintf(stderr, "\n %3d %% -> Splitting %s... ",
                         static_cast<int>(static_cast<long long>(piece.number) * 100 / count), shown.c_str());
            std::fflush(stderr);
            // The scan's times count the raw decode, from the input's first decoded sample.
            const int result = piece_result(split_piece(input, {.output_name = path.c_str(),
                                                   .begin = piece.begin,
                                                   .end = piece.end,
                                                   .starts_afresh = piece.starts_afresh,
                                                   .exact = exact,
                                                   .begin_sample = piece.begin_sample,
                                                   .end_sample = piece.end_sample,
                                                   .raw_samples = true}));
            outcome = report_silence_result(result, path);
        } else {
            PieceTags tags;
            if (plan.tagged)
                tags = make_tags(plan, piece, id3v2_writer.get());
            if (count > 1 && plan.kind != PlanKind::fixed_time)
                std::fprintf(stderr, " %3d %% -> ", piece.number * 100 / count);
            if (plan.kind != PlanKind::cd)
                std::fprintf(stderr, "Splitting ");
            std::fprintf(stderr, "%s... ", shown.c_str());
            std::fflush(stderr);
            PieceRequest request = track_request(run, piece, path.c_str(), exact);
            request.tag = plan.tagged ? &tags.id3v1 : nullptr;
            request.id3v2_tag = tags.id3v2;
            request.previous_end = moved_end;
            const PieceResult given = split_piece(input, request);
            moved_end = {given.asked_end, given.moved_end};
            const int result = piece_result(given);
            outcome = report_track_result(result, plan, piece, path, state);
            if (outcome == Outcome::written || outcome == Outcome::written_last)
                written_here.push_back(path == "-" ? "piece " + std::to_string(piece.number) : shown);
            if (result == split_became_vbr || result == split_became_vbr_at_end)
                warn_became_vbr(run, written_here);
            if (cut_again_in_frame_mode(run, input, result)) {
                std::fprintf(stderr, "Warning: the bitrate changes: splitting the input again in frame mode...\n");
                // The loop's step brings it back to the first piece.
                i = static_cast<std::size_t>(-1);
                failed = 0;
                written_here.clear();
                continue;
            }
            // The fixed-time mode goes on while the input does.
            if (plan.kind == PlanKind::fixed_time && i + 1 == plan.pieces.size() && input_may_go_on(result)) {
                plan.pieces.push_back(next_window(plan, piece, where));
                check_one(run, state, input, plan, where, plan.pieces.back(), paths);
            }
        }
        if (outcome == Outcome::failed) {
            ++failed;
            // The piece was removed; the run goes on, but must not end as if all went well.
            run.exit_status = exit_status::failure;
        }
        if (path != "-" && outcome != Outcome::empty && outcome != Outcome::failed)
            run.written_names.push_back({path, where.word});
        if (outcome == Outcome::written_last)
            break;
    }

    if (is_track_kind(plan.kind))
        print_track_closing(run, plan, input, failed);
    else
        std::fprintf(stderr, "\n\n");
}

namespace {

// min.sec.hh of a time in seconds, minutes as many as it takes.
std::string plan_time(double seconds)
{
    // Held where the count of hundredths stays far inside a long long.
    constexpr double longest = 1e15;
    if (!(seconds > 0.0))
        seconds = 0.0;
    if (seconds > longest)
        seconds = longest;
    const long long hundredths = std::llround(seconds * 100.0);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%02lld.%02lld", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}

}  // namespace

namespace {

// The fixed-time mode knows its last piece only once the input ends there: the windows are cut
// into nothing (the null device) until one reaches the end, so that the plan printed is the one a
// real run carries out.
void extend_fixed_time_plan(const RunContext& run, Mp3Input& input, PiecePlan& plan, const PlanInput& where)
{
    std::vector<PlannedPiece> reached;
    PlannedPiece piece = plan.pieces.front();
    const bool exact = run.options.exact && exact_refusal(run, input, plan) == nullptr;
    MovedEnd moved_end;
    for (;;) {
        PieceRequest request = track_request(run, piece, "/dev/null", exact);
        request.previous_end = moved_end;
        const PieceResult given = split_piece(input, request);
        moved_end = {given.asked_end, given.moved_end};
        const int result = piece_result(given);
        if (result == split_cannot_start || result == split_cannot_open)
            break;
        if (cut_again_in_frame_mode(run, input, result)) {
            reached.clear();
            piece = plan.pieces.front();
            continue;
        }
        reached.push_back(piece);
        if (!input_may_go_on(result))
            break;
        piece = next_window(plan, piece, where);
    }
    plan.pieces = std::move(reached);
}

}  // namespace

void print_plan(RunContext& run, SplitState& state, Mp3Input& input, PiecePlan& plan, const PlanInput& where)
{
    if (plan.kind == PlanKind::fixed_time)
        extend_fixed_time_plan(run, input, plan, where);
    const std::vector<std::string> paths = check_plan(run, state, input, plan, where);
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        const PlannedPiece& piece = plan.pieces[i];
        const std::string shown = terminal_text(paths[i]);
        if (plan.kind == PlanKind::sync) {
            if (piece.end_offset == end_of_input_offset)
                std::printf("%lld\tEOF\t-\t%s\n", static_cast<long long>(piece.begin_offset), shown.c_str());
            else
                std::printf("%lld\t%lld\t%lld\t%s\n", static_cast<long long>(piece.begin_offset),
                            static_cast<long long>(piece.end_offset),
                            static_cast<long long>(piece.end_offset - piece.begin_offset), shown.c_str());
            continue;
        }
        const bool to_end = piece.end == end_of_input;
        const std::string length = to_end ? "-" : plan_time(static_cast<double>(piece.end) - piece.begin);
        std::printf("%s\t%s\t%s\t%s\n", plan_time(piece.begin).c_str(), to_end ? "EOF" : plan_time(piece.end).c_str(),
                    length.c_str(), shown.c_str());
    }
    std::fflush(stdout);
}

void write_wrap_plan(RunContext& run, const PiecePlan& plan, const WrapAlbum& album, const PlanInput& where)
{
    const char* output_dir = run.options.output_dir;
    // A name that cannot be written to, or that two members share, refuses the album before its
    // first member is written.
    std::vector<std::string> paths;
    for (const PlannedPiece& piece : plan.pieces) {
        const WrapMember& member = album.members[static_cast<std::size_t>(piece.number - 1)];
        const std::string path = member_display_path(member, output_dir);
        if (!member_name_usable(member, output_dir)) {
            std::fprintf(stderr, "\n %3d %% -> %s... ", static_cast<int>(100LL * piece.number / plan.piece_total),
                         path.c_str());
            wrap_damaged_exit("FAILED\n");
        }
        check_path_is_free(run, plan, piece, path, paths, nullptr);
        paths.push_back(path);
    }
    if (run.options.dry_run) {
        for (std::size_t i = 0; i < plan.pieces.size(); ++i)
            std::printf("%lld\t%lld\t%lld\t%s\n", static_cast<long long>(plan.pieces[i].begin_offset),
                        static_cast<long long>(plan.pieces[i].end_offset),
                        static_cast<long long>(plan.pieces[i].end_offset - plan.pieces[i].begin_offset),
                        paths[i].c_str());
        std::fflush(stdout);
        return;
    }

    struct stat input_status {};
    if (::fstat(fileno(album.file), &input_status) != 0)
        system_error_exit("fstat");
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        const PlannedPiece& piece = plan.pieces[i];
        const WrapMember& member = album.members[static_cast<std::size_t>(piece.number - 1)];
        make_wrap_member_directories(album, member, output_dir);
        std::fprintf(stderr, "\n %3d %% -> %s... ", static_cast<int>(100LL * piece.number / plan.piece_total),
                     paths[i].c_str());
        if (write_wrap_member(album, member, output_dir, input_status) != member_written)
            wrap_damaged_exit("FAILED\n");
        std::fprintf(stderr, "OK");
        run.written_names.push_back({paths[i], where.word});
    }
}
