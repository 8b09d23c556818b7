// The yes-or-no questions the engine asks about a doubtful input.
#pragma once

#include <cstdio>

// Writes the question to standard error and reads one line of answer from answers (none means
// standard input). A question answered on a terminal while standard error goes elsewhere is also
// shown on that terminal. Only the first 30 characters of the line count; the rest of it is read
// and dropped, so that it cannot stand as the answer to a later question. Returns the answer's
// first character, or '\0' when the input ended before an answer.
[[nodiscard]] char ask_question(std::FILE* answers, const char* question);

// The question when sync errors pile up in an input: returns on an answer starting with 'y';
// any other answer ends the run with "Aborted." and status 125.
void ask_to_go_on_past_sync_errors(std::FILE* answers);
