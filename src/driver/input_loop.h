// The run over the input files, one at a time: telling its kind, opening it, the analysis, the
// information line and the choice of the mode driver.
#pragma once

struct RunContext;
struct SplitState;

// Splits one input file in the run's mode: opens it (it becomes run.input_file, closing the
// previous one), analyses it into state.input, prints the information line and runs the mode's
// driver. Fatal conditions end the run from here (status 1 for a path that cannot be opened,
// 119 for an input that must be seekable, 102 and 103 for Ogg, 121 for an input that is not MP3).
void split_input_file(RunContext& run, SplitState& state, const char* word);

// Hands one input file to the wrap driver (-w, -l), without a split state.
void wrap_input_file(RunContext& run, const char* word);
