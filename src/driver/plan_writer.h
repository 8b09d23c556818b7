// The one writer: carries out the piece plan of any mode. It names every piece by one rule,
// checks the whole plan before its first piece, writes the pieces through the engine, prints
// their progress lines and turns each result into the run's status. The naming is in
// piece_names.h, the plan's checks in plan_checks.h, the results' lines in piece_results.h.
#pragma once

#include <string>
#include <vector>

#include "driver/piece_names.h"
#include "driver/piece_plan.h"

struct Mp3Input;
struct RunContext;
struct SplitState;
struct WrapAlbum;

// Writes the plan's pieces in order (the fixed-time mode adding pieces until the input ends),
// with the kind's progress lines and closing lines, and sets run.exit_status from the results.
// Ends the run for what ends it (a piece that cannot start, an output that cannot be created, the
// sync split's failed piece).
//
// The dry run (-P) does all of this but write: each piece is cut as the run cuts it, into
// nowhere, with the same questions, warnings, errors and statuses, and no progress lines. One
// line a piece then goes to standard output: begin, end and length in min.sec.hh, as the run cut
// it (a cut moved by auto-adjust where it moved to, the input's end for a piece the input ended
// first; end "EOF" and length "-" for a piece asked to the end); with exact cuts the piece's
// first and last sample beside them; then the name. A piece the run leaves empty has
// "EMPTY (holds no frame)" for its length; the pieces past the input's end that the run never
// reaches are not shown. The sync split's pieces are byte ranges: their begin and end are byte
// offsets.
void write_plan(RunContext& run, SplitState& state, Mp3Input& input, PiecePlan& plan, const PlanInput& where);

// The wrapped album's plan of members: every member's name checked first (one that names no file
// inside the output tree or passes 511 characters ends the run with its progress line, "FAILED"
// and status 133; one two members share, status 1), then each member written in turn with its
// progress line, "OK" after it. A member's directory that cannot be made ends the run before its
// progress line (member_directory_exit, status 1); a file that cannot be made, after it: a newline
// and the system's error for the member's path (status 1); a file that cannot be written, closed
// or put at its name, "FAILED" and the write failure's report (status 1); any other failure of the
// member (its offsets, an input that ends first, the input itself at its name), "FAILED" and
// wrap_damaged_exit (status 133). With -P the members' byte ranges and paths are printed on
// standard output instead.
void write_wrap_plan(RunContext& run, const PiecePlan& plan, const WrapAlbum& album, const PlanInput& where);
