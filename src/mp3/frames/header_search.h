// The searches for frame headers in an input: the next valid header word, and the next frame that
// a second header one frame length later confirms. They read the input's byte source at the
// offsets they search, with the stream's format and a record of their own (HeaderSearch), which
// the input analysis keeps with each input (mp3_input.h calls them on it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "mp3/bytes/byte_source.h"
#include "mp3/frames/frame_header.h"

// A window of input bytes that find_header scans on a positioned source, so that a header walk
// costs one read per 64 KiB rather than one per frame. The bytes are keyed by the source: the
// input is never written while it is read, so a filled window stays true for as long as the same
// source is read through the same record.
struct HeaderWindow {
    static constexpr std::int32_t capacity = 64 * 1024;
    std::unique_ptr<unsigned char[]> bytes;  // allocated on first use
    const ByteSource* source = nullptr;      // the source the bytes were read from
    std::int64_t start = 0;                  // input offset of bytes[0]
    std::int32_t size = 0;                   // valid bytes
    bool reaches_end = false;                // the read stopped short: the input ends at start + size
};

// What the header searches keep between calls: their window, and the word the last search left.
struct HeaderSearch {
    HeaderWindow window;
    std::uint32_t word = 0;
};

// Reads the big-endian word at offset from origin (SEEK_SET, SEEK_CUR, SEEK_END) through stdio.
// The end-of-file indicator is tested before each of the four byte reads: set, the result is -1.
// A read at the end shifts in all one bits (EOF). Returns -1 when positioning fails or at the end,
// 0 otherwise.
[[nodiscard]] int read_word_at(std::FILE* file, std::int64_t offset, int origin, std::uint32_t& word);

// The word at offset of the source, as the stdio form gives it: a fourth byte past the end reads
// as all one bits; fewer than three bytes there is no word. Returns 0, or -1 for no word. A
// source that is not positioned is read through stdio on its file (read_word_at above, which
// leaves the file's position just past the word).
[[nodiscard]] int read_word_at(ByteSource& source, std::int64_t offset, std::uint32_t& word);

// Returns the offset of the next valid header word whose four bytes lie in the input at or after
// offset, or -1 at the end of the input (or for a negative offset). The word is left in
// search.word (all ones at the end, 0 for a negative offset). A positioned source is read into
// search.window, its file's position untouched; a read that fails ends the search at the byte it
// fails on, as the input's end would. Any other source is read through stdio on its file, which
// the search leaves just past the word.
[[nodiscard]] std::int64_t find_header(ByteSource& source, HeaderSearch& search, std::int64_t offset);

// Returns the offset of the next header at or after offset that agrees with the stream's format
// (header_agrees) and is confirmed by an agreeing header word exactly one frame length later, or
// -1 at the end. A candidate that fails is given up and the search goes on from the byte after it.
// search.word holds the confirming word; a source that is not positioned has its file's position
// just past it.
[[nodiscard]] std::int64_t find_frame(ByteSource& source, const StreamFormat& format, HeaderSearch& search,
                                      std::int64_t offset);
