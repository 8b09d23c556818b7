#include "driver/mode_drivers.h"

// These modes arrive with their own readers and scanners; until then a run in them ends after the
// information line with status 0, having written nothing.

void run_sync_error_split(RunContext& /*run*/, SplitState& /*state*/, const char* /*input_word*/) {}

void run_silence_split(RunContext& /*run*/, SplitState& /*state*/, const char* /*input_word*/) {}

void run_wrap_file(RunContext& /*run*/, std::FILE* /*file*/) {}
