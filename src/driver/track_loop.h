// The loop that writes the pieces of one input file in the standard, -c and -t modes.
#pragma once

struct RunContext;
struct SplitState;

// Writes the pieces of the current input (state.input, already analysed) named by input_word as
// typed; ogg and standard_input tell its kind. Ends the run through split_state_error_exit where a
// piece cannot start (131 in the CD mode, 132 otherwise), for an output that is the input itself
// (130), and for a bad -t time (129).
void run_track_loop(RunContext& run, SplitState& state, const char* input_word, bool standard_input, bool ogg);
