#include "driver/command_line.h"

#include <getopt.h>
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
#include "common/exit_status.h"
#include "driver/chapter_source.h"
#include "driver/input_loop.h"
#include "driver/mode_drivers.h"
#include "driver/run_options.h"
#include "driver/run_files.h"
#include "driver/scan_threads.h"
#include "driver/split_state.h"
#include "mp3/cutting/piece_output.h"
#include "splitpoints/detect_params.h"
#include "splitpoints/output_name.h"
#include "splitpoints/time_expr.h"

namespace {

// A leading ':' makes getopt tell a missing argument (':') from an unknown letter ('?'); the
// diagnostics are ours, worded as users of this program know them.
constexpr char option_letters[] = ":fxkwleqnas2PhVc:d:o:t:p:";

constexpr const char* usage_lines[] = {
    "USAGE (Please read man page for complete documentation)",
    "      segmora [OPTIONS] FILE... [BEGIN_TIME] [END_TIME...]",
    "      TIME FORMAT: min.sec[.0-99], even if minutes are over 59. ",
    "      Or mm:ss[.fff] or h:mm:ss[.fff], as a clock shows them.",
    "      Or seconds with an s after them, up to 3 decimals: 90s, 1.5s, 3600.250s",
    "OPTIONS",
    " -w   Splits wrapped files created with Catenix or AlbumWrap.",
    " -l   Lists the tracks from file without extraction. (Only for wrapped mp3)",
    " -e   Error mode: split mp3 with sync error detection. (For concatenated mp3)",
    " -f   Frame mode (mp3 only): process all frames. For higher precision and VBR.",
    " -x   Exact cuts: every piece decodes to exactly the samples asked in players",
    "      that honour the LAME gapless fields; a player without gapless support",
    "      also plays 26 to 52 ms of the audio before the piece, and the pieces no",
    "      longer join back to the input byte for byte.",
    " -c + file.cddb, file.cue or \"query\". Get splitpoints and filenames from a",
    "      .cddb or .cue file or from Internet (\"query\"). Use -a to auto-adjust.",
    "      \"chapters\": cut each file at the chapters of its own ID3v2 tag.",
    " -t + TIME: to split files every fixed time len. (TIME format same as above). ",
    " -s   Silence detection: automatically find splitpoint. (Use -p for arguments)",
    " -a   Auto-Adjust splitpoints with silence detection. (Use -p for arguments)",
    " -p + PARAMETERS (th, nt, off, min, rm, gap, shortest): arguments for -s, -a.",
    " -o + FORMAT: output filename pattern. Can contain those variables:",
    "      @a: artist, @p: performer (only CUE), @b: album, @t: title, @n: number",
    "      @f: the input's file name without its folder and its extension",
    " -d + DIRNAME: to put all output files in the directory DIRNAME.",
    " -k   Consider input not seekable (slower). Default when input is STDIN (-).",
    " -n   No Tag: does not write ID3v1 or vorbis comment. If you need clean files.",
    " -q   Quiet mode: do not prompt for anything and print less messages.",
    " -2   Also write an ID3v2.3 tag: full-length fields, the input's album data kept.",
    " -P   Print the pieces each input would be cut into (the plan), write none.",
    " --no-clobber: never replace a file that is there; refuse the input instead.",
    " -h, --help: print this text. -V, --version: print the version.",
};

constexpr int max_auto_adjust_gap = 32767;

constexpr char banner_line[] = "Segmora " SEGMORA_VERSION " (2004/Sep/28) - lossless MP3 cutting by the Segmora developers";

void print_banner()
{
    std::fprintf(stderr, "%s\n", banner_line);
    std::fprintf(stderr, "THIS SOFTWARE COMES WITH ABSOLUTELY NO WARRANTY! USE AT YOUR OWN RISK!\n");
}

void print_usage()
{
    for (const char* line : usage_lines)
        std::fprintf(stderr, "%s\n", line);
}

// The two long options every command-line user tries first.
constexpr int help_option = 256;
constexpr int version_option = 257;
// --no-clobber has no letter: -n is taken.
constexpr int no_clobber_option = 258;
constexpr option long_options[] = {
    {"help", no_argument, nullptr, help_option},
    {"version", no_argument, nullptr, version_option},
    {"no-clobber", no_argument, nullptr, no_clobber_option},
    {nullptr, 0, nullptr, 0},
};

// --help: the usage text on standard output, status 0.
[[noreturn]] void print_help()
{
    for (const char* line : usage_lines)
        std::fprintf(stdout, "%s\n", line);
    std::fflush(stdout);
    throw ExitRequest{exit_status::ok};
}

// --version: the banner's first line on standard output, status 0.
[[noreturn]] void print_version()
{
    std::fprintf(stdout, "%s\n", banner_line);
    std::fflush(stdout);
    throw ExitRequest{exit_status::ok};
}

// Reads the options; a letter outside the set or a missing argument ends the run.
void read_options(int argc, char** argv, RunOptions& options)
{
    opterr = 0;
    optind = 0;  // full re-initialisation, POSIXLY_CORRECT included
    int letter;
    while ((letter = getopt_long(argc, argv, option_letters, long_options, nullptr)) != -1) {
        switch (letter) {
        case help_option:
        case 'h': print_help();
        case version_option:
        case 'V': print_version();
        case no_clobber_option: options.no_clobber = true; break;
        case 'f': options.frame_mode = true; break;
        case 'x': options.exact = true; options.frame_mode = true; break;
        case 'k': options.seekable = false; break;
        case 'w': options.wrap_mode = true; break;
        case 'l': options.list_only = true; options.wrap_mode = true; break;
        case 'e': options.sync_mode = true; break;
        case 'q': options.quiet = true; break;
        case 'n': options.no_tags = true; break;
        case '2': options.id3v2_tags = true; break;
        case 'P': options.dry_run = true; break;
        case 'a': options.auto_adjust_given = true; options.frame_mode = true; break;
        case 's': options.silence_mode = true; options.frame_mode = true; break;
        case 'c': options.cd_source = optarg; break;
        // An empty folder name is no folder: joined with "/" it would put the pieces in the root.
        case 'd': options.output_dir = *optarg != '\0' ? optarg : nullptr; break;
        case 'o': options.output_pattern = optarg; break;
        case 't': options.fixed_time = optarg; break;
        case 'p': options.detect_args = optarg; break;
        case ':':
            std::fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], optopt);
            error_exit("Run without arguments for HELP. Read man page for complete documentation", exit_status::failure);
        default:
            // A long option that is neither of ours reads as the letter getopt alone would have
            // stopped at: its second '-'.
            std::fprintf(stderr, "%s: illegal option -- %c\n", argv[0], optopt != 0 ? optopt : '-');
            error_exit("Run without arguments for HELP. Read man page for complete documentation", exit_status::failure);
        }
    }
}

// The combinations that make no sense, in the order users meet them.
void check_conflicts(const RunOptions& o, int word_count)
{
    const bool cd = o.cd_source != nullptr;
    const bool fixed = o.fixed_time != nullptr;
    if (o.wrap_mode && (word_count == 0 || cd))
        error_exit("usage is 'segmora -w FILE...'", exit_status::failure);
    if (o.sync_mode && (word_count == 0 || cd || o.wrap_mode || o.silence_mode || fixed))
        error_exit("usage is 'segmora -e FILE...'", exit_status::failure);
    if (cd && (word_count == 0 || o.silence_mode || fixed))
        error_exit("usage is 'segmora -c SOURCE FILE...''", exit_status::failure);
    if (o.silence_mode && (word_count == 0 || o.wrap_mode))
        error_exit("usage is 'segmora -s [th=THRESHOLD,nt=NUMBER,off=OFFSET,rm] FILE...'", exit_status::failure);
    if (fixed && (word_count == 0 || o.wrap_mode))
        error_exit("usage is 'segmora -t TIME FILE...'", exit_status::failure);
}

// Makes the -d directory and the parents it lacks (0755), as mkdir -p does. A part that cannot be
// made is left to the pieces, whose open then says why.
void make_output_directory(const char* path)
{
    const std::string whole = path;
    for (std::size_t slash = whole.find('/', 1); slash != std::string::npos; slash = whole.find('/', slash + 1))
        (void)mkdir(whole.substr(0, slash).c_str(), 0755);
    (void)mkdir(path, 0755);
}

// Needs a count of at least 1, since the logarithm of 0 is minus infinity. For 9 the logarithm
// 0.95 is cut to 0 and gives 1 digit; for 10 it is 1 and gives 2.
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
        // An input's own chapters are read with the input.
        if (!is_chapters_source(o.cd_source))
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
        int compiled = compile_output_format(pattern.data(), run.output_format, o.cd_source != nullptr);
        if (compiled < 0)
            split_state_error_exit("", &state, exit_status::illegal_variable);
        const bool many = run.track_count > 1 || o.silence_mode || o.sync_mode || o.fixed_time != nullptr;
        run.pattern_ambiguous = compiled == 1 && std::strcmp(o.output_pattern, "-") != 0;
        if (run.pattern_ambiguous && many)
            split_state_error_exit("your output format may be ambiguous! (@t or @n missing)", &state, exit_status::ambiguous_pattern);
        if (run.track_count > 1)
            run.number_width = decimal_digits(run.track_count);
    }

    if (o.detect_args != nullptr && parse_detect_params(o.detect_args, run.params) == 0)
        split_state_error_exit("bad argument for -p option. No valid value was recognized!", &state, exit_status::bad_parameters);

    if (o.silence_mode || o.auto_adjust_given) {
        check_detect_params(run.params, &state);
        // The splitter takes the gap as a 16-bit number of seconds; a larger gap (over nine hours)
        // would wrap to a negative or zero one, so it is held at the largest it can carry.
        if (o.auto_adjust_given)
            run.options.auto_adjust = static_cast<std::int16_t>(std::min(run.params.gap, max_auto_adjust_gap));
    }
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
        o.fixed_time == nullptr) {
        print_usage();
        error_exit("", exit_status::failure);
    }
    check_conflicts(o, run.word_count);
    if (o.silence_mode || o.auto_adjust_given)
        apply_scan_environment();

    set_piece_outputs_keep_existing(o.no_clobber);
    if (o.wrap_mode) {
        run.file_count = run.word_count;
        collect_run_files(run);
        // A dry run makes nothing: the folder is only named.
        if (o.output_dir != nullptr && !o.dry_run)
            make_output_directory(o.output_dir);
        for (int i = 0; i < run.file_count; ++i)
            wrap_input_file(run, run.words[i]);
        return run.exit_status;
    }

    SplitStateOwner state(split_state_alloc());
    split_state_reset(state.get());
    prepare_run(run, *state);
    collect_run_files(run);
    if (o.output_dir != nullptr && !o.dry_run)
        make_output_directory(o.output_dir);
    for (int i = 0; i < run.file_count; ++i)
        split_input_file(run, *state, run.words[i]);
    return run.exit_status;
}

}  // namespace

int run_segmora(int argc, char** argv)
{
    // The locals of run are already destroyed when a caught exit becomes a status, so the caller
    // gets it after the cleanup.
    return run_to_exit_status([&] { return run(argc, argv); });
}
