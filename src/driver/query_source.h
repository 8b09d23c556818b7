// The query source of -c query: the heading, the freedb client, and its result turned into a
// message and an exit status.
#pragma once

struct RunContext;
struct SplitState;

// Runs the interactive freedb query, which leaves the chosen CD's entry in query.cddb in the
// current directory. Returns when the file has been written (after "Now starting to split
// file..." and an empty line); every other result ends the run: no CD found (104), the server
// refused the conversation (107), no database entry in the answer (108), the answers ended (109).
// The answers are read from the terminal when an input file is standard input.
void run_query_source(RunContext& run, SplitState& state);
