// The freedb client: finds one CD in the freedb database by search words, interactively, and
// leaves its entry in query.cddb in the current directory for the CDDB file reader.
#pragma once

#include "cddb/dialogue_input.h"

struct CdDescription;

// Results of freedb_query.
inline constexpr int freedb_written = 0;       // query.cddb has been written
inline constexpr int freedb_no_cd = -1;        // the search found no CD
inline constexpr int freedb_refused = -4;      // greeting or hello refused, or no answer to the read
inline constexpr int freedb_no_entry = -5;     // the answer holds no database entry
inline constexpr int freedb_input_ended = -6;  // the answers ended before the query was complete

// Runs the whole query: proxy settings (and their dialogue on the first run), search words,
// listing, choice, read. Answers come from input. Sets the description's genre from the chosen
// category. When the answers end, prints "Error: the input ended before the query was
// answered." on standard error and returns freedb_input_ended. Network, file and memory failures
// end the run with status 1.
[[nodiscard]] int freedb_query(CdDescription& cd, DialogueInput& input);
