#include "mp3/sync_errors.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/splitpoint.h"
#include "mp3/frame_header.h"
#include "mp3/mp3_input.h"

namespace {

constexpr std::int64_t id3v1_size = 128;

// Sets the version, layer and sample rate that a valid header word gives its own frame, as the
// frame lengths need them. Returns false for the reserved version, which has no sample rates.
bool stream_of_word(std::uint32_t word, StreamInfo& params)
{
    const std::int32_t sample_rate = header_sample_rate(word);
    if (sample_rate == 0)
        return false;
    params.mpeg_id = static_cast<std::int32_t>((word >> 19) & 1);
    params.layer = 4 - static_cast<std::int32_t>((word >> 17) & 3);
    params.sample_rate = sample_rate;
    return true;
}

// Returns the offset of the first header at or after offset whose frame, measured by the word's
// own stream parameters, is followed exactly there by a header of the same stream; -1 when no
// such frame follows. Leaves the found frame's word in word and its stream's parameters in params.
std::int64_t find_stream_start(Mp3Input& input, std::int64_t offset, std::uint32_t& word, StreamInfo& params)
{
    for (std::int64_t candidate = find_header(input, offset); candidate != -1;
         candidate = find_header(input, candidate + 1)) {
        const std::uint32_t candidate_word = input.header_word;
        if (!stream_of_word(candidate_word, params))
            continue;
        const FrameHeader frame = make_frame_header(candidate_word, params, candidate);
        // The confirming word is read on its own: scanning on from there for any header would
        // cross the same junk again for every candidate.
        std::uint32_t following = 0;
        if (read_word_at(input.file, candidate + frame.frame_size, SEEK_SET, following) == 0 &&
            header_agrees(following, params)) {
            word = candidate_word;
            return candidate;
        }
    }
    return -1;
}

enum class MarkerSearch { found, absent, unpositionable };

// Looks for the three bytes of marker starting at or after begin and before end (so a match may
// run two bytes past end). Sets at to the offset of the first one.
MarkerSearch find_marker(std::FILE* file, std::int64_t begin, std::int64_t end, std::string_view marker,
                         std::int64_t& at)
{
    if (begin < 0 || fseeko(file, static_cast<off_t>(begin), SEEK_SET) != 0)
        return MarkerSearch::unpositionable;
    const std::int64_t last_byte_needed = end + static_cast<std::int64_t>(marker.size()) - 1;
    std::array<char, std::size_t{16} * 1024> block;
    std::int64_t block_start = begin;  // file offset of block[0]
    std::size_t held = 0;
    bool input_ended = false;
    while (block_start < end) {
        while (!input_ended && held < block.size() && block_start + static_cast<std::int64_t>(held) < last_byte_needed) {
            const auto wanted = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(block.size() - held),
                                       last_byte_needed - (block_start + static_cast<std::int64_t>(held))));
            const std::size_t got = std::fread(block.data() + held, 1, wanted, file);
            held += got;
            if (got < wanted)
                input_ended = true;
        }
        const std::string_view bytes(block.data(), held);
        const std::size_t found = bytes.find(marker);
        if (found != std::string_view::npos && block_start + static_cast<std::int64_t>(found) < end) {
            at = block_start + static_cast<std::int64_t>(found);
            return MarkerSearch::found;
        }
        if (input_ended || block_start + static_cast<std::int64_t>(held) >= last_byte_needed)
            return MarkerSearch::absent;
        // The last bytes may begin a marker that the next read completes.
        const std::size_t keep = marker.size() - 1;
        std::memmove(block.data(), block.data() + held - keep, keep);
        block_start += static_cast<std::int64_t>(held - keep);
        held = keep;
    }
    return MarkerSearch::absent;
}

}  // namespace

std::int64_t find_tag_boundary(Mp3Input& input, std::int64_t begin, std::int64_t end)
{
    std::int64_t at = 0;
    switch (find_marker(input.file, begin, end, "TAG", at)) {
    case MarkerSearch::found:
        return at + id3v1_size;
    case MarkerSearch::unpositionable:
        return -1;
    case MarkerSearch::absent:
        break;
    }
    switch (find_marker(input.file, begin, end, "ID3", at)) {
    case MarkerSearch::found:
        return at;
    case MarkerSearch::unpositionable:
        return -1;
    case MarkerSearch::absent:
        break;
    }
    return end;
}

int detect_sync_errors(Mp3Input& input, TrackOffsets& offsets)
{
    // The first stream is measured as the analysis found it; each later one by its own first frame.
    StreamInfo stream{};
    stream.mpeg_id = input.info.mpeg_id;
    stream.layer = input.info.layer;
    stream.sample_rate = input.info.sample_rate;
    input.cursor.offset = input.info.first_header.offset;
    input.cursor.frame_size = input.info.first_header.frame_size;
    input.sync_errors = 0;
    offsets[0] = 0;

    while (input.sync_errors < max_sync_errors) {
        const std::int64_t expected = input.cursor.offset + input.cursor.frame_size;
        if (expected <= input.cursor.offset)
            break;
        std::int64_t found = find_header(input, expected);
        if (found == -1)
            break;
        std::uint32_t word = input.header_word;
        // A header of another version, layer or sample rate right where the frame ends begins
        // the next stream as surely as one out of place.
        if (found != expected || !header_agrees(word, stream)) {
            const std::int64_t boundary = find_tag_boundary(input, expected, found);
            if (boundary == -1)
                return sync_read_failed;
            found = find_stream_start(input, boundary, word, stream);
            if (found == -1)
                break;
            ++input.sync_errors;
            offsets[input.sync_errors] = boundary;
        }
        input.cursor = make_frame_header(word, stream, found);
    }

    std::uint32_t tracks = input.sync_errors;
    if (tracks == 0)
        return sync_no_errors;
    if (tracks == max_sync_errors)
        return sync_too_many_errors;
    ++tracks;
    offsets[tracks] = end_of_input_offset;
    input.sync_errors = tracks;
    return sync_tracks_found;
}
