#include "mp3/cutting/piece_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "mp3/frames/id3v1.h"
#include "mp3/cutting/split_result.h"

namespace {

// The Xing frame, tags and counts go through stdio; a large buffer turns them into few writes.
constexpr std::size_t output_buffer_size = std::size_t{1} << 20;

bool keep_existing_files = false;

// The output of a dry run: it takes every byte and keeps none, so that the pieces are cut as a
// real run cuts them with nothing written anywhere. It can be positioned like a file of its own,
// whose size is the furthest byte written, and reads as empty.
struct NowhereOutput {
    off64_t position = 0;
    off64_t size = 0;
};

std::FILE* open_nowhere()
{
    cookie_io_functions_t functions{};
    functions.read = [](void*, char*, std::size_t) -> ssize_t { return 0; };
    functions.write = [](void* cookie, const char*, std::size_t count) -> ssize_t {
        auto& output = *static_cast<NowhereOutput*>(cookie);
        output.position += static_cast<off64_t>(count);
        output.size = std::max(output.size, output.position);
        return static_cast<ssize_t>(count);
    };
    functions.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        auto& output = *static_cast<NowhereOutput*>(cookie);
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? output.position : output.size;
        if (base + *offset < 0)
            return -1;
        output.position = base + *offset;
        *offset = output.position;
        return 0;
    };
    functions.close = [](void* cookie) -> int {
        const std::unique_ptr<NowhereOutput> output(static_cast<NowhereOutput*>(cookie));
        return 0;
    };
    auto output = std::make_unique<NowhereOutput>();
    std::FILE* file = fopencookie(output.get(), "w+", functions);
    if (file != nullptr)
        (void)output.release();
    return file;
}

// Opens the named output, giving a file of its own the large buffer (kept in bytes). Returns
// none, errno telling why, when it cannot be opened.
std::FILE* open_output(const char* name, OutputFile& file, ExistingFile existing, std::unique_ptr<char[]>& bytes)
{
    if (std::strcmp(name, "-") == 0)
        return stdout;
    if (name[0] == '\0')
        return open_nowhere();
    // Made first: running out of memory must not leave an empty piece behind.
    bytes = std::make_unique_for_overwrite<char[]>(output_buffer_size);
    const int error = file.open(name, existing);
    std::FILE* output = error == 0 ? fdopen(file.descriptor(), "wb+") : nullptr;
    if (output == nullptr) {
        const int reason = error != 0 ? error : errno;
        file.discard();
        bytes.reset();
        errno = reason;
        return nullptr;
    }
    file.descriptor_taken_over();
    if (std::setvbuf(output, bytes.get(), _IOFBF, output_buffer_size) != 0)
        bytes.reset();
    return output;
}

// Closes the output; standard output is flushed and stays open, so that every piece of an "-o -"
// run reaches it in order. Returns 0, or EOF when flushing or closing failed (data may be lost).
int close_piece_output(std::FILE* output)
{
    if (output == nullptr)
        return 0;
    if (output == stdout)
        return std::fflush(stdout) == 0 ? 0 : EOF;
    // A flush that failed earlier (inside a seek) may have discarded the buffered bytes, after
    // which fclose alone would report success.
    const bool failed_before = std::ferror(output) != 0;
    const bool close_failed = std::fclose(output) != 0;
    return failed_before || close_failed ? EOF : 0;
}

}  // namespace

void set_piece_outputs_keep_existing(bool keep)
{
    keep_existing_files = keep;
}

bool piece_outputs_keep_existing()
{
    return keep_existing_files;
}

PieceOutput::PieceOutput(const char* name, std::span<const unsigned char> prefix, ExistingFile existing)
    : name_(name), file_(open_output(name, output_, existing, buffer_))
{
    if (file_ == nullptr) {
        const int error = errno;
        finished_ = true;
        result_ = split_cannot_open;
        errno = error;
        return;
    }
    if (!prefix.empty()) {
        prefix_failed_ = std::fwrite(prefix.data(), 1, prefix.size(), file_) != prefix.size();
        prefix_size_ = static_cast<std::int64_t>(prefix.size());
    }
}

PieceOutput::~PieceOutput()
{
    // Still open: the piece was cut short.
    if (!finished_)
        (void)finish(split_write_failed);
}

int PieceOutput::append_tag(const Id3v1Tag* tag)
{
    if (tag == nullptr)
        return 0;
    // Standard output takes the tag where it stands: it may be a file shared with other writers.
    if (!is_standard_output() && std::fseek(file_, 0, SEEK_END) != 0)
        return split_write_failed;
    if (std::fwrite(tag->data(), 1, tag->size(), file_) != tag->size())
        return split_write_failed;
    return 0;
}

int PieceOutput::finish(int result)
{
    if (finished_)
        return result_;
    finished_ = true;
    // The way of cutting comes here straight from the write that failed: its reason is still
    // errno, and is given back with the result.
    int error = split_piece_written(result) ? 0 : errno;
    const bool close_failed = close_piece_output(file_) != 0;
    if (close_failed && error == 0)
        error = errno;
    file_ = nullptr;
    buffer_.reset();
    if ((close_failed || prefix_failed_) && split_piece_written(result))
        result = split_write_failed;
    if (split_piece_written(result)) {
        error = output_.commit();
        if (error != 0)
            result = split_write_failed;
    } else {
        remove_file();
    }
    result_ = result;
    if (result == split_write_failed)
        errno = error != 0 ? error : EIO;
    return result;
}

void PieceOutput::remove_file()
{
    output_.discard();
}

bool write_past_buffer(std::FILE* output, const unsigned char* bytes, std::size_t count)
{
    const int descriptor = fileno(output);
    if (descriptor < 0)
        return count == 0 || std::fwrite(bytes, 1, count, output) == count;
    while (count > 0) {
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool write_all(std::FILE* output, const unsigned char* bytes, std::size_t count)
{
    return count == 0 || std::fwrite(bytes, 1, count, output) == count;
}
