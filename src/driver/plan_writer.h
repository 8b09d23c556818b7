// The one writer: carries out the piece plan of any mode. It names every piece by one rule,
// checks the whole plan before its first piece, writes the pieces through the engine, prints
// their progress lines and turns each result into the run's status.
#pragma once

#include <string>
#include <vector>

#include "driver/piece_plan.h"

struct Mp3Input;
struct RunContext;
struct SplitState;
struct WrapAlbum;

// The input the plan was made for, as the run names it.
struct PlanInput {
    const char* word = "";       // as typed; "-" for standard input
    bool standard_input = false;
    bool ogg = false;
};

// The output path of a piece: the -o pattern or the mode's default name, the extension, the
// parts of the path fitted to the file system, and the -d directory in front. A name is never
// cut; returns false (path unchanged) when the whole would pass 511 characters.
//
// Text from a description never makes standard output ("-" is standard output only when the
// pattern is "-" itself), an empty name, ".", ".." or a hidden file: a name that would start with
// '.' loses its leading dots, and one that is then empty is "Track NN". Control bytes never reach
// a name (the clean-up drops them).
[[nodiscard]] bool plan_piece_path(const RunContext& run, const PiecePlan& plan, const PlannedPiece& piece,
                                   const PlanInput& where, std::string& path);

// Window `number` (from 1) of the fixed-time mode, into piece: from cut number - 1 to cut number,
// cut k lying at k lengths of plan.step_milliseconds, at sample floor(k x length x rate) from
// the length as typed; its name and its tag's "From ... To ..." from the same exact times.
// piece's other texts are left as they are.
void fixed_time_window(const PiecePlan& plan, int number, int rate, const PlanInput& where, PlannedPiece& piece);

// Every piece's path, checked before a byte is written; the first failing check ends the run:
// - a name that passes 511 characters: "Error: output file name longer than 511 characters: NAME",
//   status 1;
// - a name that is the input itself: "Error: input and output are the same file.", with the
//   kind's status (130 for the track modes, 128 for the silence split, 126 for the sync split);
// - a name given to two pieces of the plan, or to a piece an earlier input of the run was
//   written to: a message naming both, status 1;
// - a name that leads to a file the run reads or keeps, a link or a directory, and with
//   --no-clobber any file (every such piece named in one refusal).
// The fixed-time mode's windows that start inside the input's known length get the same checks
// of their own names. Standard output ("-") may take every piece unless it is a file of the run.
// Returns the paths in plan order.
[[nodiscard]] std::vector<std::string> check_plan(RunContext& run, SplitState& state, Mp3Input& input,
                                                  const PiecePlan& plan, const PlanInput& where);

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
// progress line, "OK" after it. A member that cannot be written ends the run with status 133. With
// -P the members' byte ranges and paths are printed on standard output instead.
void write_wrap_plan(RunContext& run, const PiecePlan& plan, const WrapAlbum& album, const PlanInput& where);
