/*
 * Asks fstat about the stream's descriptor, so the read position stays put and unflushed writes
 * are not counted.
 */
#include "common/file_length.h"

#include <sys/stat.h>

std::int64_t file_length(std::FILE* file)
{
    const int descriptor = fileno(file);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return -1;
    return static_cast<std::int64_t>(status.st_size);
}
