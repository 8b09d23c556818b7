// The sync-error split (-e): cuts an input that is several MP3 streams joined end to end at the
// boundaries the header walk finds, copying the bytes between them as they are.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/exit.h"
#include "common/exit_status.h"
#include "common/split_state.h"
#include "driver/mode_drivers.h"
#include "driver/plan_writer.h"
#include "driver/question.h"
#include "driver/run_options.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/split_result.h"
#include "mp3/input/sync_errors.h"

namespace {

// Ends the run for every result of the walk that leaves nothing to write.
void end_run_unless_found(int result, SplitState& state)
{
    switch (result) {
    case sync_tracks_found:
        return;
    case sync_no_errors:
        split_state_error_exit("sorry, no sync errors found. Can't split file.", &state, exit_status::no_sync_errors);
    case sync_too_many_errors:
        split_state_error_exit("too many sync errors! Are you sure this is a valid mp3 stream?", &state,
                               exit_status::too_many_sync_errors);
    default:
        split_state_error_exit("an error occurred while processing file!", &state, exit_status::sync_walk_failed);
    }
}

}  // namespace

void run_sync_error_split(RunContext& run, SplitState& state, const char* input_word)
{
    const RunOptions& options = run.options;
    Mp3Input& input = *state.input;
    TrackOffsets offsets{};
    std::fprintf(stderr, "Processing file to detect possible split points, please wait...\n");
    std::uint32_t found = 0;
    end_run_unless_found(detect_sync_errors(input, offsets, &found), state);
    const auto tracks = static_cast<long>(found);
    std::fprintf(stderr, "Total tracks found: %ld\n", tracks);
    // Only a lower-case 'n' refuses; the end of the input at the question goes on, as a quiet
    // run would.
    if (!options.quiet &&
        ask_question(run.answers, "Is this a reasonable number of tracks for this file? (y/n) ") == 'n') {
        std::fprintf(stderr, "Aborted.\n");
        split_state_error_exit("", &state, exit_status::aborted);
    }

    PiecePlan plan;
    plan.kind = PlanKind::sync;
    plan.piece_total = static_cast<int>(tracks);
    for (long i = 0; i < tracks; ++i) {
        PlannedPiece piece;
        piece.number = static_cast<int>(i + 1);
        piece.begin_offset = offsets[static_cast<std::size_t>(i)];
        piece.end_offset = offsets[static_cast<std::size_t>(i) + 1];
        char label[32];
        std::snprintf(label, sizeof label, "Track %02d", piece.number);
        piece.name.default_name = label;
        plan.pieces.push_back(std::move(piece));
    }
    const PlanInput where{input_word, false, false};
    write_plan(run, state, input, plan, where);
}
