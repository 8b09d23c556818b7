#include "mp3/frames/header_search.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <new>

// Inputs larger than 2 GiB are positioned with fseeko/pread; both need a 64-bit off_t.
static_assert(sizeof(off_t) == 8, "build with a 64-bit off_t (_FILE_OFFSET_BITS=64)");

namespace {

constexpr std::uint32_t all_ones = 0xFFFFFFFFu;

// The stdio form of the search: one byte read per step, the end-of-file indicator decides.
std::int64_t find_header_stdio(std::FILE* file, std::int64_t offset, std::uint32_t& word)
{
    if (read_word_at(file, offset, SEEK_SET, word) != 0 || std::feof(file))
        return -1;
    while (header_bitrate_index(word) == 0) {
        // A read error sets no end-of-file indicator and would feed all-one bytes forever.
        if (std::feof(file) || std::ferror(file))
            return -1;
        word = (word << 8) | static_cast<std::uint32_t>(std::getc(file));
        ++offset;
    }
    return offset;
}

enum class FillResult { filled, failed };

// Reads the window afresh at start. A short read means the file ends there.
FillResult fill_window(HeaderWindow& window, std::int64_t start)
{
    if (!window.bytes)
        window.bytes.reset(new unsigned char[HeaderWindow::capacity]);
    window.size = 0;
    window.reaches_end = false;
    std::int32_t got = 0;
    while (got < HeaderWindow::capacity) {
        const ssize_t n = pread(window.descriptor, window.bytes.get() + got,
                                static_cast<std::size_t>(HeaderWindow::capacity - got),
                                static_cast<off_t>(start + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return FillResult::failed;
        }
        if (n == 0)
            break;
        got += static_cast<std::int32_t>(n);
    }
    window.start = start;
    window.size = got;
    window.reaches_end = got < HeaderWindow::capacity;
    return FillResult::filled;
}

// Returns the search result, or -2 when the window cannot serve this file (use stdio instead).
std::int64_t find_header_window(HeaderWindow& window, std::int64_t offset, std::uint32_t& found_word)
{
    if (window.unusable)
        return -2;
    std::uint32_t word = 0;
    int shifted = 0;
    std::int64_t next = offset;  // file offset of the next byte to shift in
    for (;;) {
        const std::int64_t window_end = window.start + window.size;
        if (next < window.start || next >= window_end) {
            if (window.reaches_end && next >= window_end && next >= window.start)
                break;
            if (fill_window(window, next) == FillResult::failed) {
                // A descriptor that cannot be read at an offset (a pipe) never will be.
                if (window.size == 0 && errno == ESPIPE)
                    window.unusable = true;
                window.size = 0;
                window.reaches_end = false;
                return -2;
            }
            if (window.size == 0)
                break;
        }
        const unsigned char* byte = window.bytes.get() + (next - window.start);
        const unsigned char* const end = window.bytes.get() + window.size;
        while (byte < end) {
            word = (word << 8) | *byte++;
            ++next;
            if (shifted < 4)
                ++shifted;
            if (shifted == 4 && header_bitrate_index(word) != 0) {
                found_word = word;
                return next - 4;
            }
        }
    }
    found_word = all_ones;
    return -1;
}

}  // namespace

int read_word_at(std::FILE* file, std::int64_t offset, int origin, std::uint32_t& word)
{
    word = 0;
    if (fseeko(file, static_cast<off_t>(offset), origin) != 0)
        return -1;
    for (int i = 0; i < 4; ++i) {
        if (std::feof(file))
            return -1;
        // getc's EOF is all one bits and is ORed in whole.
        word = (word << 8) | static_cast<std::uint32_t>(std::getc(file));
    }
    return 0;
}

std::int64_t find_header(std::FILE* file, HeaderWindow& window, std::int64_t offset, std::uint32_t& word)
{
    if (offset < 0) {
        word = 0;
        return -1;
    }
    const int descriptor = file != nullptr ? fileno(file) : -1;
    if (window.file != file || window.descriptor != descriptor) {
        window.file = file;
        window.descriptor = descriptor;
        window.start = 0;
        window.size = 0;
        window.reaches_end = false;
        window.unusable = descriptor < 0;
    }
    const std::int64_t found = find_header_window(window, offset, word);
    if (found != -2)
        return found;
    return find_header_stdio(file, offset, word);
}

std::int64_t find_frame(std::FILE* file, const StreamFormat& format, HeaderWindow& window, std::int64_t offset,
                        std::uint32_t& word)
{
    std::int64_t candidate = find_header(file, window, offset, word);
    while (candidate != -1) {
        const FrameHeader header = make_frame_header(word, format, candidate);
        std::uint32_t following = 0;
        // A header of another version, layer or sample rate inside the audio data is no cut.
        if (header_agrees(word, format) && header.frame_size > 0 &&
            read_word_at(file, candidate + static_cast<std::int64_t>(header.frame_size), SEEK_SET, following) == 0 &&
            header_agrees(following, format)) {
            word = following;
            return candidate;
        }
        candidate = find_header(file, window, candidate + 1, word);
    }
    return -1;
}
