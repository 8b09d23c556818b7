/*
 * Creates and releases the split state; freeing runs through reset, which closes the input first,
 * while the record still points to it.
 */
#include "driver/split_state.h"

#include "mp3/input/mp3_input.h"

SplitState* split_state_alloc()
{
    return new SplitState{};
}

void split_state_close_input(SplitState* state)
{
    if (state == nullptr || state->input == nullptr)
        return;
    // The pointer is cleared after the release, so a repeated close or a later free does not
    // release the input twice.
    mp3_input_free(state->input);
    state->input = nullptr;
}

void split_state_reset(SplitState* state)
{
    if (state == nullptr)
        return;
    split_state_close_input(state);
    state->splitpoints.fill(0.0f);
}

void split_state_free(SplitState* state)
{
    if (state == nullptr)
        return;
    split_state_reset(state);
    delete state;
}
