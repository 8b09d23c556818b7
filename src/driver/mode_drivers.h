// The mode drivers beside the track loop: the CD source, the sync-error split, the silence split
// and the wrapped-album extraction.
#pragma once

#include <cstdio>

struct RunContext;
struct SplitState;

// Reads the -c source into run.cd, fills the state from it (fill_state_from_description) and sets
// the run's track count. An unusable source ends the run with its message and status 110.
void read_cd_source(RunContext& run, SplitState& state);

// Splits the current input at the breaks of streams joined end to end (-e).
void run_sync_error_split(RunContext& run, SplitState& state, const char* input_word);

// Splits the current input at its silences (-s).
void run_silence_split(RunContext& run, SplitState& state, const char* input_word);

// Extracts or lists the members of a wrapped album from the open file named input_word. A bad
// Catenix CRC is asked about on standard input (unless quiet). An index that cannot be read
// through ends the run: not wrapped, "file is not wrapped or might be damaged! Try -e option."
// (102); its length unknown (134); a newer index version (135); the bad CRC refused, "Aborted."
// (125); no members (136); a damaged entry (wrap_damaged_exit with a newline, 133); the CRC's
// range not reachable, the system's error for "fseeko" (1).
void run_wrap_file(RunContext& run, std::FILE* file, const char* input_word);

// Flushes standard output, writes the leading text on standard error and ends the run with
// "file is damaged or not complete!", status 133.
[[noreturn]] void wrap_damaged_exit(const char* leading_text);
