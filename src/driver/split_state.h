// The split state's lifecycle: made once per run by the driver, which owns it, and released
// with the input it holds. The record itself (common/split_state.h) is what the readers and
// namers fill.
#pragma once

#include <memory>

#include "common/split_state.h"

// A new state with every byte zero. Out of memory: std::bad_alloc.
SplitState* split_state_alloc();

// Releases the input and clears every member. No state: nothing.
void split_state_reset(SplitState* state);

// Releases the Mp3Input (its Xing copy, silence list and decoder state); input becomes none. No
// state or no input: nothing. The file it read stays open: it belongs to the driver's InputFile,
// which closes it once the next input has taken its place.
void split_state_close_input(SplitState* state);

// split_state_reset, then releases the record. No state: nothing.
void split_state_free(SplitState* state);

struct SplitStateFree {
    void operator()(SplitState* state) const { split_state_free(state); }
};
using SplitStateOwner = std::unique_ptr<SplitState, SplitStateFree>;
