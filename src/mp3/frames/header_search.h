// The searches for frame headers in a file: the next valid header word, and the next frame that a
// second header one frame length later confirms. They work on the file, the stream's format and a
// read window, which the input analysis keeps with each input (mp3_input.h calls them on it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "mp3/frames/frame_header.h"

// A window of input bytes that find_header scans instead of going through stdio, so that a header
// walk costs one pread per 64 KiB rather than a seek per frame. The bytes are keyed by the FILE*
// and its descriptor: the input is never written while it is read, so a filled window stays true
// for as long as the same file is read through the same record.
struct HeaderWindow {
    static constexpr std::int32_t capacity = 64 * 1024;
    std::unique_ptr<unsigned char[]> bytes;  // allocated on first use
    const std::FILE* file = nullptr;         // the stream the bytes were read for
    int descriptor = -1;
    std::int64_t start = 0;                  // file offset of bytes[0]
    std::int32_t size = 0;                   // valid bytes
    bool reaches_end = false;                // the read stopped short: the file ends at start + size
    bool unusable = false;                   // pread does not work on this file: plain stdio
};

// Reads the big-endian word at offset from origin (SEEK_SET, SEEK_CUR, SEEK_END). The end-of-file
// indicator is tested before each of the four byte reads: set, the result is -1. A read at the end
// shifts in all one bits (EOF). Returns -1 when positioning fails or at the end, 0 otherwise.
[[nodiscard]] int read_word_at(std::FILE* file, std::int64_t offset, int origin, std::uint32_t& word);

// Returns the offset of the next valid header word whose four bytes lie in the file at or after
// offset, or -1 at the end of the file (or for a negative offset). The word is left in word (all
// ones at the end, 0 for a negative offset). When the file has a descriptor that supports pread
// the bytes come from window and the FILE* position is left where it was; otherwise the search
// reads through stdio and leaves the position just past the word.
[[nodiscard]] std::int64_t find_header(std::FILE* file, HeaderWindow& window, std::int64_t offset,
                                       std::uint32_t& word);

// Returns the offset of the next header at or after offset that agrees with the stream's format
// (header_agrees) and is confirmed by an agreeing header word exactly one frame length later, or
// -1 at the end. A candidate that fails is given up and the search goes on from the byte after it.
// word holds the confirming word and the FILE* stands just past it.
[[nodiscard]] std::int64_t find_frame(std::FILE* file, const StreamFormat& format, HeaderWindow& window,
                                      std::int64_t offset, std::uint32_t& word);
