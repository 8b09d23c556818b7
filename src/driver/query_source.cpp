/*
 * Holds the freedb dialogue and turns its result into a return or an exit. The command line's
 * words are checked first, because they decide where the answers are read from. The query then
 * runs, and its result code picks the message and the status. Only a written entry lets the caller
 * go on.
 */
#include "driver/query_source.h"

#include <cstdio>

#include "cddb/dialogue_input.h"
#include "cddb/freedb_client.h"
#include "common/exit.h"
#include "common/exit_status.h"
#include "common/split_state.h"
#include "driver/run_options.h"
#include "splitpoints/input_kind.h"

namespace {

// The answers must not come from standard input when it carries an input file.
bool standard_input_is_data(const RunContext& run)
{
    for (int i = 0; i < run.word_count; ++i) {
        if (classify_input(run.words[i], false, run.options.quiet).standard_input)
            return true;
    }
    return false;
}

}  // namespace

void run_query_source(RunContext& run, SplitState& state)
{
    std::fprintf(stderr, "CDDB QUERY. Insert album and artist informations to find cd.\n");
    int result = freedb_no_cd;
    {
        // The inner block destroys the dialogue input before the result is reported, ahead of
        // every exit below.
        DialogueInput input = open_dialogue_input(standard_input_is_data(run));
        result = freedb_query(run.cd, input);
    }
    std::fflush(stdout);
    switch (result) {
    case freedb_written:
        std::fprintf(stderr, "Now starting to split file...\n\n");
        return;
    case freedb_no_cd:
        std::fprintf(stderr, "Error: No cd found in this search!\n");
        // No break follows: the cases rely on this call not returning, or control would fall into
        // the next one.
        split_state_error_exit("", &state, exit_status::query_no_cd);
    case freedb_refused:
        std::fprintf(stderr, "Error: Bad communication or server cowardly refused to give informations!\n");
        split_state_error_exit("", &state, exit_status::query_refused);
    case freedb_no_entry:
        std::fprintf(stderr, "Error: An error occurred while trying to read server answer.\n");
        split_state_error_exit("", &state, exit_status::query_no_entry);
    default:
        split_state_error_exit("", &state, exit_status::query_input_ended);
    }
}
