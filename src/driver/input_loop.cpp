#include "driver/input_loop.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/split_state.h"
#include "common/terminal_text.h"
#include "driver/input_file.h"
#include "driver/mode_drivers.h"
#include "driver/question.h"
#include "driver/run_options.h"
#include "driver/split_state.h"
#include "driver/track_loop.h"
#include "mp3/frames/frame_header.h"
#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "splitpoints/input_kind.h"

namespace {

constexpr char seekable_message[] = "can't use STDIN or -k option with -s -a -e -w (input must be seekable)";

bool needs_seeking(const RunOptions& o)
{
    return o.silence_mode || o.sync_mode || o.wrap_mode || o.auto_adjust != 0;
}

// True when the open file can be positioned: a regular file or a block device. A FIFO, a socket
// or a terminal named as a path can only be read forward.
bool can_be_positioned(std::FILE* file)
{
    struct stat status {};
    return fstat(fileno(file), &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
}

// Opens one input word: standard input for "-" and "o-", else the path for binary reading. Sets
// run.input_seekable for it. The new file is owned from the moment it is open; the caller decides
// when it takes the previous input's place.
InputFile open_input(RunContext& run, SplitState* state, const char* word, const InputKind& kind)
{
    RunOptions& o = run.options;
    if (kind.standard_input) {
        print_standard_input_warning(kind.ogg);
        o.seekable = false;
        if (needs_seeking(o))
            split_state_error_exit(seekable_message, state, exit_status::needs_seeking);
        run.input_seekable = false;
        return InputFile(stdin);
    }
    InputFile file(std::fopen(word, "rb"));
    if (!file) {
        const int error = errno;
        const std::string shown = terminal_text(word);
        errno = error;
        system_error_exit(shown.c_str());
    }
    run.input_seekable = o.seekable && can_be_positioned(file.get());
    if (!run.input_seekable && needs_seeking(o))
        split_state_error_exit(seekable_message, state, exit_status::needs_seeking);
    return file;
}

// Questions read standard input, unless it carries the input itself: they are then asked on the
// terminal, and a run without one is answered as in quiet mode, which asks nothing. Returns the
// question the walks ask past too many sync errors (none: they never ask).
std::function<void()> choose_answers(RunContext& run, bool standard_input)
{
    run.answers = stdin;
    if (standard_input) {
        if (!run.terminal_tried) {
            run.terminal_tried = true;
            run.terminal.reset(std::fopen("/dev/tty", "r+"));
        }
        run.answers = run.terminal.get();
        if (run.answers == nullptr)
            return nullptr;
    }
    std::FILE* answers = run.answers;
    return [answers] { ask_to_go_on_past_sync_errors(answers); };
}

// The analysis's warnings, as it met them, unless the run is quiet.
void print_analysis_warnings(const RunContext& run, const AnalysisReport& report)
{
    if (run.options.quiet)
        return;
    for (const AnalysisWarning warning : report.warnings) {
        switch (warning) {
        case AnalysisWarning::switched_to_frame_mode:
            std::fprintf(stderr, "Warning: found Xing or Info header, mp3 may be VBR. Switching to Frame mode...\n");
            break;
        }
    }
}

void print_info_line(const RunContext& run, const Mp3Input& input)
{
    const StreamInfo& info = input.info;
    std::fprintf(stderr, "MPEG %d Layer %d - %d Hz - %s", 2 - info.mpeg_id, info.layer, info.sample_rate,
                 channel_mode_names[static_cast<std::size_t>(info.channel_mode)]);
    if (input.frame_mode) {
        std::fprintf(stderr, " - FRAME MODE");
        if (!run.input_seekable)
            std::fprintf(stderr, " NS");
    } else {
        std::fprintf(stderr, " - %d Kb/s", info.byte_rate / 125);
    }
    if (input.total_seconds != 0)
        std::fprintf(stderr, " - Total time: %dm.%02ds", input.total_seconds / 60, input.total_seconds % 60);
    std::fprintf(stderr, "\n");
}

}  // namespace

void split_input_file(RunContext& run, SplitState& state, const char* word)
{
    const RunOptions& o = run.options;
    InputKind kind = classify_input(word, false, o.quiet);
    InputFile file = open_input(run, &state, word, kind);
    if (run.file_count > 1)
        std::fprintf(stderr, "%s:\n", terminal_text(word).c_str());
    // Standard input holds one stream: an earlier input of the run read it to its end. The status
    // stays the one such an input always ended with.
    if (kind.standard_input) {
        if (run.standard_input_read)
            split_state_error_exit("standard input was already read by an earlier input of this run; it can be "
                                   "read only once.",
                                   &state, exit_status::not_mp3);
        run.standard_input_read = true;
    }

    // The previous input's analysis goes first: it reads the file that is closed next.
    split_state_close_input(&state);
    run.input_file = std::move(file);
    if (kind.wrapped) {
        print_wrapped_name_warning();
        run_wrap_file(run, run.input_file.get(), word);
        return;
    }

    if (kind.ogg) {
        if (o.sync_mode)
            error_exit("can't use error option with ogg!", exit_status::ogg_with_errors);
        error_exit("program was compiled without ogg support. Can't split file.", exit_status::not_extracted);
    }

    AnalysisReport report;
    Mp3InputOwner input;
    try {
        input = open_mp3_input(run.input_file.get(), o.quiet, o.frame_mode, report);
    } catch (...) {
        // What was met before memory ran out is told before the run ends.
        print_analysis_warnings(run, report);
        throw;
    }
    print_analysis_warnings(run, report);
    if (!input)
        split_state_error_exit(report.failure == analysis_free_format
                                   ? "input is a free format mp3 stream (no bitrate in its frame headers). Can't split file."
                                   : "input does not appear to be a valid mp3 stream",
                               &state, exit_status::not_mp3);
    state.input = input.release();
    prepare_walks(*state.input, {.positioned = run.input_seekable,
                                 .sync_error_question = choose_answers(run, kind.standard_input)});
    print_info_line(run, *state.input);

    if (o.sync_mode)
        run_sync_error_split(run, state, word);
    else if (o.silence_mode)
        run_silence_split(run, state, word);
    else
        run_track_loop(run, state, word, kind.standard_input, kind.ogg);
}

void wrap_input_file(RunContext& run, const char* word)
{
    InputKind kind = classify_input(word, true, run.options.quiet);
    InputFile file = open_input(run, nullptr, word, kind);
    if (run.file_count > 1)
        std::fprintf(stderr, "%s:\n", terminal_text(word).c_str());
    run.input_file = std::move(file);
    run_wrap_file(run, run.input_file.get(), word);
}
