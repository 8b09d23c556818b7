// The lines the wrap mode shows while an album's index is read, on standard error.
#pragma once

#include <string>

#include "wrap/wrap_index.h"

// The text for a step of wrap_open, as it is shown the moment the reader gets there: the
// "Detected file created with: ..." line, the CRC's "please wait... " without its newline, then
// "OK" or "BAD", and "Total files: N".
[[nodiscard]] std::string wrap_progress_text(WrapStep step, const WrapIndex& index);

// Shows wrap_progress_text on standard error: the progress function the wrap mode hands the reader.
void show_wrap_progress(WrapStep step, const WrapIndex& index);
