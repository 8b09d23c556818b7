// What the engine gave back for a piece, turned into the end of its progress line, its warnings
// and errors, and what it means for the run; and the track modes' closing lines.
#pragma once

#include <string>

#include "driver/piece_plan.h"
#include "mp3/cutting/split_result.h"

struct Mp3Input;
struct RunContext;
struct SplitState;

// What one result means for the run, by the plan's kind.
enum class Outcome { written, written_last, empty, empty_last, failed };

// Says that the write of the piece at path failed, with the system's reason (error); newline:
// whether the line ends here. A broken pipe (EPIPE) ends the run, status 1; otherwise returns.
void report_write_failure(const std::string& path, int error, SplitState* state, bool newline = true);

// Prints the piece's warnings and returns its result code (split_result.h), errno set to the
// system's reason when its output could not be created.
[[nodiscard]] int piece_result(const PieceResult& result);

// The standard, fixed-time and CD modes' result of a piece: the end of its progress line (none in
// a dry run) and what it means. Ends the run for a piece that cannot start, an output that cannot
// be created, a broken pipe, and a CD or chapter track the input ends before.
[[nodiscard]] Outcome report_track_result(int result, const PiecePlan& plan, const PlannedPiece& piece,
                                          const std::string& path, SplitState& state, int error, bool dry);

// The silence split's result of a piece, the same way. Ends the run for an output that cannot be
// created and a broken pipe.
[[nodiscard]] Outcome report_silence_result(int result, const std::string& path, SplitState& state, int error,
                                            bool dry);

// The sync split's result of a piece. Returns Outcome::written; any failed piece ends the run,
// status 127 (an output that cannot be created, status 1).
[[nodiscard]] Outcome report_sync_result(int result, const std::string& path, SplitState& state, int error);

// The track modes' closing lines (none with -q). failed: how many pieces failed.
void print_track_closing(const RunContext& run, const PiecePlan& plan, const Mp3Input& input, int failed);
