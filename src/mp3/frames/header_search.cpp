#include "mp3/frames/header_search.h"

#include <sys/types.h>

#include <array>
#include <new>

// Inputs larger than 2 GiB are positioned with fseeko and read at 64-bit offsets.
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

// Reads the window afresh at start. A short read means the input ends there, unless the read
// failed: the window then holds what was read before the failure, and the next fill, at the
// failing byte, reads nothing.
void fill_window(ByteSource& source, HeaderWindow& window, std::int64_t start)
{
    if (!window.bytes)
        window.bytes.reset(new unsigned char[HeaderWindow::capacity]);
    const ByteSource::Read read =
        source.read(start, window.bytes.get(), static_cast<std::size_t>(HeaderWindow::capacity));
    window.start = start;
    window.size = static_cast<std::int32_t>(read.got);
    window.reaches_end = !read.failed && window.size < HeaderWindow::capacity;
}

// The search over the window of a positioned source.
std::int64_t find_header_window(ByteSource& source, HeaderWindow& window, std::int64_t offset,
                                std::uint32_t& found_word)
{
    std::uint32_t word = 0;
    int shifted = 0;
    std::int64_t next = offset;  // input offset of the next byte to shift in
    for (;;) {
        const std::int64_t window_end = window.start + window.size;
        if (next < window.start || next >= window_end) {
            if (window.reaches_end && next >= window_end && next >= window.start)
                break;
            // A read that fails ends the search where it fails, as the end of the input does.
            fill_window(source, window, next);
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

// The word at offset: from the window where its four bytes lie there (a confirming word mostly
// does, a frame after the candidate), else read from the source.
int word_at(ByteSource& source, const HeaderWindow& window, std::int64_t offset, std::uint32_t& word)
{
    if (window.source == &source && offset >= window.start && offset <= window.start + window.size - 4) {
        word = header_word_at(window.bytes.get() + (offset - window.start));
        return 0;
    }
    return read_word_at(source, offset, word);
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

int read_word_at(ByteSource& source, std::int64_t offset, std::uint32_t& word)
{
    word = 0;
    if (!source.positioned())
        return source.file() != nullptr ? read_word_at(source.file(), offset, SEEK_SET, word) : -1;
    std::array<unsigned char, 4> bytes{};
    std::size_t got = 0;
    if (!read_at(source, offset, bytes.data(), bytes.size(), got) || got < 3)
        return -1;
    word = got == bytes.size() ? header_word_at(bytes.data()) : all_ones;
    return 0;
}

std::int64_t find_header(ByteSource& source, HeaderSearch& search, std::int64_t offset)
{
    if (offset < 0) {
        search.word = 0;
        return -1;
    }
    if (!source.positioned()) {
        if (source.file() == nullptr) {
            search.word = all_ones;
            return -1;
        }
        return find_header_stdio(source.file(), offset, search.word);
    }
    HeaderWindow& window = search.window;
    if (window.source != &source) {
        window.source = &source;
        window.start = 0;
        window.size = 0;
        window.reaches_end = false;
    }
    return find_header_window(source, window, offset, search.word);
}

std::int64_t find_frame(ByteSource& source, const StreamFormat& format, HeaderSearch& search, std::int64_t offset)
{
    std::int64_t candidate = find_header(source, search, offset);
    while (candidate != -1) {
        const FrameHeader header = make_frame_header(search.word, format, candidate);
        std::uint32_t following = 0;
        // A header of another version, layer or sample rate inside the audio data is no cut.
        if (header_agrees(search.word, format) && header.frame_size > 0 &&
            word_at(source, search.window, candidate + static_cast<std::int64_t>(header.frame_size), following) == 0 &&
            header_agrees(following, format)) {
            search.word = following;
            return candidate;
        }
        candidate = find_header(source, search, candidate + 1);
    }
    return -1;
}
