// One file a run reads or keeps for itself, which no piece may be written over (run_files.h).
#pragma once

#include <sys/types.h>

#include <string>

struct RunFile {
    std::string name;   // as typed, or the fixed name in the working directory
    const char* what;   // how a message names it: "the input", "the CUE sheet", ...
    // Whether the run itself writes it anew (the log, the entry): its file is then looked up at
    // each check rather than once.
    bool rewritten = false;
    bool found = false;  // whether it existed when it was noted (device and inode then known)
    dev_t device = 0;
    ino_t inode = 0;
};
