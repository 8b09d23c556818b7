/*
 * Hands out an input's bytes in one of two ways: at given offsets through pread, or in order
 * through read_input. byte_source makes the choice on first use and keeps it in input.source,
 * unless choose_byte_source has already set one. Reading by offset needs a regular file or a block
 * device; other inputs fall back to the forward source.
 */
#include "mp3/byte_source.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "mp3/mp3_input.h"

namespace {

class FileSource : public ByteSource {
public:
    // The descriptor is borrowed from the FILE and not closed here, so the file must stay open as
    // long as the source is used.
    FileSource(std::FILE* file, const struct stat& status) : descriptor_(fileno(file))
    {
        file_ = file;
        regular_file_ = S_ISREG(status.st_mode);
    }
    [[nodiscard]] bool positioned() const override { return true; }
    [[nodiscard]] Read read(std::int64_t offset, unsigned char* into, std::size_t count) override
    {
        Read done;
        // pread may give less than asked: of 100 bytes wanted, 60 may come first, and the next
        // turn asks for 40 at offset + 60.
        while (done.got < count) {
            const ssize_t got = pread(descriptor_, into + done.got, count - done.got,
                                      static_cast<off_t>(offset + static_cast<std::int64_t>(done.got)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                done.failed = true;
            // Zero is the end of the file: the count stays short and failed stays false.
            if (got <= 0)
                break;
            done.got += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    int descriptor_;
};

// Keeps a reference to the input, which must therefore outlive the source and stay at its address.
class StreamSource : public ByteSource {
public:
    StreamSource(Mp3Input& input, const struct stat* status) : input_(input)
    {
        file_ = input.file;
        if (status != nullptr) {
            regular_file_ = S_ISREG(status->st_mode);
            pipe_ = S_ISFIFO(status->st_mode);
        }
    }
    [[nodiscard]] bool positioned() const override { return false; }
    [[nodiscard]] Read read(std::int64_t /*offset*/, unsigned char* into, std::size_t count) override
    {
        Read done;
        done.got = read_input(input_, into, count);
        // A short count alone may just be the end of the input; only the file's error flag makes
        // it a failure.
        done.failed = done.got < count && input_.file != nullptr && std::ferror(input_.file) != 0;
        return done;
    }

private:
    Mp3Input& input_;
};

bool status_of(std::FILE* file, struct stat& status)
{
    return file != nullptr && fileno(file) >= 0 && fstat(fileno(file), &status) == 0;
}

// A regular file or a block device; anything else is read forward.
bool can_be_positioned(const struct stat& status)
{
    return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
}


}  // namespace

std::unique_ptr<ByteSource> forward_source(Mp3Input& input)
{
    struct stat status {};
    const bool known = status_of(input.file, status);
    // The constructor only reads the status and keeps no pointer to it, so a local is enough.
    return std::make_unique<StreamSource>(input, known ? &status : nullptr);
}

void choose_byte_source(Mp3Input& input, bool positioned)
{
    struct stat status {};
    // With positioned false even a regular file is read forward.
    if (positioned && status_of(input.file, status) && can_be_positioned(status))
        input.source = std::make_unique<FileSource>(input.file, status);
    else
        input.source = forward_source(input);
}

std::unique_ptr<ByteSource> positioned_source(std::FILE* file)
{
    struct stat status {};
    if (!status_of(file, status) || !can_be_positioned(status))
        return nullptr;
    return std::make_unique<FileSource>(file, status);
}

ByteSource& byte_source(Mp3Input& input)
{
    if (!input.source)
        choose_byte_source(input, true);
    return *input.source;
}
