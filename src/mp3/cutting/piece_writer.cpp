#include "mp3/cutting/piece_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "mp3/cutting/split_result.h"

off_t piece_start_in(std::FILE* output)
{
    // A dry run's output has no descriptor and is positioned as a file is.
    if (fileno(output) < 0)
        return ftello(output);
    const int flags = fcntl(fileno(output), F_GETFL);
    if (flags == -1 || (flags & O_APPEND) != 0)
        return -1;
    return ftello(output);
}

namespace {

// Writes every byte to the descriptor. Returns false when writing failed.
bool write_to_descriptor(int descriptor, std::span<const unsigned char> bytes)
{
    const unsigned char* at = bytes.data();
    std::size_t count = bytes.size();
    while (count > 0) {
        const ssize_t written = ::write(descriptor, at, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        at += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

PieceWriter::PieceWriter(const char* name, std::span<const unsigned char> id3v2_tag)
{
    output_.emplace(name, id3v2_tag);
    open_error_ = output_->opened() ? 0 : errno;
}

PieceWriter::~PieceWriter()
{
    if (!finished_ && adopted_ != nullptr)
        (void)finish(split_write_failed);
}

void PieceWriter::note_failure()
{
    if (!failed_)
        write_error_ = errno;
    failed_ = true;
}

int PieceWriter::finish(int result)
{
    if (adopted_ == nullptr) {
        // Standard output stays open for the next piece, which goes behind this one.
        if (output_->is_standard_output())
            back_to_the_end();
        if (failed_ && split_piece_written(result))
            result = split_write_failed;
        // The output's end takes the reason of the write that failed first from errno.
        if (failed_ && write_error_ != 0)
            errno = write_error_;
        return output_->finish(result);
    }
    if (failed_ && split_piece_written(result))
        result = split_write_failed;
    if (finished_)
        return result_;
    finished_ = true;
    int error = failed_ ? write_error_ : 0;
    if (split_piece_written(result) && !adopted_->keep()) {
        result = split_write_failed;
        error = errno;
    }
    if (!split_piece_written(result)) {
        const int reason = error != 0 ? error : errno;
        adopted_->discard();
        errno = reason;
    }
    result_ = result;
    return result;
}

bool PieceWriter::copy_from(ByteSource& input, std::int64_t begin, std::int64_t end)
{
    if (begin < 0 || end < begin || !input.positioned())
        return false;
    // Plain reads and writes of blocks that stay in the core's cache: members start at any byte,
    // and copy_file_range from offsets off the page grid took half as long again as this.
    constexpr std::size_t block_size = std::size_t{128} << 10;
    auto block = std::make_unique_for_overwrite<unsigned char[]>(block_size);
    for (std::int64_t position = begin; position < end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(end - position, block_size));
        const ByteSource::Read got = input.read(position, block.get(), want);
        if (got.got > 0 && !put_run({block.get(), got.got}))
            return false;
        if (got.got < want)
            return false;
        position += static_cast<std::int64_t>(got.got);
    }
    return true;
}

void PieceWriter::start_piece()
{
    if (adopted_ != nullptr)
        return;
    if (std::fflush(output_->file()) != 0)
        note_failure();
    buffered_ = false;
    piece_start_ = piece_start_in(output_->file());
}

void PieceWriter::back_to_the_end()
{
    // Going back to the end is put off until something is written there: a read-write stream
    // reads the output's last block back in when it is positioned at its end.
    if (!patched_)
        return;
    patched_ = false;
    if (std::fseek(output_->file(), 0, SEEK_END) != 0)
        note_failure();
}

void PieceWriter::put(std::span<const unsigned char> bytes)
{
    back_to_the_end();
    if (adopted_ != nullptr) {
        (void)put_run(bytes);
        return;
    }
    if (!write_all(output_->file(), bytes.data(), bytes.size()))
        note_failure();
    buffered_ = true;
}

void PieceWriter::flush_if_buffered()
{
    if (!buffered_ || adopted_ != nullptr)
        return;
    if (std::fflush(output_->file()) != 0)
        note_failure();
    buffered_ = false;
}

bool PieceWriter::put_run(std::span<const unsigned char> bytes)
{
    back_to_the_end();
    bool written = true;
    if (adopted_ != nullptr) {
        written = write_to_descriptor(adopted_->descriptor(), bytes);
    } else {
        if (buffered_) {
            written = std::fflush(output_->file()) == 0;
            buffered_ = false;
        }
        if (!write_past_buffer(output_->file(), bytes.data(), bytes.size()))
            written = false;
    }
    if (!written)
        note_failure();
    return written;
}

std::int64_t PieceWriter::offset() const
{
    if (adopted_ != nullptr)
        return ::lseek(adopted_->descriptor(), 0, SEEK_CUR);
    return ftello(output_->file());
}

PieceWriter::Patch PieceWriter::patch_prefix(std::span<const unsigned char> frame)
{
    if (adopted_ != nullptr)
        return Patch::cannot_position;
    std::FILE* const file = output_->file();
    if (piece_start_ < 0 || fseeko(file, piece_start_, SEEK_SET) != 0)
        return Patch::cannot_position;
    if (!write_all(file, frame.data(), frame.size())) {
        note_failure();
        return Patch::failed;
    }
    buffered_ = true;
    patched_ = true;
    return Patch::done;
}

void PieceWriter::put_tag(const Id3v1Tag* tag)
{
    if (tag == nullptr)
        return;
    back_to_the_end();
    if (adopted_ != nullptr) {
        (void)put_run(*tag);
        return;
    }
    if (output_->append_tag(tag) != split_ok)
        note_failure();
    buffered_ = true;
}
