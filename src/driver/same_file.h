// Whether a name leads to the very file that is open as the input: outputs are created with
// truncation, so writing one over the input would destroy it.
#pragma once

#include <cstdio>

// True when the name (as typed, relative to the working directory) is the open file, by device
// and inode: "./a.mp3", links and a directory that is the input's own all count. A name that does
// not exist yet, or a file whose status cannot be had, is not the input.
[[nodiscard]] bool names_open_file(const char* name, std::FILE* file);
