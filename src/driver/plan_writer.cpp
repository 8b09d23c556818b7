#include "driver/plan_writer.h"

#include <sys/stat.h>

#include <algorithm>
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
#include "common/output_file.h"
#include "common/settings.h"
#include "common/split_state.h"
#include "common/splitpoint.h"
#include "common/terminal_text.h"
#include "common/text.h"
#include "driver/cd_source.h"
#include "driver/chapter_source.h"
#include "driver/dry_run_lines.h"
#include "driver/mode_drivers.h"
#include "driver/output_checks.h"
#include "driver/run_files.h"
#include "driver/run_options.h"
#include "mp3/cutting/exact_splitter.h"
#include "driver/same_file.h"
#include "mp3/frames/id3v1.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/piece_output.h"
#include "mp3/cutting/split_result.h"
#include "mp3/cutting/splitter.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"
#include "tags/id3v2_tag.h"
#include "wrap/member_output.h"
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
    bool outside_text = plan.names_known;
    if (run.options.output_pattern != nullptr) {
        const std::string file = input_file_title(where.word, where.standard_input);
        const NameTexts texts{piece.name.artist, piece.name.album, piece.name.performer, piece.name.title, file};
        name = expand_output_name(run.output_format, texts, piece.number, run.number_width, plan.names_known);
        // The input's name is text the user did not type in the pattern, as a title is.
        outside_text = outside_text || format_has_variable(run.output_format, 'f');
    } else {
        name = piece.name.default_name;
    }
    if (outside_text) {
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
        fields.chapter_id = piece.tag.chapter_id;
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
    const std::string shown = terminal_text(path);
    errno = error;
    system_error_exit(shown.c_str());
}

// A track of the description that the input ends before: a CD's names no track, as the
// description may be the wrong one; an input's own chapters name the chapter (number from 1).
[[noreturn]] void description_failed(const PiecePlan& plan, int number, SplitState& state)
{
    if (plan.chapters && number >= 1 && static_cast<std::size_t>(number) <= plan.pieces.size()) {
        const PlannedPiece& chapter = plan.pieces[static_cast<std::size_t>(number - 1)];
        chapter_past_end_exit(number, chapter.tag.full_title, chapter.begin, state);
    }
    split_state_error_exit("file is damaged or this is not the right cddb!", &state, exit_status::cd_cannot_start);
}

// A piece whose write failed is gone; the line says which and the system's reason. newline:
// whether the line ends here (the silence split's lines start with their own).
void say_write_failed(const std::string& path, int error, bool newline)
{
    std::fprintf(stderr, "Error: %s: %s%s", terminal_text(path).c_str(), std::strerror(error != 0 ? error : EIO),
                 newline || error == EPIPE ? "\n" : "");
}

// The same, and standard output closed under the run (a broken pipe, where SIGPIPE is ignored)
// will take no later piece either: the run ends at once, status 1.
void report_write_failure(const std::string& path, int error, SplitState* state, bool newline = true)
{
    say_write_failed(path, error, newline);
    if (error == EPIPE)
        split_state_error_exit("", state, exit_status::failure);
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
enum class Outcome { written, written_last, empty, empty_last, failed };

// Prints the end of a piece's progress line and says what the result means. Results that end
// the run end it here. Knows every result of split_result.h; any other is a failure, never a
// piece written: the engine removes the output of every result it does not keep. A dry run shows
// no progress line: only the warnings and errors of the result.
Outcome report_track_result(int result, const PiecePlan& plan, const PlannedPiece& piece, const std::string& path,
                            SplitState& state, int error, bool dry)
{
    const auto progress = [dry](const char* text) {
        if (!dry)
            std::fputs(text, stderr);
    };
    const bool cd = plan.kind == PlanKind::cd;
    switch (result) {
    case split_ok:
        progress("OK\n");
        return Outcome::written;
    case split_seek_back:
        progress("OK\n");
        std::fprintf(stderr, "Warning: an error occurred while seeking input file. Trying to continue...\n");
        return Outcome::written;
    case split_end_of_input:
        progress("OK (EOF)\n");
        if (cd && piece.number != plan.piece_total)
            description_failed(plan, piece.number + 1, state);
        return Outcome::written_last;
    case split_maybe_vbr:
        progress("OK (WARNING)\n");
        std::fprintf(stderr, "Warning: mp3 might be VBR. You should use -f option.\n");
        return Outcome::written_last;
    case split_became_vbr:
        progress("OK\n");
        return Outcome::written;
    case split_became_vbr_at_end:
        progress("OK (EOF)\n");
        if (cd && piece.number != plan.piece_total)
            description_failed(plan, piece.number + 1, state);
        return Outcome::written_last;
    case split_empty:
        progress("EMPTY (holds no frame)\n");
        return Outcome::empty;
    case split_empty_at_end:
        progress("EMPTY (holds no frame)\n");
        if (cd && piece.number != plan.piece_total)
            split_state_error_exit("file is damaged or this is not the right cddb!", &state,
                                   exit_status::cd_cannot_start);
        return Outcome::empty_last;
    case split_cannot_start:
        progress("FAILED!\n");
        if (cd)
            description_failed(plan, piece.number, state);
        split_state_error_exit("begin is out of file or not enough seconds!", &state, exit_status::cannot_start);
    case split_cannot_open:
        output_cannot_be_created(path);
    case split_write_failed:
        progress("FAILED!\n");
        report_write_failure(path, error, &state);
        return Outcome::failed;
    case split_buffer_error:
        progress("FAILED!\n");
        std::fprintf(stderr, "Warning: an error occurred while reading file. Please report this to author.\n");
        return Outcome::failed;
    default:
        std::fprintf(stderr,
                     "FAILED!\nWarning: the piece failed for an unknown reason (%d). Please report this to author.\n",
                     result);
        return Outcome::failed;
    }
}

// Why a piece of the silence or sync-error split failed, for the line behind their own (a failed
// write gives the system's reason instead).
const char* piece_failure_reason(int result)
{
    switch (result) {
    case split_buffer_error:
        return "the input could not be read where the piece lies; what was written of it was removed.";
    case split_cannot_start:
        return "the piece cannot begin: its begin lies past the end of the input, or the input cannot be read there.";
    default:
        return "the piece could not be cut; what was written of it was removed.";
    }
}

Outcome report_silence_result(int result, const std::string& path, SplitState& state, int error, bool dry)
{
    const auto progress = [dry](const char* text) {
        if (!dry)
            std::fputs(text, stderr);
    };
    switch (result) {
    case split_end_of_input:
        progress("OK (EOF)");
        return Outcome::written;
    case split_ok:
    case split_maybe_vbr:
    case split_seek_back:
        progress("OK");
        return Outcome::written;
    case split_empty:
    case split_empty_at_end:
        progress("EMPTY (holds no frame)");
        return Outcome::empty;
    case split_cannot_open:
        output_cannot_be_created(path);
    case split_write_failed:
        progress("FAILED\n");
        report_write_failure(path, error, &state, false);
        return Outcome::failed;
    default:
        progress("FAILED\n");
        std::fprintf(stderr, "Error: an error occurred!\n%s: %s", terminal_text(path).c_str(),
                     piece_failure_reason(result));
        // The run's next progress line starts with the newline; a dry run has none.
        if (dry)
            std::fputc('\n', stderr);
        return Outcome::failed;
    }
}

Outcome report_sync_result(int result, const std::string& path, SplitState& state, int error)
{
    if (result == split_cannot_open)
        output_cannot_be_created(path);
    if (result != split_ok && result != split_end_of_input) {
        std::fprintf(stderr, "FAILED\n");
        // Any failed piece ends this mode's run with its own status, a broken pipe included.
        if (result == split_write_failed)
            say_write_failed(path, error, true);
        else
            std::fprintf(stderr, "%s: %s\n", terminal_text(path).c_str(), piece_failure_reason(result));
        split_state_error_exit("", &state, exit_status::sync_piece_failed);
    }
    std::fprintf(stderr, "OK");
    return Outcome::written;
}

// The track modes' closing lines: the frame count in frame mode, for a CD whether every track
// was written, and in the other track modes how many pieces failed, when any did.
void print_track_closing(const RunContext& run, const PiecePlan& plan, const Mp3Input& input, int failed)
{
    if (run.options.quiet)
        return;
    const bool cd = plan.kind == PlanKind::cd;
    if (cd && failed == 0)
        std::fprintf(stderr, "\nAll files successfully splitted! ");
    else if (failed > 0)
        std::fprintf(stderr, "\n%d of %d files could not be splitted! ", failed, static_cast<int>(plan.pieces.size()));
    if (!cd && failed > 0 && !input.frame_mode)
        std::fputc('\n', stderr);
    if (input.frame_mode) {
        const WalkCounts counts = walk_counts(input);
        std::fprintf(stderr, "Processed %lu frames - Sync errors: %lu", static_cast<unsigned long>(counts.frames),
                     static_cast<unsigned long>(counts.sync_errors));
    }
    if (cd) {
        // Without auto-adjust the CD note box takes the place of this newline; its advice is
        // about CD times, which chapters are not.
        if (run.options.auto_adjust != 0 || plan.chapters)
            std::fputc('\n', stderr);
        else
            print_cd_note_box();
    } else if (input.frame_mode) {
        std::fputc('\n', stderr);
    }
}

// The fixed-time mode's next window, named like the rest.
PlannedPiece next_window(const PiecePlan& plan, const PlannedPiece& last, const PlanInput& where, int rate)
{
    PlannedPiece next = last;
    fixed_time_window(plan, last.number + 1, rate, where, next);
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

// A path that leads to none of the files the run reads or keeps, and to no link or directory: a
// piece is never written over the one nor through or over the others. Returns whether a file is
// at the path (for --no-clobber). Standard output takes any number of pieces, unless it is one
// of those files.
bool check_name_is_a_piece(RunContext& run, const PiecePlan& plan, const PlannedPiece& piece, const std::string& path,
                           const char* current_input, SplitState* state, int run_file_status)
{
    const bool wrap = plan.kind == PlanKind::wrap;
    const char* noun = wrap ? "member" : "piece";
    // A member's way to its file refuses links and the input itself at the member, as it always has.
    const RunFile* file = run_file_at(run, path);
    if (file != nullptr && !(wrap && file->name == current_input)) {
        std::fprintf(stderr, "Error: %s %d would be written over %s %s: %s\n", noun, piece.number, file->what,
                     terminal_text(file->name).c_str(), terminal_text(path).c_str());
        split_state_error_exit("", state, run_file_status);
    }
    if (path == "-")
        return false;
    const NameKind kind = name_kind(path.c_str());
    if (kind == NameKind::symbolic_link || kind == NameKind::directory) {
        std::fprintf(stderr, "Error: %s %d would be written %s: %s\n", noun, piece.number,
                     kind == NameKind::symbolic_link ? "through a symbolic link" : "over a directory",
                     terminal_text(path).c_str());
        split_state_error_exit("", state, exit_status::failure);
    }
    return kind != NameKind::missing;
}

// A member's way to its file follows no link in the folders below the -d directory either (it
// makes the folders that are missing): a link there refuses the album before its first member,
// as one at the member's name does.
void check_member_folders(const PlannedPiece& piece, const std::string& path, const char* output_dir)
{
    std::size_t slash = output_dir != nullptr ? std::strlen(output_dir) + 1 : 0;
    while ((slash = path.find('/', slash)) != std::string::npos) {
        if (name_kind(path.substr(0, slash).c_str()) == NameKind::symbolic_link) {
            std::fprintf(stderr, "Error: member %d would be written through a symbolic link: %s\n", piece.number,
                         terminal_text(path).c_str());
            split_state_error_exit("", nullptr, exit_status::failure);
        }
        ++slash;
    }
}

// --no-clobber: the pieces whose names are taken, each named, end the run before the first of
// them is written.
void refuse_existing(const RunContext& run, const PiecePlan& plan, const std::vector<const PlannedPiece*>& taken,
                     const std::vector<std::string>& paths, SplitState* state)
{
    if (!run.options.no_clobber || taken.empty())
        return;
    for (std::size_t i = 0; i < taken.size(); ++i)
        std::fprintf(stderr, "Error: %s %d would replace a file that is there (--no-clobber): %s\n",
                     plan.kind == PlanKind::wrap ? "member" : "piece", taken[i]->number,
                     terminal_text(paths[i]).c_str());
    split_state_error_exit("", state, exit_status::failure);
}

// The checks of one piece's own name, not against the other pieces' names: returns its path,
// added to taken_paths (the piece to taken) when a file is there, for --no-clobber.
std::string check_own_name(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan,
                           const PlanInput& where, const PlannedPiece& piece, std::vector<const PlannedPiece*>& taken,
                           std::vector<std::string>& taken_paths)
{
    std::string path;
    if (!plan_piece_path(run, plan, piece, where, path))
        name_too_long(run, piece_name(run, plan, piece, where), state);
    if (is_the_input(plan.kind, path, where, input.file)) {
        std::fprintf(stderr, "Error: input and output are the same file.\n");
        std::fprintf(stderr, "Piece %d would be written to %s, which is the input %s.\n", piece.number,
                     terminal_text(path).c_str(), terminal_text(where.word).c_str());
        split_state_error_exit("", &state, same_file_status(plan.kind));
    }
    if (check_name_is_a_piece(run, plan, piece, path, where.word, &state, same_file_status(plan.kind))) {
        taken.push_back(&piece);
        taken_paths.push_back(path);
    }
    return path;
}

// Checks one piece's path and adds it to paths; a taken name is added to taken (with its path to
// taken_paths) for --no-clobber.
void check_one(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan, const PlanInput& where,
               const PlannedPiece& piece, std::vector<std::string>& paths, std::vector<const PlannedPiece*>& taken,
               std::vector<std::string>& taken_paths)
{
    std::string path = check_own_name(run, state, input, plan, where, piece, taken, taken_paths);
    check_path_is_free(run, plan, piece, path, paths, &state);
    paths.push_back(std::move(path));
}

// The same for a piece added to the plan as it runs (the fixed-time mode's next window): a taken
// name refuses it at once.
void check_added(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan, const PlanInput& where,
                 const PlannedPiece& piece, std::vector<std::string>& paths)
{
    std::vector<const PlannedPiece*> taken;
    std::vector<std::string> taken_paths;
    check_one(run, state, input, plan, where, piece, paths, taken, taken_paths);
    refuse_existing(run, plan, taken, taken_paths, &state);
}

// The fixed-time mode: its windows are planned one by one as the input goes on, but where the
// input's length is known, the names of the windows that start inside it are checked before the
// first piece, as every other mode's are: a link, a directory or a file of the run there refuse
// the input before anything of it is written, and a taken name is added to taken_windows (its
// path to taken_paths) for --no-clobber.
void check_windows_ahead(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan,
                         const PlanInput& where, std::vector<PlannedPiece>& taken_windows,
                         std::vector<std::string>& taken_paths)
{
    if (plan.kind != PlanKind::fixed_time || plan.pieces.empty() || !(plan.step > 0.0f))
        return;
    double length = input.total_seconds;
    if (length <= 0.0 && input.info.length > 0 && input.info.byte_rate > 0)
        length = static_cast<double>(input.info.length - input.info.first_frame_offset) / input.info.byte_rate;
    // One window at a time: a short step over a long input makes many, and only the taken ones
    // are kept, for the message. The count is bounded: a step too small for the float times
    // to move would not end.
    constexpr std::size_t most_windows = 1000000;
    PlannedPiece window = plan.pieces.back();
    for (std::size_t count = 0; count < most_windows && static_cast<double>(window.end) < length; ++count) {
        window = next_window(plan, window, where, input.info.sample_rate);
        std::vector<const PlannedPiece*> taken_here;
        // Two windows' names cannot be one (the times tell them apart); the names of earlier
        // inputs' pieces are checked as each window comes.
        (void)check_own_name(run, state, input, plan, where, window, taken_here, taken_paths);
        if (!taken_here.empty())
            taken_windows.push_back(window);
    }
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
    return result != split_end_of_input && result != split_maybe_vbr && result != split_became_vbr_at_end &&
           result != split_empty_at_end;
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

namespace {

// The place of cut k of the fixed-time mode, k lengths from the start: counted from the length
// as typed, never summed, so that no error adds up over the pieces. Held where it stays inside
// 64 bits.
std::int64_t fixed_time_cut_milliseconds(const PiecePlan& plan, int k)
{
    constexpr std::int64_t largest = std::int64_t{1} << 52;
    if (plan.step_milliseconds > largest / std::max(k, 1))
        return largest;
    return plan.step_milliseconds * k;
}

std::int64_t sample_of_milliseconds(std::int64_t milliseconds, int rate)
{
    // floor(ms * rate / 1000), in two parts, so that the product cannot overflow.
    return milliseconds / 1000 * rate + milliseconds % 1000 * rate / 1000;
}

// The label of a cut of the fixed-time mode from its exact milliseconds: the whole hundredths it
// holds, as time_label_from_seconds shows them.
std::string fixed_time_label(std::int64_t milliseconds)
{
    const long long hundredths = milliseconds / 10;
    char label[64];
    if (hundredths % 100 > 0)
        std::snprintf(label, sizeof label, "%03lld.%02lld.%02lld", hundredths / 6000, hundredths / 100 % 60,
                      hundredths % 100);
    else
        std::snprintf(label, sizeof label, "%03lld.%02lld", hundredths / 6000, hundredths / 100 % 60);
    return label;
}

}  // namespace

void fixed_time_window(const PiecePlan& plan, int number, int rate, const PlanInput& where, PlannedPiece& piece)
{
    const std::int64_t begin = fixed_time_cut_milliseconds(plan, number - 1);
    const std::int64_t end = fixed_time_cut_milliseconds(plan, number);
    piece.number = number;
    piece.begin = static_cast<float>(static_cast<double>(begin) / 1000.0);
    piece.end = static_cast<float>(static_cast<double>(end) / 1000.0);
    piece.begin_sample = sample_of_milliseconds(begin, rate);
    piece.end_sample = sample_of_milliseconds(end, rate);
    const std::string begin_label = fixed_time_label(begin);
    const std::string end_label = fixed_time_label(end);
    piece.name.default_name = default_output_name(where.word, begin_label, end_label, where.standard_input, where.ogg);
    piece.tag.performer = "From " + begin_label + " To " + end_label;
}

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
    std::vector<const PlannedPiece*> taken;
    std::vector<std::string> taken_paths;
    for (const PlannedPiece& piece : plan.pieces)
        check_one(run, state, input, plan, where, piece, paths, taken, taken_paths);
    // Every taken name is said in one refusal, the windows ahead's with the plan's.
    std::vector<PlannedPiece> taken_windows;
    check_windows_ahead(run, state, input, plan, where, taken_windows, taken_paths);
    for (const PlannedPiece& window : taken_windows)
        taken.push_back(&window);
    refuse_existing(run, plan, taken, taken_paths, &state);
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
    // A dry run cuts every piece as the run does, into nowhere, so that what it prints is what the
    // run does: where the cuts land, which pieces the input holds, what fails and with which status.
    const bool dry = options.dry_run;

    // -2: a tag in front of each piece too, carrying what the input's own says of the recording.
    std::unique_ptr<PieceTagWriter> id3v2_writer;
    if (plan.tagged && options.id3v2_tags)
        id3v2_writer = std::make_unique<PieceTagWriter>(input.id3v2_tag);

    const bool exact = exact_cuts_here(run, input, plan, where);
    DryRunLines dry_lines(exact && dry);

    int failed = 0;
    // Where auto-adjust moved the last exact cut, for the piece that starts there.
    MovedEnd moved_end;
    // What a warning that the input turned out VBR names.
    std::vector<std::string> written_here;
    std::vector<std::string> paths_written_here;
    // The dry run's place of the next piece's start, where the piece before it ended.
    bool carried_over = false;
    CutPiecePlace carried;
    // Shows a piece of the dry run once it is cut. A piece written, or left empty at the input's
    // end, is shown before its result is reported, which may end the run behind it (a
    // description's later tracks).
    const auto show_dry_piece = [&](const PlannedPiece& piece, const std::string& shown, int result, Outcome outcome) {
        const CutWay way{exact, options.auto_adjust != 0, plan.kind == PlanKind::silence, !run.input_seekable};
        const bool empty = outcome == Outcome::empty || outcome == Outcome::empty_last;
        const CutPiecePlace place =
            place_of_cut_piece(input, way, piece, result, moved_end, empty, carried_over ? &carried : nullptr);
        if (outcome != Outcome::failed)
            dry_lines.add(place, shown, empty);
        // An empty piece leaves the next one to start where it would have.
        if (!empty) {
            carried_over = true;
            carried = place;
        }
    };
    const auto report = [&](const PlannedPiece& piece, const std::string& shown, int result, auto report_result) {
        const bool known = split_piece_written(result) || result == split_empty_at_end;
        if (dry && known)
            show_dry_piece(piece, shown, result, split_piece_written(result) ? Outcome::written : Outcome::empty_last);
        const Outcome outcome = report_result();
        if (dry && !known)
            show_dry_piece(piece, shown, result, outcome);
        return outcome;
    };
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        // Copies: the fixed-time mode adds to the plan and its paths below.
        const PlannedPiece piece = plan.pieces[i];
        const std::string path = paths[i];
        const std::string shown = terminal_text(path);
        const char* const output_name = dry ? nowhere_output : path.c_str();
        const int count = plan.piece_total;
        Outcome outcome = Outcome::written;
        int result = split_ok;

        if (plan.kind == PlanKind::sync) {
            // The sync split's pieces are byte ranges known before a byte is copied.
            if (dry) {
                dry_lines.add_byte_range(piece, shown);
            } else {
                std::fprintf(stderr, "\n %3ld %% -> Splitting %s... ",
                             static_cast<long>(piece.number) * 100 / count, shown.c_str());
                std::fflush(stderr);
                const PieceResult given = split_piece(input, {.output_name = path.c_str(),
                                                             .byte_range = true,
                                                             .begin_offset = piece.begin_offset,
                                                             .end_offset = piece.end_offset});
                result = piece_result(given);
                outcome = report_sync_result(result, path, state, given.system_error);
            }
        } else if (plan.kind == PlanKind::silence) {
            if (!dry) {
                std::fprintf(stderr, "\n %3d %% -> Splitting %s... ",
                             static_cast<int>(static_cast<long long>(piece.number) * 100 / count), shown.c_str());
                std::fflush(stderr);
            }
            // The scan's times count the raw decode, from the input's first decoded sample.
            const PieceResult given = split_piece(input, {.output_name = output_name,
                                                         .begin = piece.begin,
                                                         .end = piece.end,
                                                         .starts_afresh = piece.starts_afresh,
                                                         .exact = exact,
                                                         .begin_sample = piece.begin_sample,
                                                         .end_sample = piece.end_sample,
                                                         .raw_samples = true});
            result = piece_result(given);
            const int error = given.system_error;
            outcome = report(piece, shown, result,
                             [&] { return report_silence_result(result, path, state, error, dry); });
        } else {
            PieceTags tags;
            if (plan.tagged)
                tags = make_tags(plan, piece, id3v2_writer.get());
            if (!dry) {
                if (count > 1 && plan.kind != PlanKind::fixed_time)
                    std::fprintf(stderr, " %3d %% -> ", piece.number * 100 / count);
                if (plan.kind != PlanKind::cd)
                    std::fprintf(stderr, "Splitting ");
                std::fprintf(stderr, "%s... ", shown.c_str());
                std::fflush(stderr);
            }
            PieceRequest request = track_request(run, piece, output_name, exact);
            request.tag = plan.tagged ? &tags.id3v1 : nullptr;
            request.id3v2_tag = tags.id3v2;
            request.previous_end = moved_end;
            const PieceResult given = split_piece(input, request);
            moved_end = {given.asked_end, given.moved_end};
            result = piece_result(given);
            const int error = given.system_error;
            outcome = report(piece, shown, result,
                             [&] { return report_track_result(result, plan, piece, path, state, error, dry); });
            if (outcome == Outcome::written || outcome == Outcome::written_last) {
                written_here.push_back(path == "-" ? "piece " + std::to_string(piece.number) : shown);
                if (path != "-")
                    paths_written_here.push_back(path);
            }
            if (result == split_became_vbr || result == split_became_vbr_at_end)
                warn_became_vbr(run, written_here);
            if (cut_again_in_frame_mode(run, input, result)) {
                std::fprintf(stderr, "Warning: the bitrate changes: splitting the input again in frame mode...\n");
                // The pieces cut so far are this run's own, and are cut again: --no-clobber keeps
                // what was there before the run, not them.
                if (options.no_clobber && !dry)
                    for (const std::string& written : paths_written_here)
                        if (name_kind(written.c_str()) == NameKind::regular)
                            (void)std::remove(written.c_str());
                paths_written_here.clear();
                // The loop's step brings it back to the first piece.
                i = static_cast<std::size_t>(-1);
                failed = 0;
                written_here.clear();
                dry_lines.take_back();
                carried_over = false;
                continue;
            }
            // The fixed-time mode goes on while the input does.
            // A window whose write failed may have reached the input's end unseen: no window is
            // tried past it (the same limit would fail it too).
            if (plan.kind == PlanKind::fixed_time && i + 1 == plan.pieces.size() && input_may_go_on(result) &&
                result != split_write_failed) {
                plan.pieces.push_back(next_window(plan, piece, where, input.info.sample_rate));
                check_added(run, state, input, plan, where, plan.pieces.back(), paths);
            }
        }
        if (outcome == Outcome::failed) {
            ++failed;
            // The piece was removed; the run goes on, but must not end as if all went well.
            run.exit_status = exit_status::failure;
        }
        if (path != "-" && outcome != Outcome::empty && outcome != Outcome::empty_last && outcome != Outcome::failed)
            run.written_names.push_back({path, where.word});
        if (outcome == Outcome::written_last || outcome == Outcome::empty_last)
            break;
    }

    if (dry)
        return;
    if (is_track_kind(plan.kind))
        print_track_closing(run, plan, input, failed);
    else
        std::fprintf(stderr, "\n\n");
}

namespace {

// Why a member's name cannot be written to (member_name_usable).
const char* unusable_member_reason(const WrapMember& member)
{
    const std::string_view name(member.name.data());
    if (!member_path(name)) {
        const std::string parts = "/" + std::string(name) + "/";
        if (parts.find("/../") != std::string::npos)
            return "its name leads outside the output folder (a \"..\" part).";
        return "its name names no file.";
    }
    return "its path is longer than 511 characters.";
}

}  // namespace

void write_wrap_plan(RunContext& run, const PiecePlan& plan, const WrapAlbum& album, const PlanInput& where)
{
    const char* output_dir = run.options.output_dir;
    // A name that cannot be written to, or that two members share, refuses the album before its
    // first member is written.
    std::vector<std::string> paths;
    std::vector<const PlannedPiece*> taken;
    std::vector<std::string> taken_paths;
    for (const PlannedPiece& piece : plan.pieces) {
        const WrapMember& member = album.members[static_cast<std::size_t>(piece.number - 1)];
        const std::string path = member_display_path(member, output_dir);
        if (!member_name_usable(member, output_dir)) {
            std::fprintf(stderr, "\n %3d %% -> %s... ", static_cast<int>(100LL * piece.number / plan.piece_total),
                         path.c_str());
            std::fflush(stdout);
            std::fprintf(stderr, "FAILED\nError: member %d of the album cannot be extracted: %s\n", piece.number,
                         unusable_member_reason(member));
            error_exit("", exit_status::wrap_damaged);
        }
        check_path_is_free(run, plan, piece, path, paths, nullptr);
        check_member_folders(piece, path, output_dir);
        if (check_name_is_a_piece(run, plan, piece, path, where.word, nullptr, exit_status::failure)) {
            taken.push_back(&piece);
            taken_paths.push_back(path);
        }
        paths.push_back(path);
    }
    refuse_existing(run, plan, taken, taken_paths, nullptr);
    struct stat input_status {};
    if (::fstat(fileno(album.file), &input_status) != 0)
        system_error_exit("fstat");
    if (run.options.dry_run) {
        for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
            refuse_member_as_the_run(paths[i], output_dir, input_status);
            std::printf("%lld\t%lld\t%lld\t%s\n", static_cast<long long>(plan.pieces[i].begin_offset),
                        static_cast<long long>(plan.pieces[i].end_offset),
                        static_cast<long long>(plan.pieces[i].end_offset - plan.pieces[i].begin_offset),
                        paths[i].c_str());
        }
        std::fflush(stdout);
        return;
    }
    for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
        const PlannedPiece& piece = plan.pieces[i];
        const WrapMember& member = album.members[static_cast<std::size_t>(piece.number - 1)];
        make_wrap_member_directories(album, member, output_dir);
        std::fprintf(stderr, "\n %3d %% -> %s... ", static_cast<int>(100LL * piece.number / plan.piece_total),
                     paths[i].c_str());
        const int written = write_wrap_member(album, member, output_dir, input_status);
        if (written == member_not_written) {
            const int error = errno;
            std::fprintf(stderr, "FAILED\n");
            report_write_failure(paths[i], error, nullptr);
            error_exit("", exit_status::failure);
        }
        if (written != member_written)
            wrap_damaged_exit("FAILED\n");
        std::fprintf(stderr, "OK");
        run.written_names.push_back({paths[i], where.word});
    }
}
