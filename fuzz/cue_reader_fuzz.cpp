// The CUE reader on arbitrary bytes: never a crash or a read past a line, and what it returns
// describes the tracks it read.
#include <cstddef>
#include <cstdint>

#include "cddb/cue_reader.h"
#include "description_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The lowest refusal: a sheet whose tracks go backwards.
    return fuzz_description(data, size, read_cue_stream, CdSourceKind::cue_sheet, cue_going_back);
}
