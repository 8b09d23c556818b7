// The plan's checks: every piece's path before the first byte of the plan is written, a piece
// the fixed-time mode adds as it runs, and the wrapped album's members. Each check that fails
// ends the run with its message.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/piece_plan.h"
#include "driver/piece_names.h"

struct Mp3Input;
struct RunContext;
struct SplitState;

// The paths of a plan's pieces in plan order, and the place of the first piece each path was
// given: a name two pieces would share is found in one look-up, however many pieces the plan
// holds (a fixed-time plan of a long input holds tens of thousands).
struct PlanPaths {
    std::vector<std::string> in_order;
    std::unordered_map<std::string, std::size_t> first_piece;

    [[nodiscard]] const std::string& operator[](std::size_t place) const { return in_order[place]; }
};

// Adds path as the plan's next piece's.
void add_plan_path(PlanPaths& paths, std::string path);

// Every piece's path, checked before a byte is written; the first failing check ends the run:
// - a name that passes 511 characters: "Error: output file name longer than 511 characters: NAME",
//   status 1;
// - a name that is the input itself: "Error: input and output are the same file.", with the
//   kind's status (130 for the track modes, 128 for the silence split, 126 for the sync split);
// - a name given to two pieces of the plan, or to a piece an earlier input of the run was
//   written to: a message naming both, status 1;
// - a name that leads to a file the run reads or keeps, a link or a directory, and with
//   --no-clobber any file (every such piece named in one refusal).
// The fixed-time mode's windows that start inside the input's known length (but for its last
// frames, where a window may hold nothing) get the same checks of their own names. Standard
// output ("-") may take every piece unless it is a file of the run.
// Returns the paths in plan order.
[[nodiscard]] PlanPaths check_plan(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan,
                                   const PlanInput& where);

// The same checks for a piece added to the plan as it runs (the fixed-time mode's next window):
// its path is added to paths; a taken name (--no-clobber) refuses it at once.
void check_added(RunContext& run, SplitState& state, Mp3Input& input, const PiecePlan& plan, const PlanInput& where,
                 const PlannedPiece& piece, PlanPaths& paths);

// Ends the run, status 1, when path is one another piece of the plan (paths, in plan order) or a
// piece of an earlier input of the run was given, naming both. Standard output ("-") passes.
void check_path_is_free(const RunContext& run, const PiecePlan& plan, const PlannedPiece& piece,
                        const std::string& path, const PlanPaths& paths, SplitState* state);

// Ends the run when path leads to a file the run reads or keeps (with run_file_status), a link or
// a directory (status 1). Returns whether a file is at the path, for --no-clobber.
[[nodiscard]] bool check_name_is_a_piece(RunContext& run, const PiecePlan& plan, const PlannedPiece& piece,
                                         const std::string& path, const char* current_input, SplitState* state,
                                         int run_file_status);

// Ends the run, status 1, when a folder of a member's path below the -d directory is a link.
void check_member_folders(const PlannedPiece& piece, const std::string& path, const char* output_dir);

// With --no-clobber and any piece taken (paths: their paths, in the same order), ends the run,
// status 1, with one line for each; otherwise returns.
void refuse_existing(const RunContext& run, const PiecePlan& plan, const std::vector<const PlannedPiece*>& taken,
                     const std::vector<std::string>& paths, SplitState* state);
