// The mode drivers beside the track loop: the CD source, the sync-error split, the silence split
// and the wrapped-album extraction. None returns a result: each returns once its work is done
// and ends the run (a fatal exit of common/exit.h, with the status named here) where it cannot
// go on.
#pragma once

#include <cstdio>

struct MemberDirectories;
struct RunContext;
struct SplitState;

// Reads the -c source (a CUE sheet, a CDDB file, or the query's query.cddb once run_query_source
// has written it) into run.cd and sets run.track_count; the pieces take their names and tags from
// run.cd later. A sheet that names several files, or a source that yields no track, ends the run
// with its message and status 110; the query ends it as run_query_source says (104 to 109); a
// description that cannot be opened, with the system's error (1).
void read_cd_source(RunContext& run, SplitState& state);

// Splits the current input at the breaks of streams joined end to end (-e), or prints the plan
// (-P). Ends the run when the walk finds nothing to write: no break (123), too many sync errors
// (124), a read or seek error (122); when the user refuses the number of tracks ("Aborted.", 125);
// and where the plan's checks and writer end it (plan_checks.h: a piece that would be the input,
// 126; piece_results.h: a piece that failed, 127).
void run_sync_error_split(RunContext& run, SplitState& state, const char* input_word);

// Splits the current input at its silences (-s), read from the silence log or found by a scan
// whose progress line it shows, or prints the plan (-P). No silence found: the error line with
// the average level, and run.exit_status becomes exit_status::no_silence (the run goes on with the
// next input). Ends the run where the plan's checks and writer end it (plan_checks.h: a piece that
// would be the input, 128).
void run_silence_split(RunContext& run, SplitState& state, const char* input_word);

// Extracts or lists the members of a wrapped album from the open file named input_word. A bad
// Catenix CRC is asked about on standard input (unless quiet). An index that cannot be read
// through ends the run: not wrapped, "file is not wrapped or might be damaged! Try -e option."
// (102); its length unknown (134); a newer index version (135); the bad CRC refused, "Aborted."
// (125); no members (136); a damaged entry (wrap_damaged_exit with a newline, 133); the CRC's
// range not reachable, the system's error for "fseeko" (1). The members are then written where
// write_wrap_plan says, or listed on standard output with -l, a Catenix member's directories made
// first: one that cannot be made ends the run with member_directory_exit.
void run_wrap_file(RunContext& run, std::FILE* file, const char* input_word);

// Flushes standard output, writes the leading text on standard error and ends the run with
// "file is damaged or not complete!", status 133.
[[noreturn]] void wrap_damaged_exit(const char* leading_text);

// A member's directory that could not be made (make_wrap_member_directories): the system's error
// for the directory's name, status 1.
[[noreturn]] void member_directory_exit(const MemberDirectories& failure);
