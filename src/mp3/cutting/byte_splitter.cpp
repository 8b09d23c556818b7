#include "mp3/cutting/byte_splitter.h"

#include <mad.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

#include <cerrno>

#include "common/splitpoint.h"
#include "mp3/cutting/forward_stream.h"
#include "mp3/frames/frame_header.h"
#include "mp3/cutting/frame_stream_splitter.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/frames/id3v1.h"
#include "mp3/cutting/byte_range.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/cutting/split_result.h"
#include "mp3/cutting/xing_piece.h"

namespace {

// Outside frame mode a time becomes an offset through the first frame's byte rate. Times far
// beyond any input are held at the ends of the offset range instead of overflowing.
std::int64_t time_to_offset(const Mp3Input& input, float seconds)
{
    const long double offset = static_cast<long double>(input.info.first_frame_offset) +
                               static_cast<long double>(seconds) * input.info.byte_rate;
    if (std::isnan(offset))
        return -1;
    constexpr long double limit = 9.0e18L;
    if (offset >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (offset <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(offset);
}

// The bitrate of the frame whose word the last header search left behind: for find_frame that is
// the frame after the one found.
std::int32_t searched_bitrate(const Mp3Input& input)
{
    return bitrate_table[1 - input.info.mpeg_id][input.info.layer - 1][header_bitrate_index(input.header_search.word)];
}

// Where a piece cut from its own begin time starts: a time at or before the start of the audio
// is the first audio frame itself, whatever the confirmed search makes of it, so that no byte of
// the audio is left out; any later time the first confirmed frame that find gives from its offset.
template <typename Find>
std::int64_t first_cut(const Mp3Input& input, float begin, Find find)
{
    const std::int64_t offset = time_to_offset(input, begin);
    if (offset >= 0 && offset <= input.info.first_frame_offset)
        return input.info.first_frame_offset;
    return find(offset);
}

// Read forward, a cut cannot be placed again once the input turns out VBR, so every frame's header
// is read as the bytes go by: the watch. Its cursor is the last frame it has seen (all of the
// first frame's bitrate), frame_count that frame's number.
void place_watch(Mp3Input& input)
{
    if (!input.walk.cursor_unset)
        return;
    input.walk.cursor = input.info.first_header;
    input.walk.frame_count = 1;
    input.walk.cursor_unset = false;
}

// Moves the watch over the frames that start before limit. Returns the first of them whose bitrate
// differs from the first frame's and that an agreeing header one frame length behind confirms
// (the cursor then stays on the frame before it); none when no such frame starts before limit or
// the end of the input. Frames are found as the stream copy finds its cuts: at the expected place
// when an agreeing header stands there, else by the confirmed search, so a false header in the
// data is not taken for a change of bitrate.
std::optional<FrameHeader> watch_bitrate(Mp3Input& input, ForwardReader& reader, std::int64_t limit)
{
    for (;;) {
        const std::int64_t expected = input.walk.cursor.offset + std::max(input.walk.cursor.frame_size, 1);
        if (expected >= limit)
            return std::nullopt;
        std::int64_t next = expected;
        bool confirmed = false;
        if (!reader.reach(expected + 4, input.walk.cursor.offset) || !header_agrees(reader.word_at(expected), input.info)) {
            next = reader.find_frame(expected);
            confirmed = true;
        }
        if (next == -1 || next >= limit)
            return std::nullopt;
        const FrameHeader frame = make_frame_header(reader.word_at(next), input.info, next);
        if (frame.bitrate != input.info.first_header.bitrate) {
            const std::int64_t after = next + frame.frame_size;
            if (!confirmed)
                confirmed = frame.frame_size > 0 && reader.reach(after + 4, input.walk.cursor.offset) &&
                            header_agrees(reader.word_at(after), input.info);
            if (confirmed)
                return frame;
        }
        input.walk.cursor = frame;
        ++input.walk.frame_count;
    }
}

// From the frame the watch found on, the input is cut in frame mode, as split_frames_stream cuts
// it: that frame, not yet passed on, becomes the cursor of the forward frame walk, timed at its
// number of frame durations from the input's start.
void switch_to_frame_mode(Mp3Input& input, const FrameHeader& frame)
{
    input.walk.cursor = frame;
    ++input.walk.frame_count;
    input.walk.timer = frame_duration(input.info);
    mad_timer_multiply(&input.walk.timer, static_cast<signed long>(input.walk.frame_count - 1));
    input.walk_parts.forward.walk_placed = true;
    input.frame_mode = true;
}

// Walks the piece on in frame mode from the cursor: it ends with the first frame that starts
// after end_cs (has_end) or with the input. Returns whether the input ended; otherwise the cursor
// is on the next piece's first frame.
bool walk_to_piece_end(Mp3Input& input, ForwardReader& reader, bool has_end, std::uint32_t end_cs)
{
    const mad_timer_t duration = frame_duration(input.info);
    for (;;) {
        const auto elapsed = static_cast<std::uint32_t>(mad_timer_count(input.walk.timer, MAD_UNITS_CENTISECONDS));
        const bool last_of_piece = has_end && elapsed > end_cs;
        if (!step_forward(input, reader))
            return true;
        mad_timer_add(&input.walk.timer, duration);
        ++input.walk.frame_count;
        if (last_of_piece)
            return false;
    }
}

}  // namespace

// Input that can only be read forward, outside frame mode. The cuts are placed as the seekable
// copy places them, on confirmed frames found from the byte offsets of the two times, so a
// constant-bitrate input gives the same pieces either way; every byte between goes to the piece.
// Nothing is opened for a piece that cannot start or would be empty.
PieceResult split_bytes_stream(Mp3Input& input, const PieceRequest& request)
{
    const Id3v1Tag* const tag = request.tag;
    const float begin = request.begin;
    const float end = request.end;
    ForwardReader reader(input);
    if (!reader.ok())
        return split_buffer_error;
    if (input.walk_parts.forward.finished)
        return split_cannot_start;
    place_watch(input);
    // Whether this piece starts at a cut placed by the first frame's bitrate.
    bool begins_at_byte_cut = input.walk.last_end != 0;
    std::int64_t begin_offset = reader.passed();
    if (input.walk.last_end == 0) {
        // The frames passed over on the way to the begin point are watched too: a change of
        // bitrate among them leaves the whole input to frame mode, which places this begin itself.
        if (const std::optional<FrameHeader> changed = watch_bitrate(input, reader, time_to_offset(input, begin))) {
            switch_to_frame_mode(input, *changed);
            return split_frames_stream(input, request);
        }
        begin_offset = first_cut(input, begin, [&reader](std::int64_t at) { return reader.find_frame(at); });
        if (begin_offset == -1 || reader.inside_closing_id3v1(begin_offset)) {
            input.walk_parts.forward.finished = true;
            return split_cannot_start;
        }
        reader.drop_to(begin_offset);
        begins_at_byte_cut = begin_offset != input.info.first_frame_offset;
    }
    std::int64_t end_offset = end_of_input_offset;
    if (end != end_of_input) {
        end_offset = time_to_offset(input, end);
        if (end_offset <= begin_offset)
            return split_empty;
    }

    PieceWriter piece(request.output_name, request.id3v2_tag);
    if (!piece.opened())
        return piece.cannot_open();
    reader.set_output(&piece);
    std::int64_t cut = -1;
    const std::int64_t watched_to =
        end_offset == end_of_input_offset ? std::numeric_limits<std::int64_t>::max() : end_offset;
    const std::optional<FrameHeader> changed = watch_bitrate(input, reader, watched_to);
    if (changed) {
        switch_to_frame_mode(input, *changed);
        const bool has_end = end != end_of_input;
        if (!walk_to_piece_end(input, reader, has_end, has_end ? centiseconds_at(end) : 0))
            cut = input.walk.cursor.offset;
    } else if (end_offset != end_of_input_offset && reader.pass_to(end_offset)) {
        cut = reader.find_frame(end_offset);
    }
    // A frame found inside the input's closing ID3v1 tag is none: the piece runs to the end.
    if (cut != -1 && reader.inside_closing_id3v1(cut))
        cut = -1;
    if (cut != -1) {
        reader.pass_to(cut);
        input.walk.last_end = cut;
    } else {
        reader.read_to_end();
        reader.pass_to(forward_piece_end(reader, tag != nullptr, begin_offset));
        reader.drop_to(reader.end());
        input.walk_parts.forward.finished = true;
        input.walk.last_end = reader.end();
    }
    // The input's own tag never reached this piece, so the new one simply goes behind it.
    if (!piece.failed())
        piece.put_tag(tag);
    if (piece.failed())
        return piece.finish(split_write_failed);
    if (reader.read_failed())
        return piece.finish(split_buffer_error);
    if (changed && begins_at_byte_cut)
        return piece.finish(cut == -1 ? split_became_vbr_at_end : split_became_vbr);
    return piece.finish(cut == -1 ? split_end_of_input : split_ok);
}

// Seekable input outside frame mode: both cuts are placed on confirmed frames found from the
// byte offsets of the two times.
PieceResult split_bytes_seekable(Mp3Input& input, const PieceRequest& request)
{
    const float begin = request.begin;
    const float end = request.end;
    bool maybe_vbr = false;
    // A frame found inside the input's closing ID3v1 tag is none.
    const std::int64_t audio_end = id3v1_audio_end(byte_source(input));
    const auto inside_audio = [audio_end](std::int64_t offset) { return audio_end < 0 || offset < audio_end; };
    std::int64_t begin_offset = input.walk.last_end;
    if (begin_offset == 0) {
        begin_offset = first_cut(input, begin, [&input](std::int64_t at) { return find_frame(input, at); });
        if (begin_offset == -1 || !inside_audio(begin_offset))
            return split_cannot_start;
        if (begin_offset != input.info.first_frame_offset)
            maybe_vbr = searched_bitrate(input) != input.info.first_header.bitrate;
    }
    std::int64_t end_offset = end_of_input_offset;
    if (end != end_of_input) {
        // An end whose place is at or before the start leaves the piece nothing, as read forward:
        // the search from there finds the first frame it can confirm, which lies past a first
        // frame that the analysis took and no following header confirms.
        const std::int64_t asked = time_to_offset(input, end);
        if (asked <= begin_offset)
            return split_empty;
        // A search that runs off the end finds no frame (-1): the piece then runs to the end.
        static_assert(end_of_input_offset == -1);
        end_offset = find_frame(input, asked);
        if (end_offset != end_of_input_offset && !inside_audio(end_offset))
            end_offset = end_of_input_offset;
        // A search that ran off the end leaves the word of no frame behind: nothing to compare.
        if (end_offset != end_of_input_offset && searched_bitrate(input) != input.info.first_header.bitrate)
            maybe_vbr = true;
    }
    // An end at or before the start leaves the piece nothing; last_end stays, so that the next
    // piece starts where this one would have and no byte is copied twice.
    if (end_offset != end_of_input_offset && end_offset <= begin_offset)
        return split_empty;
    input.walk.last_end = end_offset;
    PieceResult r = write_byte_range(request.output_name, byte_source(input), begin_offset, end_offset,
                                   input_xing_frame(input), request.tag, request.id3v2_tag);
    // The VBR warning says the piece was written; a piece that was not must not hide behind it.
    if (maybe_vbr && r.code != split_cannot_start && r.code != split_write_failed)
        r.code = split_maybe_vbr;
    return r;
}
