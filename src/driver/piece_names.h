// The one rule that names every piece of a plan: the -o pattern or the mode's default name, the
// extension and the -d directory; and the fixed-time mode's windows, which are named as they come.
#pragma once

#include <string>

#include "driver/piece_plan.h"

struct RunContext;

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

// The piece's name before the directory: the -o pattern or the mode's default name, made visible
// where a description's text is in it, with its extension; "-" when the pieces go to standard
// output.
[[nodiscard]] std::string piece_name(const RunContext& run, const PiecePlan& plan, const PlannedPiece& piece,
                                     const PlanInput& where);

// Window `number` (from 1) of the fixed-time mode, into piece: from cut number - 1 to cut number,
// cut k lying at k lengths of plan.step_milliseconds, at sample floor(k x length x rate) from
// the length as typed; its name and its tag's "From ... To ..." from the same exact times.
// piece's other texts are left as they are.
void fixed_time_window(const PiecePlan& plan, int number, int rate, const PlanInput& where, PlannedPiece& piece);

// The fixed-time mode's window after last, named like the rest; returns it.
[[nodiscard]] PlannedPiece next_window(const PiecePlan& plan, const PlannedPiece& last, const PlanInput& where, int rate);
