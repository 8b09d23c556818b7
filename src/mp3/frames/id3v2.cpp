/*
 * Reads the size in an ID3v2 header, whose bytes are base-128 digits. id3v2_size gives the bare
 * field from a file, leading_id3v2_size the whole tag's length from memory, so the two results are
 * not interchangeable.
 */
#include "mp3/frames/id3v2.h"

#include <sys/types.h>

#include <cstring>

std::int64_t id3v2_size(std::FILE* file, std::int64_t offset)
{
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return 0;
    unsigned char marker[3];
    if (std::fread(marker, 1, sizeof marker, file) != sizeof marker ||
        std::memcmp(marker, "ID3", sizeof marker) != 0)
        return 0;
    // Version and flags.
    if (std::fseek(file, 3, SEEK_CUR) != 0)
        return 0;
    unsigned char size_bytes[4];
    if (std::fread(size_bytes, 1, sizeof size_bytes, file) != sizeof size_bytes)
        return 0;
    std::int64_t size = 0;
    for (const unsigned char byte : size_bytes)
        size = size * 128 + byte;
    return size;
}

std::int64_t leading_id3v2_size(std::span<const unsigned char> bytes)
{
    if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0 || bytes[3] == 0xFF || bytes[4] == 0xFF)
        return 0;
    std::int64_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        // A size byte holds seven bits; a set top bit means this is no tag.
        if ((bytes[i] & 0x80) != 0)
            return 0;
        size = size * 128 + bytes[i];
    }
    const bool footer = (bytes[5] & 0x10) != 0;
    // Size bytes 0, 0, 2, 1 give 257, so the tag takes 267 bytes, or 277 with a footer.
    return 10 + size + (footer ? 10 : 0);
}
