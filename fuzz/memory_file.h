// Fuzz inputs as files with a descriptor, the way the program reads a named input, so that the
// code paths that read by descriptor (pread) are reached too.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Returns the bytes as a file open for reading at its start, or none when one cannot be made.
inline std::FILE* open_as_file(const std::uint8_t* data, std::size_t size)
{
    const int descriptor = memfd_create("segmora_fuzz", 0);
    if (descriptor < 0)
        return nullptr;
    if (write(descriptor, data, size) != static_cast<ssize_t>(size) || lseek(descriptor, 0, SEEK_SET) != 0) {
        close(descriptor);
        return nullptr;
    }
    std::FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr)
        close(descriptor);
    return file;
}
