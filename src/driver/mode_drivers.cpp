#include "driver/mode_drivers.h"

#include "common/exit.h"

// These modes arrive with their own readers and scanners; until then choosing one ends the run
// after the information line with a message, rather than with status 0 and nothing written.

void run_sync_error_split(RunContext& /*run*/, SplitState& state, const char* /*input_word*/)
{
    split_state_error_exit("-e: splitting at sync errors is not available in this build yet.", &state, 1);
}

void run_silence_split(RunContext& /*run*/, SplitState& state, const char* /*input_word*/)
{
    split_state_error_exit("-s: splitting at silences is not available in this build yet.", &state, 1);
}
