// The analysis of an input's start over arbitrary bytes: tags, junk, Xing frames and truncated
// frames must give an input or none, never a fault. Quiet mode never asks a question. The bytes
// are a file with a descriptor, as a named input is, so the reads by descriptor are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/exit.h"
#include "memory_file.h"
#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* file = open_as_file(data, size);
    if (file == nullptr)
        return 0;
    for (bool frame_mode : {false, true}) {
        std::rewind(file);
        try {
            Mp3InputOwner input = open_mp3_input(file, true, frame_mode);
        } catch (const ExitRequest&) {
            // A fatal exit is an orderly end of the run, not a finding.
        }
    }
    std::fclose(file);
    return 0;
}
