#include "driver/piece_results.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/split_state.h"
#include "common/terminal_text.h"
#include "driver/cd_source.h"
#include "driver/chapter_source.h"
#include "driver/run_options.h"
#include "mp3/cutting/split_result.h"
#include "mp3/input/mp3_input.h"

namespace {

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

}  // namespace

// The same, and standard output closed under the run (a broken pipe, where SIGPIPE is ignored)
// will take no later piece either: the run ends at once, status 1.
void report_write_failure(const std::string& path, int error, SplitState* state, bool newline)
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
