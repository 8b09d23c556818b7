/*
 * Reads an input's bytes by offset through pread, or in order through a function the caller
 * supplies. read_at serves callers that need a certain place from either kind: it uses a
 * positioned source's own read, and otherwise seeks the stdio file first. The file's status
 * decides which inputs positioned_source accepts.
 */
#include "mp3/bytes/byte_source.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/file_length.h"

namespace {

bool status_of(std::FILE* file, struct stat& status)
{
    // The order matters: fileno needs a file, and a stream without a descriptor gives a negative
    // number that must not reach fstat.
    return file != nullptr && fileno(file) >= 0 && fstat(fileno(file), &status) == 0;
}

// A regular file or a block device; anything else is read forward.
bool can_be_positioned(const struct stat& status)
{
    return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
}

class FileSource : public ByteSource {
public:
    FileSource(std::FILE* file, const struct stat& status) : descriptor_(fileno(file))
    {
        file_ = file;
        regular_file_ = S_ISREG(status.st_mode);
    }
    [[nodiscard]] bool positioned() const override { return true; }
    [[nodiscard]] Read read(std::int64_t offset, unsigned char* into, std::size_t count) override
    {
        Read done;
        // Goes on after a partial read, each time at offset plus what has arrived, until count is
        // met, the file ends or an error stops it.
        while (done.got < count) {
            const ssize_t got = pread(descriptor_, into + done.got, count - done.got,
                                      static_cast<off_t>(offset + static_cast<std::int64_t>(done.got)));
            // A signal that interrupts the call is no read error; the same range is asked for
            // again.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                done.failed = true;
            if (got <= 0)
                break;
            done.got += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    const int descriptor_;  // all that a read uses, never changed: reads on several threads need no lock
};

}  // namespace

std::int64_t ByteSource::length() const
{
    return file_ != nullptr ? file_length(file_) : -1;
}

bool read_at(ByteSource& source, std::int64_t offset, unsigned char* into, std::size_t count, std::size_t& got)
{
    // Cleared first, so a caller that gets false still finds a count of 0.
    got = 0;
    if (offset < 0)
        return false;
    if (source.positioned()) {
        got = source.read(offset, into, count).got;
        // True says that the offset could be used, not that count bytes came: at the end of the
        // file got is smaller, even 0.
        return true;
    }
    std::FILE* const file = source.file();
    if (file == nullptr || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    got = std::fread(into, 1, count, file);
    return true;
}

std::unique_ptr<ByteSource> positioned_source(std::FILE* file)
{
    struct stat status {};
    if (!status_of(file, status) || !can_be_positioned(status))
        return nullptr;
    return std::make_unique<FileSource>(file, status);
}

// The context is kept as a bare pointer and passed to each call of next, so it must live as long
// as the source.
ForwardSource::ForwardSource(std::FILE* file, std::size_t (*next)(void* context, unsigned char* into, std::size_t count),
                             void* context)
    : next_(next), context_(context)
{
    file_ = file;
    struct stat status {};
    if (status_of(file, status)) {
        regular_file_ = S_ISREG(status.st_mode);
        pipe_ = S_ISFIFO(status.st_mode);
    }
}

ByteSource::Read ForwardSource::read(std::int64_t /*offset*/, unsigned char* into, std::size_t count)
{
    Read done;
    done.got = next_(context_, into, count);
    // The error flag stays set until cleared, so it is consulted only when the count came up
    // short.
    done.failed = done.got < count && file_ != nullptr && std::ferror(file_) != 0;
    return done;
}
