// The option settings of a run, kept by the driver beside the split state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cddb/cd_description.h"
#include "common/exit_status.h"
#include "common/output_format.h"
#include "driver/input_file.h"
#include "driver/run_file.h"
#include "splitpoints/detect_params.h"

struct RunOptions {
    bool frame_mode = false;    // -f; also set by -s, -a and -x
    bool exact = false;         // -x: pieces that decode to the very samples asked
    bool seekable = true;       // -k clears it; so does reading standard input, for the rest of the run
    bool wrap_mode = false;     // -w; also set by -l
    bool list_only = false;     // -l
    bool sync_mode = false;     // -e
    bool quiet = false;         // -q
    bool no_tags = false;       // -n
    bool id3v2_tags = false;    // -2: an ID3v2.3 tag in front of each piece as well (-n wins)
    bool auto_adjust_given = false;  // -a
    std::int16_t auto_adjust = 0;    // after validation: the gap in seconds, 0 = off
    bool silence_mode = false;  // -s
    const char* cd_source = nullptr;       // -c
    const char* fixed_time = nullptr;      // -t
    const char* output_dir = nullptr;      // -d
    const char* output_pattern = nullptr;  // -o
    const char* detect_args = nullptr;     // -p
    bool dry_run = false;       // -P: print each input's plan, write no piece
    bool no_clobber = false;    // --no-clobber: a file at a piece's name is kept, the piece refused
};

// What the driver keeps for the whole run besides the options.
struct RunContext {
    RunOptions options;
    OutputFormat output_format;  // the compiled -o pattern
    // The pieces written by the run, each with the input it was cut from: no later piece of the
    // run may take such a name.
    std::unordered_map<std::string, std::string> written_names;
    // What the run reads or keeps, which no piece may be written over (run_files.h).
    std::vector<RunFile> run_files;
    DetectParams params;
    int number_width = 3;    // digits of @n
    // The -o pattern could give two pieces one name (no @n, nor @t where names are known); -c
    // chapters checks it against each input's count.
    bool pattern_ambiguous = false;
    int track_count = 0;     // pieces the track loop writes for each file
    CdDescription cd;        // -c: the description read once for the run
    int minutes_width = 0;   // widest typed minutes field
    int file_count = 0;      // input names among the positional words
    int exit_status = exit_status::ok;
    // Positional words (input names, then typed splitpoints); splitpoint k of the command line
    // was read from words[file_count + k].
    int word_count = 0;
    char** words = nullptr;
    // Whether the current input can be positioned: the run's setting, and off for an input that
    // can only be read forward (a pipe or FIFO named as a path), for that input alone.
    bool input_seekable = true;
    // The open file of the current input, read by state.input while it exists.
    InputFile input_file;
    // The terminal that answers questions while standard input carries the input; opened on the
    // first such input, none when the run has no terminal.
    struct FileClose {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileClose> terminal;
    bool terminal_tried = false;
    // An input of the run was standard input ("-" or "o-"), which cannot be read twice.
    bool standard_input_read = false;
    // Where the current input's questions are answered: standard input, the terminal, or none
    // (the questions are then not asked).
    std::FILE* answers = stdin;
};
