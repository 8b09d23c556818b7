// The files a run reads or keeps for itself: every input named on the command line (earlier,
// current and later ones), the CUE sheet or CDDB file of -c, the silence log and the CD database
// entry. No piece may be written over one of them, whatever its name: the check compares the
// name as typed and the file it leads to (device and inode).
#pragma once

#include <string>

#include "driver/run_file.h"

struct RunContext;

// Notes the run's files in run.run_files, once, before the first input is opened.
void collect_run_files(RunContext& run);

// The run file the path would be written over, by name or by the file it leads to; none when
// it is none of them. Standard output ("-") is one when it is that file, opened for writing.
[[nodiscard]] const RunFile* run_file_at(RunContext& run, const std::string& path);
