#include "mp3/frame_header.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "mp3/mp3_input.h"

// Inputs larger than 2 GiB are positioned with fseeko/pread; both need a 64-bit off_t.
static_assert(sizeof(off_t) == 8, "build with a 64-bit off_t (_FILE_OFFSET_BITS=64)");

const std::array<std::array<std::array<std::int32_t, 16>, 3>, 2> bitrate_table{{
    {{
        {128, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {128, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {128, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    }},
    {{
        {128, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {128, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
        {128, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    }},
}};

const std::array<const char*, 5> channel_mode_names{"Mono", "Dual Mono", "Joint Stereo", "Stereo", "?"};

namespace {

constexpr std::uint32_t sync_mask = 0xFFE00000u;
constexpr std::uint32_t layer_mask = 0x00060000u;  // 11 = I, 10 = II, 01 = III
constexpr std::uint32_t layer_one_bits = 0x00060000u;
constexpr std::uint32_t version_bit = 0x00080000u;
constexpr std::uint32_t protection_bit = 0x00010000u;
constexpr std::uint32_t all_ones = 0xFFFFFFFFu;

int bitrate_index_of(std::uint32_t word) { return static_cast<int>((word >> 12) & 0xF); }
int sample_rate_index_of(std::uint32_t word) { return static_cast<int>((word >> 10) & 0x3); }

// The stdio form of the search: one byte read per step, the end-of-file indicator decides.
std::int64_t find_header_stdio(Mp3Input& input, std::int64_t offset)
{
    std::FILE* file = input.file;
    if (read_word_at(file, offset, SEEK_SET, input.header_word) != 0 || std::feof(file))
        return -1;
    while (header_bitrate_index(input.header_word) == 0) {
        // A read error sets no end-of-file indicator and would feed all-one bytes forever.
        if (std::feof(file) || std::ferror(file))
            return -1;
        input.header_word = (input.header_word << 8) | static_cast<std::uint32_t>(std::getc(file));
        ++offset;
    }
    return offset;
}

enum class FillResult { filled, failed };

// Reads the window afresh at start. A short read means the file ends there.
FillResult fill_window(HeaderWindow& window, std::int64_t start)
{
    if (!window.bytes) {
        window.bytes.reset(new (std::nothrow) unsigned char[HeaderWindow::capacity]);
        if (!window.bytes)
            return FillResult::failed;
    }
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
std::int64_t find_header_window(Mp3Input& input, std::int64_t offset)
{
    HeaderWindow& window = input.header_window;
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
                input.header_word = word;
                return next - 4;
            }
        }
    }
    input.header_word = all_ones;
    return -1;
}

}  // namespace

int header_bitrate_index(std::uint32_t word)
{
    if ((word & sync_mask) != sync_mask)
        return 0;
    if ((word & layer_mask) == 0)
        return 0;
    const int index = bitrate_index_of(word);
    // Free format (index 0) is refused along with the forbidden 15, since 0 is also this
    // function's answer for an invalid word.
    if (index == 15 || index == 0)
        return 0;
    if (sample_rate_index_of(word) == 3)
        return 0;
    // MPEG-1 Layer I without CRC and the 0xFFFE form: this turns away runs of 0xFF bytes.
    if ((word & version_bit) != 0 && (word & layer_mask) == layer_one_bits && (word & protection_bit) != 0)
        return 0;
    if ((word & 0xFFFF0000u) == 0xFFFE0000u)
        return 0;
    return index;
}

bool header_agrees(std::uint32_t word, const StreamInfo& info)
{
    if (header_bitrate_index(word) == 0)
        return false;
    const int version = static_cast<int>((word >> 19) & 3);  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    if (version == 1 || static_cast<std::int32_t>((word >> 19) & 1) != info.mpeg_id)
        return false;
    if (4 - static_cast<std::int32_t>((word & layer_mask) >> 17) != info.layer)
        return false;
    return header_sample_rate(word) == info.sample_rate;
}

std::int32_t header_sample_rate(std::uint32_t word)
{
    const int version = static_cast<int>((word >> 19) & 3);  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    const int index = sample_rate_index_of(word);
    if (version == 1 || index == 3)
        return 0;
    constexpr std::array<std::int32_t, 3> mpeg1_rates{44100, 48000, 32000};
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: index 0 gives 44100, 22050 or 11025
    // Hz.
    const int shift = version == 3 ? 0 : version == 2 ? 1 : 2;
    return mpeg1_rates[static_cast<std::size_t>(index)] >> shift;
}

FrameHeader make_frame_header(std::uint32_t word, const StreamInfo& info, std::int64_t offset)
{
    FrameHeader header{};
    header.offset = offset;
    header.padding = static_cast<std::int32_t>((word >> 9) & 1);
    // Only a record that the analysis has not filled has these out of range; its frames get no
    // length rather than an index outside the table or a division by zero.
    if (info.layer < 1 || info.layer > 3 || (info.mpeg_id != 0 && info.mpeg_id != 1) || info.sample_rate <= 0)
        return header;
    header.bitrate = bitrate_table[static_cast<std::size_t>(1 - info.mpeg_id)][static_cast<std::size_t>(info.layer - 1)]
                                  [static_cast<std::size_t>(header_bitrate_index(word))];
    header.frame_size = (header.bitrate * 144000) / (info.sample_rate << (1 - info.mpeg_id)) + header.padding;
    return header;
}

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

std::int64_t find_header(Mp3Input& input, std::int64_t offset)
{
    if (offset < 0) {
        input.header_word = 0;
        return -1;
    }
    HeaderWindow& window = input.header_window;
    const int descriptor = input.file != nullptr ? fileno(input.file) : -1;
    if (window.file != input.file || window.descriptor != descriptor) {
        window.file = input.file;
        window.descriptor = descriptor;
        window.start = 0;
        window.size = 0;
        window.reaches_end = false;
        window.unusable = descriptor < 0;
    }
    const std::int64_t found = find_header_window(input, offset);
    if (found != -2)
        return found;
    return find_header_stdio(input, offset);
}

std::int64_t find_frame(Mp3Input& input, std::int64_t offset)
{
    std::int64_t candidate = find_header(input, offset);
    while (candidate != -1) {
        const FrameHeader header = make_frame_header(input.header_word, input.info, candidate);
        std::uint32_t following = 0;
        // A header of another version, layer or sample rate inside the audio data is no cut.
        if (header_agrees(input.header_word, input.info) && header.frame_size > 0 &&
            read_word_at(input.file, candidate + static_cast<std::int64_t>(header.frame_size), SEEK_SET, following) == 0 &&
            header_agrees(following, input.info)) {
            input.header_word = following;
            return candidate;
        }
        candidate = find_header(input, candidate + 1);
    }
    return -1;
}
