// An account of an MPEG audio stream that does not depend on the program's searches: frame
// starts walked from each header's own length, with tables of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FrameWalk {
    // Offsets of the frames met, the first one included.
    std::vector<std::int64_t> starts;
    // Where the walk stopped: past the last frame (beyond the data when that frame is cut short),
    // or at the first bytes that are no header of the stream's kind.
    std::int64_t end = 0;
};

// The length of the frame whose header starts at offset (MPEG-1, -2 or -2.5, Layers I to III, no
// free format), or 0 when no valid header starts there.
std::size_t frame_size_at(const unsigned char* data, std::size_t size, std::int64_t offset);

inline std::size_t frame_size_at(const std::string& data, std::int64_t offset)
{
    return frame_size_at(reinterpret_cast<const unsigned char*>(data.data()), data.size(), offset);
}

// Walks from first, frame by frame, while the headers are valid (MPEG-1, -2 or -2.5, Layers I to
// III, no free format) and keep the first frame's version, layer and sample rate.
FrameWalk walk_frames(const unsigned char* data, std::size_t size, std::int64_t first);

inline FrameWalk walk_frames(const std::vector<unsigned char>& data, std::int64_t first)
{
    return walk_frames(data.data(), data.size(), first);
}

inline FrameWalk walk_frames(const std::string& data, std::int64_t first)
{
    return walk_frames(reinterpret_cast<const unsigned char*>(data.data()), data.size(), first);
}
