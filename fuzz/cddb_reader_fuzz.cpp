// The CDDB reader on arbitrary bytes: never a crash or a read past a line, and what it returns
// describes the tracks it read.
#include <cstddef>
#include <cstdint>

#include "cddb/cddb_reader.h"
#include "description_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz_description(data, size, read_cddb_stream, CdSourceKind::cddb_file, cddb_unusable);
}
