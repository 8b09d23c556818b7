// Runs the built segmora as a user would: by name through PATH, in a fresh directory, with a
// clean environment and given standard input, and collects everything it left behind.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

struct ProgramRun {
    int status;        // exit status, or 128 + signal number when a signal ended the program
    std::string out;   // standard output
    std::string err;   // standard error
    // Every regular file in the working directory tree after the run (the ones the setup placed
    // included), by path relative to that directory with "/" between the parts.
    std::map<std::string, std::string> files;
    bool timed_out;    // the program ran past the time limit and was killed
    // Empty when the program was started; else why it could not be (the step and the system's
    // text). Kept apart from status, where 126 and 127 are the program's own statuses.
    std::string start_error;
    // With RunSetup::stop: the program had ended before the instant came, and was not stopped.
    bool stop_missed = false;
    // From the start of the program until it closed its standard output and error.
    std::chrono::microseconds ran_for{};
};

struct RunSetup {
    // Added to the environment as "NAME=value"; a name given twice, or PATH, HOME or LC_ALL,
    // takes the last value.
    std::vector<std::string> environment{};
    // Placed in the working directory before the run: relative path -> content. Parent folders
    // are created. read_file(fixture(...)) puts a fixture there.
    std::map<std::string, std::string> files{};
    // Run here instead of in a fresh temporary directory. The caller owns it: it is neither
    // created nor removed, so a second run can see what the first one wrote.
    std::string work_dir{};
    // When set, the program gets a pseudo-terminal as its controlling terminal (/dev/tty), not as
    // any of its standard streams, and this text is typed on it. Otherwise it has no terminal.
    std::optional<std::string> terminal_input{};
    // When set, files the program writes may grow to this many bytes (RLIMIT_FSIZE). Whatever the
    // test does with SIGXFSZ, the program always starts with it at its default disposition.
    std::optional<long> file_size_limit{};
    // When set, standard input is fed this many bytes at a time, each part after this pause: a
    // slow pipe, as from a network or a recorder.
    struct Pace {
        std::size_t part;
        std::chrono::microseconds pause;
    };
    std::optional<Pace> stdin_pace{};
    // When set, the program is stopped by this signal this long after it started, as a user or a
    // system stops it at an instant: it is frozen there (SIGSTOP), sent the signal and let go on.
    // ProgramRun::stop_missed tells when it had already ended by then.
    struct Stop {
        int signal_number;
        std::chrono::microseconds after;
    };
    std::optional<Stop> stop{};
};

// Seconds after which the program is killed.
inline constexpr int run_time_limit = 60;

// Runs segmora with args (argv[0] is "segmora"). The fresh directory is removed afterwards
// unless the environment variable SEGMORA_KEEP_TMP is set; its path then goes to standard error.
// A failure to start the program fails the calling test, sets start_error and returns status -1.
// (read_file, fixture and make_temp_dir come with support/files.h.)
ProgramRun run_program(const std::vector<std::string>& args, const std::string& stdin_data = "",
                       const RunSetup& setup = {});

// Runs segmora with options, then the input, then after: the input is the file in.mp3 holding
// `input`, or standard input ("-") fed with it.
ProgramRun run_on_input(const std::vector<std::string>& options, const std::string& input, bool from_pipe,
                        const std::vector<std::string>& after = {});
