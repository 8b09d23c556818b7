#include "driver/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/exit.h"
#include "common/split_state.h"
#include "driver/mode_drivers.h"
#include "driver/run_options.h"
#include "driver/track_loop.h"
#include "mp3/frame_header.h"
#include "mp3/mp3_input.h"
#include "splitpoints/detect_params.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"

namespace {

// A leading ':' makes getopt tell a missing argument (':') from an unknown letter ('?'); the
// diagnostics are ours, worded as users of this program know them.
constexpr char option_letters[] = ":fkwleqnas2c:d:o:t:p:";

constexpr const char* usage_lines[] = {
    "USAGE (Please read man page for complete documentation)",
    "      segmora [OPTIONS] FILE... [BEGIN_TIME] [END_TIME...]",
    "      TIME FORMAT: min.sec[.0-99], even if minutes are over 59. ",
    "OPTIONS",
    " -w   Splits wrapped files created with Catenix or AlbumWrap.",
    " -l   Lists the tracks from file without extraction. (Only for wrapped mp3)",
    " -e   Error mode: split mp3 with sync error detection. (For concatenated mp3)",
    " -f   Frame mode (mp3 only): process all frames. For higher precision and VBR.",
    " -c + file.cddb, file.cue or \"query\". Get splitpoints and filenames from a",
    "      .cddb or .cue file or from Internet (\"query\"). Use -a to auto-adjust.",
    " -t + TIME: to split files every fixed time len. (TIME format same as above). ",
    " -s   Silence detection: automatically find splitpoint. (Use -p for arguments)",
    " -a   Auto-Adjust splitpoints with silence detection. (Use -p for arguments)",
    " -p + PARAMETERS (th, nt, off, min, rm, gap): user arguments for -s and -a.",
    " -o + FORMAT: output filename pattern. Can contain those variables:",
    "      @a: artist, @p: performer (only CUE), @b: album, @t: title, @n: number",
    " -d + DIRNAME: to put all output files in the directory DIRNAME.",
    " -k   Consider input not seekable (slower). Default when input is STDIN (-).",
    " -n   No Tag: does not write ID3v1 or vorbis comment. If you need clean files.",
    " -q   Quiet mode: do not prompt for anything and print less messages.",
    " -2   Also write an ID3v2.3 tag: full-length fields, the input's album data kept.",
};

constexpr int max_auto_adjust_gap = 32767;

constexpr char seekable_message[] = "can't use STDIN or -k option with -s -a -e -w (input must be seekable)";

void print_banner()
{
    std::fprintf(stderr, "Segmora 2.1 (2004/Sep/28) - lossless MP3 cutting by the Segmora developers\n");
    std::fprintf(stderr, "THIS SOFTWARE COMES WITH ABSOLUTELY NO WARRANTY! USE AT YOUR OWN RISK!\n");
}

[[noreturn]] void print_usage()
{
    for (const char* line : usage_lines)
        std::fprintf(stderr, "%s\n", line);
    error_exit("", 1);
}

// Reads the options; a letter outside the set or a missing argument ends the run.
void read_options(int argc, char** argv, RunOptions& options)
{
    opterr = 0;
    optind = 0;  // full re-initialisation, POSIXLY_CORRECT included
    int letter;
    while ((letter = getopt(argc, argv, option_letters)) != -1) {
        switch (letter) {
        case 'f': options.frame_mode = true; break;
        case 'k': options.seekable = false; break;
        case 'w': options.wrap_mode = true; break;
        case 'l': options.list_only = true; options.wrap_mode = true; break;
        case 'e': options.sync_mode = true; break;
        case 'q': options.quiet = true; break;
        case 'n': options.no_tags = true; break;
        case '2': options.id3v2_tags = true; break;
        case 'a': options.auto_adjust_given = true; options.frame_mode = true; break;
        case 's': options.silence_mode = true; options.frame_mode = true; break;
        case 'c': options.cd_source = optarg; break;
        case 'd': options.output_dir = optarg; break;
        case 'o': options.output_pattern = optarg; break;
        case 't': options.fixed_time = optarg; break;
        case 'p': options.detect_args = optarg; break;
        case ':':
            std::fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], optopt);
            error_exit("Run without arguments for HELP. Read man page for complete documentation", 1);
        default:
            std::fprintf(stderr, "%s: illegal option -- %c\n", argv[0], optopt);
            error_exit("Run without arguments for HELP. Read man page for complete documentation", 1);
        }
    }
}

// The combinations that make no sense, in the order users meet them.
void check_conflicts(const RunOptions& o, int word_count)
{
    const bool cd = o.cd_source != nullptr;
    const bool fixed = o.fixed_time != nullptr;
    if (o.wrap_mode && (word_count == 0 || cd))
        error_exit("usage is 'segmora -w FILE...'", 1);
    if (o.sync_mode && (word_count == 0 || cd || o.wrap_mode || o.silence_mode || fixed))
        error_exit("usage is 'segmora -e FILE...'", 1);
    if (cd && (word_count == 0 || o.silence_mode || fixed))
        error_exit("usage is 'segmora -c SOURCE FILE...''", 1);
    if (o.silence_mode && (word_count == 0 || o.wrap_mode))
        error_exit("usage is 'segmora -s [th=THRESHOLD,nt=NUMBER,off=OFFSET,rm] FILE...'", 1);
    if (fixed && (word_count == 0 || o.wrap_mode))
        error_exit("usage is 'segmora -t TIME FILE...'", 1);
}

int decimal_digits(int count)
{
    return static_cast<int>(std::log10(static_cast<double>(count))) + 1;
}

// Splitpoints, -o and -p: read once, they serve every input file of the run.
void prepare_run(RunContext& run, SplitState& state)
{
    const RunOptions& o = run.options;
    if (o.cd_source != nullptr) {
        run.file_count = run.word_count;
        read_cd_source(run, state);
    } else if (!o.sync_mode && !o.silence_mode && o.fixed_time == nullptr) {
        SplitpointList list = read_splitpoints(run.word_count, run.words, state);
        run.file_count = list.file_count;
        run.track_count = list.track_count;
        run.minutes_width = list.minutes_width;
    } else {
        run.file_count = run.word_count;
    }

    if (o.output_pattern != nullptr) {
        std::vector<char> pattern(o.output_pattern, o.output_pattern + std::strlen(o.output_pattern) + 1);
        int compiled = compile_output_format(pattern.data(), state.output_format, o.cd_source != nullptr);
        if (compiled < 0)
            split_state_error_exit("", &state, 127);
        const bool many = run.track_count > 1 || o.silence_mode || o.sync_mode || o.fixed_time != nullptr;
        if (compiled == 1 && many && std::strcmp(o.output_pattern, "-") != 0)
            split_state_error_exit("your output format may be ambiguous! (@t or @n missing)", &state, 113);
        if (run.track_count > 1)
            run.number_width = decimal_digits(run.track_count);
    }

    if (o.detect_args != nullptr && parse_detect_params(o.detect_args, run.params) == 0)
        split_state_error_exit("bad argument for -p option. No valid value was recognized!", &state, 114);

    if (o.silence_mode || o.auto_adjust_given) {
        check_detect_params(run.params, &state);
        // The splitter takes the gap as a 16-bit number of seconds; a larger gap (over nine hours)
        // would wrap to a negative or zero one, so it is held at the largest it can carry.
        if (o.auto_adjust_given)
            run.options.auto_adjust = static_cast<std::int16_t>(std::min(run.params.gap, max_auto_adjust_gap));
    }
}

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
// run.input_seekable for it.
std::FILE* open_input(RunContext& run, SplitState* state, const char* word, const InputKind& kind)
{
    RunOptions& o = run.options;
    std::FILE* file = nullptr;
    if (kind.standard_input) {
        print_standard_input_warning(kind.ogg);
        o.seekable = false;
        if (needs_seeking(o))
            split_state_error_exit(seekable_message, state, 119);
        file = stdin;
        run.input_seekable = false;
    } else {
        file = std::fopen(word, "rb");
        if (file == nullptr)
            system_error_exit(word);
        run.input_seekable = o.seekable && can_be_positioned(file);
        if (!run.input_seekable && needs_seeking(o)) {
            std::fclose(file);
            split_state_error_exit(seekable_message, state, 119);
        }
    }
    return file;
}

// Questions read standard input, unless it carries the input itself: they are then asked on the
// terminal, and a run without one is answered as in quiet mode, which asks nothing.
void choose_answers(RunContext& run, Mp3Input& input, bool standard_input)
{
    input.answers = stdin;
    if (!standard_input)
        return;
    if (!run.terminal_tried) {
        run.terminal_tried = true;
        run.terminal.reset(std::fopen("/dev/tty", "r+"));
    }
    input.answers = run.terminal.get();
    if (input.answers == nullptr)
        input.ask_on_errors = false;
}

void close_input_file(std::FILE* file)
{
    if (file != nullptr && file != stdin)
        std::fclose(file);
}

void print_info_line(const RunContext& run, Mp3Input& input)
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
    if (input.total_seconds != 0) {
        // A Xing frame count must not leak into the frame walks.
        input.frame_count = 1;
        std::fprintf(stderr, " - Total time: %dm.%02ds", input.total_seconds / 60, input.total_seconds % 60);
    }
    input.silence_offset = run.params.off;
    std::fprintf(stderr, "\n");
}

void split_one_file(RunContext& run, SplitState& state, const char* word)
{
    const RunOptions& o = run.options;
    InputKind kind = classify_input(word, false, o.quiet);
    std::FILE* file = open_input(run, &state, word, kind);
    if (run.file_count > 1)
        std::fprintf(stderr, "%s:\n", word);

    split_state_close_input(&state);
    if (kind.wrapped) {
        print_wrapped_name_warning();
        run_wrap_file(run, file);
        close_input_file(file);
        return;
    }

    if (kind.ogg) {
        close_input_file(file);
        if (o.sync_mode)
            error_exit("can't use error option with ogg!", 103);
        error_exit("program was compiled without ogg support. Can't split file.", 102);
    }

    Mp3InputOwner input = open_mp3_input(file, o.quiet, o.frame_mode);
    if (!input) {
        close_input_file(file);
        split_state_error_exit("input does not appear to be a valid mp3 stream", &state, 121);
    }
    state.input = input.release();
    choose_answers(run, *state.input, kind.standard_input);
    print_info_line(run, *state.input);

    if (o.sync_mode)
        run_sync_error_split(run, state, word);
    else if (o.silence_mode)
        run_silence_split(run, state, word);
    else
        run_track_loop(run, state, word, kind.standard_input, kind.ogg);
}

void wrap_one_file(RunContext& run, const char* word)
{
    InputKind kind = classify_input(word, true, run.options.quiet);
    std::FILE* file = open_input(run, nullptr, word, kind);
    if (run.file_count > 1)
        std::fprintf(stderr, "%s:\n", word);
    run_wrap_file(run, file);
    close_input_file(file);
}

int run(int argc, char** argv)
{
    print_banner();
    RunContext run;
    read_options(argc, argv, run.options);
    run.word_count = argc - optind;
    run.words = argv + optind;

    const RunOptions& o = run.options;
    if (run.word_count <= 2 && !o.wrap_mode && o.cd_source == nullptr && !o.sync_mode && !o.silence_mode &&
        o.fixed_time == nullptr)
        print_usage();
    check_conflicts(o, run.word_count);

    if (o.wrap_mode) {
        run.file_count = run.word_count;
        if (o.output_dir != nullptr)
            mkdir(o.output_dir, 0755);
        for (int i = 0; i < run.file_count; ++i)
            wrap_one_file(run, run.words[i]);
        return run.exit_status;
    }

    SplitStateOwner state(split_state_alloc());
    split_state_reset(state.get());
    prepare_run(run, *state);
    if (o.output_dir != nullptr)
        mkdir(o.output_dir, 0755);
    for (int i = 0; i < run.file_count; ++i)
        split_one_file(run, *state, run.words[i]);
    return run.exit_status;
}

}  // namespace

int run_segmora(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const ExitRequest& request) {
        return request.status;
    }
}
