#include "mp3/cutting/piece_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mp3/cutting/piece_output.h"

PieceCopy::PieceCopy(ByteSource& input, PieceWriter& output, std::int64_t from, XingPieceFacts& facts)
    : input_(input), output_(output), start_(from), facts_(facts),
      block_(static_cast<unsigned char*>(::operator new[](block_size + block_slack, std::align_val_t{block_alignment})))
{
    // Whatever went out before (a tag, the Xing frame) leaves the blocks straddling the output's
    // pages, which costs every write; a shorter first block puts the rest on whole blocks again.
    const std::int64_t written = output.offset();
    if (written > 0) {
        const std::int64_t to_whole_block = block_size - static_cast<std::int64_t>(written) % block_size;
        if (to_whole_block >= least_first_block)
            block_limit_ = to_whole_block;
    }
}

std::int64_t PieceCopy::finish(std::int64_t end)
{
    fill_to(end, end);
    const std::int64_t reached = std::min(end, start_ + length_);
    if (!write_out(reached))
        return -1;
    return reached;
}

bool PieceCopy::fill_to(std::int64_t keep_from, std::int64_t until)
{
    while (start_ + length_ < until) {
        if (length_ == block_limit_) {
            const std::int64_t drop = std::min(keep_from, start_ + length_);
            if (drop == start_ || !write_out(drop))
                return false;
            // A write short of the block's end leaves the output as many bytes short of a whole
            // block: the next block is as much longer, so that the writes after it end on whole
            // blocks again (a write across the blocks costs the file system more).
            if (length_ <= block_slack)
                block_limit_ = block_size + length_;
        }
        const ByteSource::Read read =
            input_.read(start_ + length_, block_.get() + length_, static_cast<std::size_t>(block_limit_ - length_));
        if (read.got == 0)
            return false;
        length_ += static_cast<std::int64_t>(read.got);
    }
    return true;
}

bool PieceCopy::write_out(std::int64_t offset)
{
    const std::int64_t count = offset - start_;
    if (count <= 0)
        return !write_failed_;
    if (!output_.put_run({block_.get(), static_cast<std::size_t>(count)}))
        write_failed_ = true;
    facts_.add_audio({block_.get(), static_cast<std::size_t>(count)});
    block_limit_ = block_size;
    std::memmove(block_.get(), block_.get() + count, static_cast<std::size_t>(length_ - count));
    length_ -= count;
    start_ = offset;
    return !write_failed_;
}
