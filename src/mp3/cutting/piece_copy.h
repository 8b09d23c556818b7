// The copy of a frame-mode piece made while its end walk reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <span>

#include "mp3/bytes/byte_source.h"
#include "mp3/frames/frame_header.h"
#include "mp3/cutting/piece_output.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/xing/xing_frame.h"

// Reads the input forward in large blocks during the end walk of a piece and writes every byte
// of the piece as it passes. The walk looks at four bytes of each frame; reading the piece once
// for the walk and again for the copy cost almost twice the copy alone. The block always starts
// at the first byte not yet written, and the walk only moves forward, so each byte of the piece is
// read once and written once. The blocks go to the piece's writer as runs.
class PieceCopy {
public:
    // Copies from the input's positioned source, from the file offset `from` on, into the piece's
    // writer; facts sees every byte written.
    PieceCopy(ByteSource& input, PieceWriter& output, std::int64_t from, XingPieceFacts& facts);

    // The header word at offset, which must not lie before the bytes already written. Returns
    // false when the input holds fewer than four bytes there.
    bool word_at(std::int64_t offset, std::uint32_t& word)
    {
        if (offset < start_)
            return false;
        // Most words lie in the block already; only the others need a read.
        if (start_ + length_ < offset + 4 && !fill_to(offset, offset + 4))
            return false;
        word = header_word_at(block_.get() + (offset - start_));
        return true;
    }

    // The bytes of the block from offset on; empty when offset lies outside it.
    [[nodiscard]] std::span<const unsigned char> held_from(std::int64_t offset) const
    {
        if (offset < start_ || offset > start_ + length_)
            return {};
        return {block_.get() + (offset - start_), static_cast<std::size_t>(start_ + length_ - offset)};
    }

    // Writes the rest of the piece up to end. Returns the offset reached: end, or less when the
    // input ended first; -1 when writing failed.
    std::int64_t finish(std::int64_t end);

    [[nodiscard]] bool write_failed() const { return write_failed_; }


private:
    // Measured on the benchmark's 100 MB input: 128 KiB blocks cost a quarter more time than
    // 256 KiB ones, and 1 MiB blocks no less.
    static constexpr std::int64_t block_size = output_block;
    // The block holds this much more, so that a write cut short by a header word across its end
    // can be made up by the next (fill_to).
    static constexpr std::int64_t block_slack = 4096;
    static constexpr std::size_t block_alignment = 4096;
    // A first block shorter than this is not worth its write: the copy then stays off the blocks.
    static constexpr std::int64_t least_first_block = 4096;

    // Reads until the block holds the bytes up to `until`, writing out and dropping the bytes
    // before `keep_from` whenever the block is full. Returns false when the input ends first.
    bool fill_to(std::int64_t keep_from, std::int64_t until);

    // Writes the block's bytes before offset and moves the rest to the front.
    bool write_out(std::int64_t offset);

    ByteSource& input_;
    PieceWriter& output_;
    std::int64_t start_;       // file offset of block_[0]: the first byte not yet written
    XingPieceFacts& facts_;    // sees every byte written
    std::int64_t length_ = 0;  // bytes held
    std::int64_t block_limit_ = block_size;  // bytes the block may hold before it is written out
    struct AlignedFree {
        void operator()(unsigned char* bytes) const { ::operator delete[](bytes, std::align_val_t{block_alignment}); }
    };
    std::unique_ptr<unsigned char[], AlignedFree> block_;
    bool write_failed_ = false;
};
