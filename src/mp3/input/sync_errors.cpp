#include "mp3/input/sync_errors.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/splitpoint.h"
#include "mp3/frames/frame_header.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/input/mp3_input.h"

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

// Where the walk reads the bytes around a break: the input's source at the gap's offsets
// (read_at). Every input -e takes can be positioned; a stream without a descriptor (a memory
// stream) is read through stdio, as the forward kind could not go back to a gap.
struct GapReader {
    ByteSource& source;

    explicit GapReader(Mp3Input& input) : source(byte_source(input)) {}

    // Reads up to count bytes at offset; false when the offset cannot be positioned.
    bool read(std::int64_t offset, unsigned char* into, std::size_t count, std::size_t& got) const
    {
        return read_at(source, offset, into, count, got);
    }

    // The word at offset as the header search reads one (read_word_at). Returns 0, or -1 for no word.
    int word_at(std::int64_t offset, std::uint32_t& word) const { return read_word_at(source, offset, word); }
};

// Returns the offset of the first header at or after offset whose frame, measured by the word's
// own stream parameters, is followed exactly there by a header of the same stream; -1 when no
// such frame follows. Leaves the found frame's word in word and its stream's parameters in params.
std::int64_t find_stream_start(Mp3Input& input, std::int64_t offset, std::uint32_t& word, StreamInfo& params)
{
    for (std::int64_t candidate = find_header(input, offset); candidate != -1;
         candidate = find_header(input, candidate + 1)) {
        const std::uint32_t candidate_word = input.header_search.word;
        if (!stream_of_word(candidate_word, params))
            continue;
        const FrameHeader frame = make_frame_header(candidate_word, params, candidate);
        // The confirming word is read on its own: scanning on from there for any header would
        // cross the same junk again for every candidate.
        std::uint32_t following = 0;
        if (GapReader(input).word_at(candidate + frame.frame_size, following) == 0 &&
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
MarkerSearch find_marker(const GapReader& reader, std::int64_t begin, std::int64_t end, std::string_view marker,
                         std::int64_t& at)
{
    std::size_t none = 0;
    if (!reader.read(begin, nullptr, 0, none))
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
            std::size_t got = 0;
            if (!reader.read(block_start + static_cast<std::int64_t>(held),
                             reinterpret_cast<unsigned char*>(block.data() + held), wanted, got))
                return MarkerSearch::unpositionable;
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

// An APEv2 (or APEv1) tag: a 32-byte footer "APETAGEX" that gives the version and the size of the
// items and footer; an APEv2 tag may also have a header of the same form in front of its items.
constexpr std::int64_t ape_footer_size = 32;
constexpr std::uint32_t ape_is_header = 1u << 29;

struct ByteSpan {
    std::int64_t begin;
    std::int64_t end;
};

std::uint32_t little_endian_at(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

enum class ApeRead { form, other, unpositionable };

struct ApeBlock {
    ApeRead read;
    bool is_header;     // the header in front of the items, not the footer behind them
    std::int64_t size;  // bytes of the items and the footer
};

// Reads the 32 bytes at offset as an APE header or footer.
ApeBlock read_ape_block(const GapReader& reader, std::int64_t offset)
{
    std::array<unsigned char, ape_footer_size> block{};
    std::size_t got = 0;
    if (!reader.read(offset, block.data(), block.size(), got))
        return {ApeRead::unpositionable, false, 0};
    if (got != block.size() ||
        std::memcmp(block.data(), "APETAGEX", 8) != 0)
        return {ApeRead::other, false, 0};
    const std::uint32_t version = little_endian_at(block.data() + 8);
    if (version != 1000 && version != 2000)
        return {ApeRead::other, false, 0};
    // APEv1 has no flags: its only block is the footer.
    const std::uint32_t flags = version == 2000 ? little_endian_at(block.data() + 20) : 0;
    return {ApeRead::form, (flags & ape_is_header) != 0, little_endian_at(block.data() + 12)};
}

// The APE tags whose footer lies whole in the bytes from begin to end and whose items (and
// header, when it is there) start at or after begin, in file order. A tag that claims bytes
// before begin claims audio and is none. Returns false when the file cannot be positioned.
bool find_ape_tags(const GapReader& source, std::int64_t begin, std::int64_t end, std::vector<ByteSpan>& tags)
{
    std::int64_t from = begin;
    for (;;) {
        std::int64_t at = 0;
        switch (find_marker(source, from, end, "APETAGEX", at)) {
        case MarkerSearch::unpositionable:
            return false;
        case MarkerSearch::absent:
            return true;
        case MarkerSearch::found:
            break;
        }
        from = at + 1;
        const ApeBlock footer = read_ape_block(source, at);
        if (footer.read == ApeRead::unpositionable)
            return false;
        const std::int64_t tag_end = at + ape_footer_size;
        if (footer.read != ApeRead::form || footer.is_header || tag_end > end || footer.size < ape_footer_size ||
            tag_end - footer.size < begin)
            continue;
        std::int64_t tag_begin = tag_end - footer.size;
        // The header is taken where it stands, whatever the footer's flags say: its "TAG" must
        // not be read as an ID3v1 tag either.
        if (tag_begin - ape_footer_size >= begin) {
            const ApeBlock header = read_ape_block(source, tag_begin - ape_footer_size);
            if (header.read == ApeRead::unpositionable)
                return false;
            if (header.read == ApeRead::form && header.is_header)
                tag_begin -= ape_footer_size;
        }
        tags.push_back({tag_begin, tag_end});
        from = tag_end;
    }
}

// The first "TAG" at or after begin and before end that lies outside every APE tag ("APETAGEX"
// holds one, and an item may).
MarkerSearch find_id3v1_marker(const GapReader& source, std::int64_t begin, std::int64_t end,
                               const std::vector<ByteSpan>& ape_tags, std::int64_t& at)
{
    std::int64_t from = begin;
    for (;;) {
        const MarkerSearch found = find_marker(source, from, end, "TAG", at);
        if (found != MarkerSearch::found)
            return found;
        const auto inside = std::find_if(ape_tags.begin(), ape_tags.end(),
                                         [at](const ByteSpan& tag) { return at >= tag.begin && at < tag.end; });
        if (inside == ape_tags.end())
            return MarkerSearch::found;
        from = inside->end;
    }
}

}  // namespace

std::int64_t find_tag_boundary(Mp3Input& input, std::int64_t begin, std::int64_t end)
{
    const GapReader source(input);
    std::vector<ByteSpan> ape_tags;
    if (!find_ape_tags(source, begin, end, ape_tags))
        return -1;
    std::int64_t at = 0;
    switch (find_id3v1_marker(source, begin, end, ape_tags, at)) {
    case MarkerSearch::found: {
        std::int64_t boundary = at + id3v1_size;
        // An APE tag right behind the ID3v1 tag still ends the same file.
        for (const ByteSpan& tag : ape_tags)
            if (tag.begin == boundary)
                boundary = tag.end;
        return boundary;
    }
    case MarkerSearch::unpositionable:
        return -1;
    case MarkerSearch::absent:
        break;
    }
    // mp3gain and taggers put the APE tag at the end of the file it belongs to.
    if (!ape_tags.empty())
        return ape_tags.front().end;
    switch (find_marker(source, begin, end, "ID3", at)) {
    case MarkerSearch::found:
        return at;
    case MarkerSearch::unpositionable:
        return -1;
    case MarkerSearch::absent:
        break;
    }
    return end;
}

int detect_sync_errors(Mp3Input& input, TrackOffsets& offsets, std::uint32_t* tracks_found)
{
    // The first stream is measured as the analysis found it; each later one by its own first frame.
    StreamInfo stream{};
    stream.mpeg_id = input.info.mpeg_id;
    stream.layer = input.info.layer;
    stream.sample_rate = input.info.sample_rate;
    input.walk.cursor.offset = input.info.first_header.offset;
    input.walk.cursor.frame_size = input.info.first_header.frame_size;
    input.walk.sync_errors = 0;
    offsets[0] = 0;

    while (input.walk.sync_errors < max_sync_errors) {
        const std::int64_t expected = input.walk.cursor.offset + input.walk.cursor.frame_size;
        if (expected <= input.walk.cursor.offset)
            break;
        std::int64_t found = find_header(input, expected);
        if (found == -1)
            break;
        std::uint32_t word = input.header_search.word;
        // A header of another version, layer or sample rate right where the frame ends begins
        // the next stream as surely as one out of place.
        if (found != expected || !header_agrees(word, stream)) {
            const std::int64_t boundary = find_tag_boundary(input, expected, found);
            if (boundary == -1)
                return sync_read_failed;
            found = find_stream_start(input, boundary, word, stream);
            if (found == -1)
                break;
            ++input.walk.sync_errors;
            offsets[input.walk.sync_errors] = boundary;
        }
        input.walk.cursor = make_frame_header(word, stream, found);
    }

    std::uint32_t tracks = input.walk.sync_errors;
    if (tracks == 0)
        return sync_no_errors;
    if (tracks == max_sync_errors)
        return sync_too_many_errors;
    ++tracks;
    offsets[tracks] = end_of_input_offset;
    input.walk.sync_errors = tracks;
    if (tracks_found != nullptr)
        *tracks_found = tracks;
    return sync_tracks_found;
}
