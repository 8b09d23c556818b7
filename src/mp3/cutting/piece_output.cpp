#include "mp3/cutting/piece_output.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "mp3/frames/id3v1.h"
#include "mp3/cutting/split_result.h"

namespace {

// The Xing frame, tags and counts go through stdio; a large buffer turns them into few writes.
constexpr std::size_t output_buffer_size = std::size_t{1} << 20;

// Opens the named output, giving a file of its own the large buffer (kept in bytes).
std::FILE* open_output(const char* name, std::unique_ptr<char[]>& bytes)
{
    if (std::strcmp(name, "-") == 0)
        return stdout;
    // Made first: running out of memory must not leave an empty piece behind.
    bytes = std::make_unique_for_overwrite<char[]>(output_buffer_size);
    std::FILE* output = std::fopen(name, "wb+");
    if (output == nullptr) {
        const int error = errno;
        bytes.reset();
        errno = error;
        return nullptr;
    }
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

PieceOutput::PieceOutput(const char* name, std::span<const unsigned char> prefix)
    : name_(name), file_(open_output(name, buffer_))
{
    if (file_ == nullptr) {
        const int error = errno;
        finished_ = true;
        result_ = split_cannot_open;
        errno = error;
        return;
    }
    struct stat status {};
    if (!is_standard_output() && fstat(fileno(file_), &status) == 0 && S_ISREG(status.st_mode)) {
        removable_ = true;
        device_ = status.st_dev;
        inode_ = status.st_ino;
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
    const bool close_failed = close_piece_output(file_) != 0;
    buffer_.reset();
    if ((close_failed || prefix_failed_) && split_piece_written(result))
        result = split_write_failed;
    if (!split_piece_written(result))
        remove_file();
    result_ = result;
    return result;
}

void PieceOutput::remove_file()
{
    struct stat status {};
    if (removable_ && lstat(name_.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_dev == device_ &&
        status.st_ino == inode_)
        (void)std::remove(name_.c_str());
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
