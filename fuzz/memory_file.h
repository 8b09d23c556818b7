// Fuzz inputs as files with a descriptor, the way the program reads a named input, so that the
// code paths that read by descriptor (pread) are reached too.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// Runs read over the bytes twice, as a memory stream (no descriptor: the program reads through
// plain stdio) and as a file with a descriptor (the program's read window serves the searches),
// and aborts when the two results differ. read takes the stream and the size.
template <typename Read>
void expect_same_through_stdio_and_descriptor(const std::uint8_t* data, std::size_t size, Read read)
{
    if (size == 0)
        return;
    std::vector<std::uint8_t> bytes(data, data + size);

    std::FILE* memory = fmemopen(bytes.data(), bytes.size(), "rb");
    if (memory == nullptr)
        return;
    const auto by_stdio = read(memory, size);
    std::fclose(memory);

    std::FILE* file = open_as_file(bytes.data(), bytes.size());
    if (file == nullptr)
        return;
    const auto by_descriptor = read(file, size);
    std::fclose(file);

    if (!(by_stdio == by_descriptor))
        std::abort();
}
