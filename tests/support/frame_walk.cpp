/*
 * Works out MPEG audio frame lengths from four-byte headers and follows them through a buffer. One
 * function decodes and validates a header; frame_size_at passes on its length, and walk_frames
 * uses that length to reach the next header. A size of 0 means an invalid header throughout and
 * ends the walk.
 */
#include "support/frame_walk.h"

namespace {

// kbit/s by bitrate index; 0 marks the free format and the forbidden index 15.
constexpr int mpeg1_layer1[16] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0};
constexpr int mpeg1_layer2[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
constexpr int mpeg1_layer3[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int mpeg2_layer1[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0};
constexpr int mpeg2_layer23[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
// MPEG-2 halves these and MPEG-2.5 quarters them: 44100 becomes 22050 or 11025.
constexpr int mpeg1_sample_rates[4] = {44100, 48000, 32000, 0};

struct Header {
    int version;  // bits 20-19: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    int layer;    // 1 to 3
    int rate_index;
    int size;     // 0 when the header is not valid
};

Header read_header(const unsigned char* h)
{
    // The layer bits count backwards: 3 is Layer I, 1 is Layer III, and the reserved 0 comes out
    // as 4.
    Header header{(h[1] >> 3) & 3, 4 - ((h[1] >> 1) & 3), (h[2] >> 2) & 3, 0};
    // Rate index 3 must be turned away before the divisions below, since its sample rate is 0.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || header.version == 1 || header.layer == 4 || header.rate_index == 3)
        return header;
    const bool mpeg1 = header.version == 3;
    // Chosen through pointers: GCC 12 with -fsanitize=undefined miscompiles a subscript of a
    // conditional expression and reads a wrong entry.
    const int* table = mpeg1 ? (header.layer == 1 ? mpeg1_layer1 : header.layer == 2 ? mpeg1_layer2 : mpeg1_layer3)
                             : (header.layer == 1 ? mpeg2_layer1 : mpeg2_layer23);
    const int bitrate = table[h[2] >> 4] * 1000;
    const int divisor = mpeg1 ? 1 : header.version == 2 ? 2 : 4;
    const int sample_rate = mpeg1_sample_rates[header.rate_index] / divisor;
    const int padding = (h[2] >> 1) & 1;
    if (bitrate == 0)
        return header;
    if (header.layer == 1)
        header.size = (12 * bitrate / sample_rate + padding) * 4;
    else if (header.layer == 2 || mpeg1)
        header.size = 144 * bitrate / sample_rate + padding;
    else
        header.size = 72 * bitrate / sample_rate + padding;
    return header;
}

}  // namespace

std::size_t frame_size_at(const unsigned char* data, std::size_t size, std::int64_t offset)
{
    // Only the four header bytes must lie inside the data; the frame itself may run past the end.
    if (offset < 0 || static_cast<std::size_t>(offset) + 4 > size)
        return 0;
    return static_cast<std::size_t>(read_header(data + offset).size);
}

FrameWalk walk_frames(const unsigned char* data, std::size_t size, std::int64_t first)
{
    FrameWalk walk;
    auto at = static_cast<std::size_t>(first);
    Header kind{};
    while (at + 4 <= size) {
        const Header header = read_header(data + at);
        if (header.size == 0)
            break;
        // The first header sets the kind. Bitrate is not compared, so streams of variable bitrate
        // are walked whole.
        if (walk.starts.empty())
            kind = header;
        else if (header.version != kind.version || header.layer != kind.layer || header.rate_index != kind.rate_index)
            break;
        walk.starts.push_back(static_cast<std::int64_t>(at));
        at += static_cast<std::size_t>(header.size);
    }
    walk.end = static_cast<std::int64_t>(at);
    return walk;
}
