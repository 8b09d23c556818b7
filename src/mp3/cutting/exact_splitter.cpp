#include "mp3/cutting/exact_splitter.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mp3/bytes/byte_source.h"
#include "mp3/cutting/exact_parts.h"
#include "mp3/cutting/forward_stream.h"
#include "mp3/frames/frame_header.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/frames/id3v1.h"
#include "mp3/cutting/piece_request.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/input/silence_list.h"
#include "mp3/scan/silence_scan.h"
#include "mp3/cutting/split_result.h"
#include "mp3/xing/xing_frame.h"
#include "mp3/cutting/xing_piece.h"

using namespace exact_cut;

namespace {

bool read_at(Mp3Input& input, std::int64_t offset, unsigned char* into, std::size_t count)
{
    return byte_source(input).read(offset, into, count).got == count;
}

// The last bytes of the main-data stream before frame `before`: what the frame's main data may
// reach back for. Empty on a read failure.
std::vector<unsigned char> reservoir_before(Mp3Input& input, std::int64_t before)
{
    const std::int64_t wanted = reservoir_reach(input.info.mpeg_id);
    std::vector<unsigned char> tail;  // gathered backwards, frame by frame
    std::vector<unsigned char> bytes;
    for (std::int64_t k = before - 1; k >= 0 && static_cast<std::int64_t>(tail.size()) < wanted; --k) {
        const FramePlace& place = input.walk_parts.frame_places[static_cast<std::size_t>(k)];
        if (place.size < 4)
            continue;
        bytes.resize(static_cast<std::size_t>(place.size));
        if (!read_at(input, place.offset, bytes.data(), bytes.size()))
            return {};
        const std::uint32_t word = header_word_at(bytes.data());
        const std::int64_t skip = 4 + (has_crc(word) ? 2 : 0) + side_info_size(word, input.info.mpeg_id);
        if (skip >= place.size)
            continue;
        tail.insert(tail.begin(), bytes.begin() + skip, bytes.end());
    }
    if (static_cast<std::int64_t>(tail.size()) > wanted)
        tail.erase(tail.begin(), tail.end() - wanted);
    return tail;
}

// Reads the input frames first..last in runs of adjacent frames and hands each block to `use`;
// false on a read failure or when `use` says so.
template <typename Use>
bool for_each_block(Mp3Input& input, std::int64_t first, std::int64_t last, Use use)
{
    std::vector<unsigned char> block(std::size_t{1} << 16);
    std::int64_t k = first;
    while (k <= last) {
        const std::int64_t begin = input.walk_parts.frame_places[static_cast<std::size_t>(k)].offset;
        std::int64_t end = begin + input.walk_parts.frame_places[static_cast<std::size_t>(k)].size;
        while (k + 1 <= last && input.walk_parts.frame_places[static_cast<std::size_t>(k + 1)].offset == end) {
            ++k;
            end += input.walk_parts.frame_places[static_cast<std::size_t>(k)].size;
        }
        ++k;
        for (std::int64_t at = begin; at < end;) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(end - at, std::ssize(block)));
            if (!read_at(input, at, block.data(), count))
                return false;
            if (!use(std::span<const unsigned char>(block.data(), count)))
                return false;
            at += static_cast<std::int64_t>(count);
        }
    }
    return true;
}

// Auto-adjust: the end moves onto the longest silence within the gap on either side of it (the
// gap shrinks to the piece's length for a shorter piece), as the frame walk moves it, but to the
// sample. No silence there: the end stays. The next piece starts where the end moved to, which
// `moved` tells when it moved.
std::int64_t moved_end(Mp3Input& input, const ExactTimeline& timeline, std::int64_t s0, std::int64_t s1,
                       const PieceRequest& request, MovedEnd& moved_to)
{
    const std::int64_t rate = input.info.sample_rate;
    std::int64_t w = std::int64_t{request.gap} * rate;
    w = std::min(w, s1 - s0);
    if (w <= 0 || rate <= 0)
        return s1;
    const std::int64_t spf = timeline.samples_per_frame;
    const std::int64_t frame = std::clamp<std::int64_t>((timeline.lead + s1 - w) / spf, 0, timeline.frames - 1);
    const auto window = static_cast<std::uint32_t>(std::min<std::int64_t>(w * 100 / rate, 0x3FFFFFFF));
    const int found = scan_silences(input, input.walk_parts.frame_places[static_cast<std::size_t>(frame)].offset, 2 * window,
                                    request.threshold, 0.0f, false);
    std::int64_t moved = s1;
    if (found > 0 && input.silences != nullptr) {
        const double at = static_cast<double>(silence_point(*input.silences, request.silence_offset));
        // The scan times the raw decode from the frame it started on.
        moved = frame * spf - timeline.lead + static_cast<std::int64_t>(std::floor(at * static_cast<double>(rate)));
    }
    silence_list_free(input.silences);
    moved = std::clamp<std::int64_t>(moved, s0 + 1, timeline.gapless_end);
    if (moved != s1)
        moved_to = {s1, moved};
    return moved;
}

}  // namespace

std::optional<ExactPlan> plan_exact_piece(const ExactTimeline& timeline, std::int64_t s0, std::int64_t s1)
{
    s0 = std::max<std::int64_t>(s0, 0);
    const std::int64_t spf = timeline.samples_per_frame;
    if (s0 >= timeline.gapless_end || spf <= 0 || timeline.frames <= 0)
        return std::nullopt;
    ExactPlan plan;
    if (s1 < 0 || s1 >= timeline.gapless_end) {
        s1 = timeline.gapless_end;
        plan.ends_input = true;
    }
    if (s1 <= s0)
        return std::nullopt;
    const std::int64_t lead = timeline.lead;
    const std::int64_t begin_frame = (lead + s0) / spf;
    plan.last_frame = std::min(timeline.frames - 1, (lead + s1 - 1) / spf);
    // The frame position the decoder's first output sample belongs to.
    std::int64_t first_position = 0;
    if (begin_frame > timeline.priming_frames) {
        plan.first_frame = begin_frame - timeline.priming_frames;
        plan.reservoir_frame = true;
        first_position = plan.first_frame - 1;
    } else if (lead - decoder_delay_samples + s0 < 0) {
        // Too early to skip to with no frame in front: a silent one makes room.
        plan.reservoir_frame = true;
        first_position = -1;
    }
    // A piece of the input's first frame alone: a demuxer that takes a stream for MP3 by two
    // frames in a row behind the Xing frame would not open it. A frame without audio behind it
    // makes the second; in front it would move the start a whole frame on, which a decoder that
    // trims the start frame by frame loses track of when the end is trimmed in the next frame.
    plan.frame_behind = plan.last_frame == plan.first_frame && !plan.reservoir_frame;
    const std::int64_t delay = lead + s0 - first_position * spf - decoder_delay_samples;
    const std::int64_t padding =
        (plan.last_frame + (plan.frame_behind ? 2 : 1)) * spf - lead - s1 + decoder_delay_samples;
    plan.delay = static_cast<std::uint32_t>(std::clamp<std::int64_t>(delay, 0, 0xFFF));
    plan.padding = static_cast<std::uint32_t>(std::clamp<std::int64_t>(padding, 0, 0xFFF));
    return plan;
}

void index_exact_frames(Mp3Input& input)
{
    if (input.walk_parts.frames_indexed)
        return;
    input.walk_parts.frames_indexed = true;
    const FrameHeader cursor = input.walk.cursor;
    // Where the forward walk has counted the sync errors of the frames it passed, the index (made
    // for a piece that lies behind the walk) does not count them again.
    const std::uint32_t sync_errors = input.walk.sync_errors;
    const std::int64_t audio_end = id3v1_audio_end(byte_source(input));
    input.walk.cursor = input.info.first_header;
    for (;;) {
        if (audio_end >= 0 && input.walk.cursor.offset >= audio_end)
            break;
        std::int32_t size = input.walk.cursor.frame_size;
        if (audio_end >= 0 && input.walk.cursor.offset + size > audio_end)
            size = static_cast<std::int32_t>(audio_end - input.walk.cursor.offset);
        input.walk_parts.frame_places.push_back({input.walk.cursor.offset, size});
        if (!step_to_next_header(input))
            break;
    }
    input.walk.cursor = cursor;
    if (input.walk_parts.forward.walk_placed)
        input.walk.sync_errors = sync_errors;
}

bool exact_cuts_apply(const Mp3Input& input)
{
    return input.info.layer == 3 && input.file != nullptr;
}

bool exact_cut::output_can_be_positioned(const char* name)
{
    struct stat status {};
    if (std::strcmp(name, "-") == 0)
        return fstat(fileno(stdout), &status) == 0 && S_ISREG(status.st_mode) && piece_start_in(stdout) >= 0;
    if (stat(name, &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

namespace {

// A seekable input is read forward, each byte once, as long as its pieces come in order and
// the output can be positioned (into a pipe, a piece read forward leaves its byte count, seek
// table and music CRC out of its Xing frame). Auto-adjust decodes around each cut, reading the
// file where the silences are: those pieces are read apart.
bool cut_reading_forward(Mp3Input& input, const PieceRequest& request)
{
    if (request.gap != 0 || !byte_source(input).regular_file() || !output_can_be_positioned(run_output(request)))
        return false;
    if (input.walk_parts.forward.walk_placed) {
        // Whether the first frame the piece copies (its first priming frame, where plan_exact_piece
        // puts it) is still held, without planning the piece the way that cuts it plans.
        const ExactTimeline timeline = timeline_of(input, std::int64_t{1} << 40);
        const std::int64_t spf = timeline.samples_per_frame;
        if (spf > 0) {
            const std::int64_t begin_frame = (timeline.lead + std::max<std::int64_t>(gapless_span(request, timeline).s0, 0)) / spf;
            const std::int64_t first = begin_frame > timeline.priming_frames ? begin_frame - timeline.priming_frames : 0;
            if (first < input.walk_parts.exact_frames.taken && held_frame(input, first) == nullptr)
                return false;
        }
    }
    return prime_forward_reading(input, input.info.first_frame_offset);
}

}  // namespace

namespace {

// Writes the planned piece of a positioned input, its frames read at their places.
// ends_input: the piece reaches the end of the input's frames.
PieceResult write_exact_piece(Mp3Input& input, const PieceRequest& request, const ExactPlan& plan_made,
                              bool ends_input)
{
    const ExactPlan* const plan = &plan_made;
    std::array<unsigned char, 4> first_word{};
    if (!read_at(input, input.walk_parts.frame_places.front().offset, first_word.data(), first_word.size()))
        return split_cannot_start;
    const std::uint32_t word = added_frame_word(header_word_at(first_word.data()));

    std::vector<unsigned char> reservoir;
    if (plan->reservoir_frame) {
        const std::vector<unsigned char> tail = reservoir_before(input, plan->first_frame);
        reservoir = added_frame(input, word, tail);
    }
    std::vector<std::int32_t> sizes;
    if (!reservoir.empty())
        sizes.push_back(static_cast<std::int32_t>(reservoir.size()));
    for (std::int64_t k = plan->first_frame; k <= plan->last_frame; ++k)
        sizes.push_back(input.walk_parts.frame_places[static_cast<std::size_t>(k)].size);
    std::vector<unsigned char> behind;
    if (plan->frame_behind) {
        behind = added_frame(input, word, {});
        sizes.push_back(static_cast<std::int32_t>(behind.size()));
    }

    // The music CRC goes in the Xing frame, ahead of the audio: a first reading of the piece's
    // frames makes it, so that a piece into a pipe is the same as into a file.
    std::uint16_t music_crc = crc16_update(0, reservoir);
    if (!for_each_block(input, plan->first_frame, plan->last_frame, [&music_crc](std::span<const unsigned char> bytes) {
            music_crc = crc16_update(music_crc, bytes);
            return true;
        }))
        return split_cannot_start;
    music_crc = crc16_update(music_crc, behind);
    const std::vector<unsigned char> xing = exact_xing_frame(input, input_xing_frame(input), word, *plan, sizes, music_crc);

    PieceWriter piece(request.output_name, request.id3v2_tag);
    if (!piece.opened())
        return piece.cannot_open();
    piece.start_piece();
    piece.put(xing);
    piece.put(reservoir);
    if (!piece.failed() &&
        !for_each_block(input, plan->first_frame, plan->last_frame, [&piece](std::span<const unsigned char> bytes) {
            piece.put(bytes);
            return !piece.failed();
        }))
        piece.fail();
    if (!piece.failed())
        piece.put(behind);
    if (!piece.failed())
        piece.put_tag(request.tag);
    if (piece.failed())
        return piece.finish(split_write_failed);
    input.walk.frame_count = static_cast<std::uint32_t>(plan->last_frame + 1);
    const int result = ends_input ? split_end_of_input : split_ok;
    return piece.finish(result);
}

}  // namespace

PieceResult split_exact(Mp3Input& input, const PieceRequest& request)
{
    if (cut_reading_forward(input, request))
        return split_exact_stream(input, request);
    index_exact_frames(input);
    const ExactTimeline timeline = timeline_of(input, std::ssize(input.walk_parts.frame_places));
    const SampleSpan span = gapless_span(request, timeline);
    const std::int64_t s0 = span.s0;
    std::int64_t s1 = span.s1;
    std::int64_t s0_moved = s0;
    if (request.previous_end.asked >= 0 && s0 == request.previous_end.asked)
        s0_moved = request.previous_end.moved;
    // A piece that begins behind the gapless end (where -a moved its begin) is judged where it
    // starts; it moves no end.
    if (const int beyond = beyond_gapless_end(timeline, s0_moved, s1); beyond != split_ok)
        return beyond;
    MovedEnd moved;
    if (request.gap != 0 && s1 != -1 && s1 < timeline.gapless_end)
        s1 = moved_end(input, timeline, s0_moved, s1, request, moved);
    const std::optional<ExactPlan> plan = plan_exact_piece(timeline, s0_moved, s1);
    PieceResult result =
        plan ? write_exact_piece(input, request, *plan, reaches_input_end(timeline, s1)) : PieceResult(split_empty);
    result.asked_end = moved.asked;
    result.moved_end = moved.moved;
    // A piece that the previous end moved past holds nothing; the moved end passes on to the
    // piece after it, which would otherwise start back at its asked begin, inside audio already
    // written.
    if (!plan && s0_moved != s0 && s1 >= 0 && s0_moved >= s1) {
        result.asked_end = s1;
        result.moved_end = s0_moved;
    }
    return result;
}


ExactTimeline exact_timeline_found(const Mp3Input& input)
{
    if (input.walk_parts.forward.walk_placed && input.walk_parts.exact_frames.ended)
        return timeline_of(input, input.walk_parts.exact_frames.taken);
    if (input.walk_parts.frames_indexed)
        return timeline_of(input, std::ssize(input.walk_parts.frame_places));
    ExactTimeline timeline = timeline_of(input, 0);
    timeline.frames = -1;
    timeline.gapless_end = -1;
    return timeline;
}
