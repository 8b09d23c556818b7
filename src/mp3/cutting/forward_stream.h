// Reading an input strictly forward (standard input, a FIFO, -k) through one buffer, with the
// header searches of header_search.h done over the buffered bytes. Both forward ways of cutting
// (the byte copy and the frame walk) use it, so that every byte read is passed on exactly once:
// written to the piece it belongs to, or dropped before the first piece begins.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "mp3/bytes/byte_source.h"
#include "mp3/input/forward_buffer.h"
#include "mp3/frames/frame_header.h"

struct Mp3Input;
class PieceWriter;
class XingPieceFacts;

// Puts the input's forward walk on its first audio frame, number 1 playing from 0 whatever a Xing
// frame said, unless the walk stands placed already. Returns whether it was placed now.
[[nodiscard]] bool place_forward_walk(Mp3Input& input);

// One piece's view of the forward buffer: reads on demand and passes the bytes it leaves behind
// to the piece's output (or drops them while no output is set).
class ForwardReader {
public:
    // Takes over what the analysis read (the first audio frame and the bytes behind it) the first
    // time. ok() is false when the analysis left the decoder's buffer in a state that cannot be.
    explicit ForwardReader(Mp3Input& input);

    bool ok() const { return ok_; }

    // Bytes passed from now on go to the piece's writer (none: they are dropped), as runs past
    // its buffer, which is flushed here.
    void set_output(PieceWriter* output);

    // Every byte passed to the output from now on is also added to the facts (none: no longer).
    void observe(XingPieceFacts* facts) { facts_ = facts; }

    // Makes the bytes before `until` readable. To make room, bytes before `passable` may be
    // passed on, but while the input has not ended never its last 128 bytes read so far (they may
    // be its ID3v1 tag, which a new tag replaces). Returns false when the input ends first.
    bool reach(std::int64_t until, std::int64_t passable) { return until <= end() || read_until(until, passable); }

    // Passes the bytes up to offset on (reading them first where needed). Returns false when the
    // input ended first; its last bytes (see reach) are then still buffered.
    bool pass_to(std::int64_t offset);

    // Drops the bytes up to offset without writing them (they must be buffered).
    void drop_to(std::int64_t offset) { buffer_.passed = std::max(buffer_.passed, std::min(offset, end())); }

    // Reads of a regular file end at offsets a whole number of reads from `offset` on.
    void phase_reads(std::int64_t offset)
    {
        buffer_.read_phase = (offset % buffer_.read_size + buffer_.read_size) % buffer_.read_size;
    }

    // Reads the rest of the input, passing all of it on but the last 128 bytes.
    void read_to_end();

    std::int64_t end() const { return buffer_.start + buffer_.size; }
    std::int64_t passed() const { return buffer_.passed; }
    bool at_end() const { return buffer_.at_end; }
    // The input stopped at a read error: what follows it is lost, so the piece is not whole.
    bool read_failed() const { return buffer_.read_failed; }

    // The length bytes from offset on, when they are all buffered; empty otherwise.
    [[nodiscard]] std::span<const unsigned char> buffered(std::int64_t offset, std::int64_t length) const
    {
        return held(offset, length);
    }

    // The big-endian word at offset, when its four bytes are buffered; 0 (no header) otherwise.
    std::uint32_t word_at(std::int64_t offset) const
    {
        const std::span<const unsigned char> bytes = held(offset, 4);
        return bytes.empty() ? 0 : header_word_at(bytes.data());
    }
    // True when the 128 bytes at offset are buffered and begin with "TAG".
    bool id3v1_at(std::int64_t offset) const;

    // True when offset lies inside the input's own closing ID3v1 tag (its last 128 bytes, when
    // they begin with "TAG"), where a header is none of its frames. Reads far enough ahead to
    // know, passing on bytes before offset.
    bool inside_closing_id3v1(std::int64_t offset);

    // Returns the offset of the next valid header word at or after offset (the raw search of the
    // header walk), or -1 when the input ends first. The word is left in input.header_search.word.
    std::int64_t find_header(std::int64_t offset);

    // Returns the offset of the next frame at or after offset whose header agrees with the stream
    // and is confirmed by an agreeing header one frame length later, or -1 when the input ends
    // first. Bytes before each candidate are passed on as the search goes.
    std::int64_t find_frame(std::int64_t offset);

private:
    // reach() for bytes not yet buffered.
    bool read_until(std::int64_t until, std::int64_t passable);
    void pass_buffered(std::int64_t offset);
    // The length buffered bytes from file offset `offset` on; empty unless they all lie inside
    // the buffer. Every position into the buffer is taken through here.
    [[nodiscard]] std::span<const unsigned char> held(std::int64_t offset, std::int64_t length) const
    {
        const std::int64_t from = offset - buffer_.start;
        if (buffer_.bytes == nullptr || from < 0 || length < 0 || from > buffer_.size || length > buffer_.size - from)
            return {};
        return {buffer_.bytes.get() + from, static_cast<std::size_t>(length)};
    }

    Mp3Input& input_;
    ForwardBuffer& buffer_;
    ByteSource* source_ = nullptr;              // where the bytes are read
    std::unique_ptr<ByteSource> own_source_;  // a forward source of this reader's own, where needed
    PieceWriter* output_ = nullptr;
    XingPieceFacts* facts_ = nullptr;
    bool ok_ = true;
    bool write_failed_ = false;  // a run of this reader's failed: it writes no more
};

// Reads a seekable input forward from offset, in the larger blocks of a regular file and at its
// own offsets (whatever else reads the file in between), instead of taking over what the
// analysis read. False when the input is no file (or its analysis left bytes to be handed out
// first); nothing is changed then. Once primed, true.
[[nodiscard]] bool prime_forward_reading(Mp3Input& input, std::int64_t offset);

// Where a piece that runs to the end of the input ends: the end of the input, or the start of the
// input's own ID3v1 tag when a new tag takes its place (and the tag lies inside the piece).
// The input must have ended.
[[nodiscard]] std::int64_t forward_piece_end(const ForwardReader& reader, bool new_tag, std::int64_t piece_begin);
