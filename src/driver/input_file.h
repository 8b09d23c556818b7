// The one owner of the current input file on the driver's side.
#pragma once

#include <cstdio>
#include <memory>

// Closes the input once, when the next input takes its place or the run ends (fatal exits
// included); standard input is never closed, so a later "-" still finds it.
struct InputFileClose {
    void operator()(std::FILE* file) const
    {
        if (file != stdin)
            std::fclose(file);
    }
};
using InputFile = std::unique_ptr<std::FILE, InputFileClose>;
