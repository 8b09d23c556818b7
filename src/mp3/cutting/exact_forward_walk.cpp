#include "mp3/cutting/exact_forward_walk.h"

#include <algorithm>
#include <utility>

#include "mp3/cutting/exact_parts.h"
#include "mp3/cutting/piece_output.h"
#include "mp3/frames/frame_header.h"
#include "mp3/frames/id3v1.h"

namespace exact_cut {

const HeldFrame* held_frame(const Mp3Input& input, std::int64_t k)
{
    const std::deque<HeldFrame>& frames = input.walk_parts.exact_frames.frames;
    if (frames.empty() || k < frames.front().number || k > frames.back().number)
        return nullptr;
    return &frames[static_cast<std::size_t>(k - frames.front().number)];
}


namespace {

// How far the reads of a file go past the place where a piece's run reaches a whole block of its
// output: a frame and a tag's length more, so that the walk reaches that place before it reads.
constexpr std::int64_t read_past_block = 3072;

// Frames before those are held while the frames after them hold less main data than a reservoir
// reaches back for; past this many their main data goes into the tail instead.
constexpr std::size_t reservoir_frame_limit = 16;

// The bytes of a held frame, in the forward buffer or copied out of it.
std::span<const unsigned char> frame_bytes(const ForwardReader& reader, const HeldFrame& frame)
{
    if (!frame.copy.empty() || frame.size == 0)
        return frame.copy;
    return reader.buffered(frame.offset, frame.size);
}

// True when the run, written up to a page boundary of the output, ends there on a whole block.
bool run_reaches_block(const PendingRun& run)
{
    const std::int64_t end = run.written + run.end - run.begin;
    const std::int64_t to_page = end - end % output_page;
    return to_page > run.written && to_page % output_block == 0;
}

// Before a search through bytes that are no frame, which may read far ahead: the run is written
// and the held frames copied out, so that the buffer may drop everything behind the search.
void let_go_of_buffer(Mp3Input& input, const ForwardReader& reader, PendingRun* run)
{
    if (run != nullptr)
        write_run(reader, *run);
    for (HeldFrame& frame : input.walk_parts.exact_frames.frames) {
        if (frame.copy.empty() && frame.size > 0) {
            const std::span<const unsigned char> bytes = reader.buffered(frame.offset, frame.size);
            frame.copy.assign(bytes.begin(), bytes.end());
        }
    }
    input.walk_parts.forward.keep_from = -1;
}

// The length of an ID3v1 tag: read that far past a frame, the walk knows the frame is no part of
// the input's closing tag.
constexpr std::int64_t tag_length = id3v1_tag_size;

// Lets the forward buffer drop what lies before offset, but nothing it must keep.
void drop_behind(Mp3Input& input, ForwardReader& reader, std::int64_t offset)
{
    const std::int64_t keep = input.walk_parts.forward.keep_from;
    reader.drop_to(keep >= 0 ? std::min(keep, offset) : offset);
}

// Whether `more` frames of the stream follow one another from `at`, where a frame of header
// `word` starts, each with a tag's length read behind it.
bool frames_follow(ForwardReader& reader, const FrameHeaderTable& table, std::int64_t at, std::uint32_t word,
                   std::int64_t more, std::int64_t passable)
{
    for (; more > 0; --more) {
        at += table.at(word, at).frame_size;
        if (!reader.reach(at + tag_length + 1, passable))
            return false;
        word = reader.word_at(at);
        if (!table.of_the_stream(word))
            return false;
    }
    return true;
}

// Inside a piece, far enough from its end that no later piece starts there, frames need not be
// held: the walk steps over them as a run of the piece, the way take_frame steps when the next
// header follows where this frame ends, and `lookahead` frames more follow (see padding_frames).
// False, having done nothing, where that is not so.
bool pass_frame(Mp3Input& input, ForwardReader& reader, PendingRun& run, const FrameHeaderTable& table,
                std::int64_t lookahead)
{
    ForwardExactFrames& held = input.walk_parts.exact_frames;
    const std::int64_t offset = input.walk.cursor.offset;
    const std::int64_t end = offset + input.walk.cursor.frame_size;
    if (held.ended || held.taken == 0 || end <= offset || offset != run.end || !reader.reach(end + tag_length + 1, offset))
        return false;
    const std::uint32_t word = reader.word_at(end);
    if (!table.of_the_stream(word) || !frames_follow(reader, table, end, word, lookahead, offset))
        return false;
    if (!held.frames.empty()) {
        // What was held served the pieces before this one, which has passed their frames.
        held.frames.clear();
        held.tail.clear();
        held.main_before_window = 0;
    }
    ++held.taken;
    run.end = end;
    input.header_search.word = word;
    input.walk.cursor = table.at(word, end);
    input.walk_parts.forward.keep_from = run.begin;
    drop_behind(input, reader, end);
    return true;
}

}  // namespace

std::int64_t frames_holding_a_reservoir(const Mp3Input& input, std::uint32_t word)
{
    word &= ~((0xFu << 12) | (1u << 9) | (1u << 16) | (3u << 6));
    word |= 1u << 12;
    const std::int64_t least =
        std::max<std::int64_t>(make_frame_header(word, input.info, 0).frame_size - 4 - 2 -
                                   side_info_size(word, input.info.mpeg_id),
                               1);
    const std::int64_t reach = reservoir_reach(input.info.mpeg_id);
    return std::max<std::int64_t>(reservoir_frame_limit, (reach + least - 1) / least);
}

void PendingRun::put(std::int64_t offset, std::span<const unsigned char> bytes)
{
    if (with_crc && crc_worker != nullptr)
        crc_worker->add(offset, std::ssize(bytes));
    else if (with_crc)
        crc = crc16_update(crc, bytes);
    if (take(bytes) && held_size > held_piece_limit)
        let_go();
}

void PendingRun::hold(std::span<const unsigned char> xing, std::span<const unsigned char> reservoir, bool count_only,
                      std::int64_t room)
{
    holding = true;
    with_crc = true;
    front.assign(xing.begin(), xing.end());
    counted_only = count_only;
    held_size = std::ssize(reservoir);
    if (counted_only)
        return;
    // Room for the bound and the most one put adds past it, so that what is held is never copied
    // to grow.
    held.reserve(static_cast<std::size_t>(held_piece_limit + room));
    held.assign(reservoir.begin(), reservoir.end());
}

void PendingRun::put_added(std::span<const unsigned char> bytes)
{
    if (with_crc)
        crc = crc16_update(crc, bytes);
    (void)take(bytes);
}

bool PendingRun::take(std::span<const unsigned char> bytes)
{
    written += std::ssize(bytes);
    if (!holding) {
        if (!failed && !output->put_run(bytes))
            failed = true;
        return false;
    }
    held_size += std::ssize(bytes);
    if (!counted_only)
        held.insert(held.end(), bytes.begin(), bytes.end());
    return true;
}

void PendingRun::let_go()
{
    let_go_warned = true;
    if (!failed) {
        output->put(front);
        if (!output->put_run(held) || output->failed())
            failed = true;
    }
    holding = false;
    std::vector<unsigned char>().swap(held);
}

void write_run(const ForwardReader& reader, PendingRun& run)
{
    if (run.end > run.begin)
        run.put(run.begin, reader.buffered(run.begin, run.end - run.begin));
    run.begin = run.end;
}

void write_run_to_page(const ForwardReader& reader, PendingRun& run)
{
    const std::int64_t length = run.end - run.begin;
    const std::int64_t upto = length - (run.written + length) % output_page;
    if (upto <= 0)
        return;
    run.put(run.begin, reader.buffered(run.begin, upto));
    run.begin += upto;
}

void keep_held_bytes(Mp3Input& input, const PendingRun* run)
{
    std::int64_t from = -1;
    for (const HeldFrame& frame : input.walk_parts.exact_frames.frames) {
        if (frame.copy.empty()) {
            from = frame.offset;
            break;
        }
    }
    if (run != nullptr && run->end > run->begin)
        from = from < 0 ? run->begin : std::min(from, run->begin);
    input.walk_parts.forward.keep_from = from;
}

bool take_frame(Mp3Input& input, ForwardReader& reader, PendingRun* run)
{
    ForwardExactFrames& held = input.walk_parts.exact_frames;
    if (held.ended)
        return false;
    const std::int64_t offset = input.walk.cursor.offset;
    std::int64_t end = offset + input.walk.cursor.frame_size;
    // A frame is cut short by the end of the input, or by the input's closing ID3v1 tag, as the
    // seekable index cuts it. Reading a tag's length past the frame tells, keeping the frame.
    const bool ahead = reader.reach(end + tag_length + 1, offset);
    if (!ahead) {
        end = std::min(end, reader.end());
        if (end > reader.end() - tag_length && reader.id3v1_at(reader.end() - tag_length))
            end = std::max(offset, reader.end() - tag_length);
    }
    const std::span<const unsigned char> bytes = reader.buffered(offset, end - offset);
    HeldFrame frame{held.taken, offset, static_cast<std::int32_t>(bytes.size()),
                    static_cast<std::int32_t>(main_data_of(bytes, input.info.mpeg_id).size()), {}};
    if (held.taken == 0 && bytes.size() >= 4)
        held.first_word = header_word_at(bytes.data());
    held.frames.push_back(std::move(frame));
    ++held.taken;
    // The oldest frames go once the frames after them, before the last held_frame_limit, hold a
    // whole reservoir.
    const std::int64_t reach_back = reservoir_reach(input.info.mpeg_id);
    if (held.frames.size() > held_frame_limit)
        held.main_before_window += held.frames[held.frames.size() - held_frame_limit - 1].main_size;
    while (held.frames.size() > held_frame_limit) {
        const HeldFrame& front = held.frames.front();
        const std::int64_t rest = held.main_before_window - front.main_size;
        if (rest >= reach_back) {
            held.tail.clear();
        } else if (held.frames.size() > held_frame_limit + reservoir_frame_limit) {
            const std::span<const unsigned char> main = main_data_of(frame_bytes(reader, front), input.info.mpeg_id);
            held.tail.insert(held.tail.end(), main.begin(), main.end());
            keep_last(held.tail, reach_back);
        } else {
            break;
        }
        held.main_before_window = rest;
        held.frames.pop_front();
    }
    keep_held_bytes(input, run);
    // The next frame mostly starts where this one ends, with a tag's length and more read behind
    // it, so it is no header inside the input's closing tag: the step the walk would take.
    const std::int64_t next = offset + std::max(input.walk.cursor.frame_size, 1);
    if (const std::uint32_t word = reader.word_at(next); ahead && next == end && header_bitrate_index(word) != 0) {
        input.header_search.word = word;
        input.walk.cursor = make_frame_header(word, input.info, next);
        drop_behind(input, reader, next);
        return true;
    }
    // A search beyond (bytes that are no frame, the input's end) may read far ahead, past what the
    // buffer can keep.
    let_go_of_buffer(input, reader, run);
    if (!step_forward(input, reader)) {
        let_go_of_buffer(input, reader, run);
        held.ended = true;
        reader.read_to_end();
        reader.drop_to(reader.end());
        input.walk_parts.forward.finished = true;
        return true;
    }
    drop_behind(input, reader, input.walk.cursor.offset);
    return true;
}

std::int64_t pass_frames(Mp3Input& input, ForwardReader& reader, PendingRun& run, const FrameHeaderTable& table,
                         std::int64_t most, std::int64_t run_limit, std::vector<std::int32_t>* sizes,
                         std::int64_t lookahead)
{
    std::int64_t passed = 0;
    while (passed < most) {
        const std::int32_t first_size = input.walk.cursor.frame_size;
        if (input.walk_parts.exact_frames.frames.empty() && run.end > run.begin && input.walk.cursor.offset == run.end) {
            // The reads end a little past where the run reaches a whole block of the output, and
            // the run goes out before the next read: what the buffer moves to its front to make
            // room is then a few bytes, not most of a run.
            reader.phase_reads(run.begin - run.written + read_past_block);
            if (input.walk.cursor.offset + first_size + tag_length + 1 > reader.end() && run_reaches_block(run)) {
                write_run_to_page(reader, run);
                input.walk_parts.forward.keep_from = run.begin;
            }
        }
        if (!pass_frame(input, reader, run, table, lookahead))
            break;
        if (sizes != nullptr)
            sizes->push_back(first_size);
        ++passed;
        if (run.end - run.begin >= run_limit)
            break;
        // Each frame passed here has a tag's length and more buffered behind it, as pass_frame
        // asks, and the next frame's header where it ends.
        const std::int64_t from = input.walk.cursor.offset;
        const std::int64_t count = step_over_held_frames(
            input, table, reader.buffered(from, reader.end() - from), most - passed, lookahead,
            reader.end() - tag_length - 1, run.begin + run_limit, [sizes](std::int64_t, std::int32_t size) {
                if (sizes != nullptr)
                    sizes->push_back(size);
            });
        if (count == 0)
            continue;
        passed += count;
        input.walk_parts.exact_frames.taken += count;
        run.end = input.walk.cursor.offset;
        drop_behind(input, reader, run.end);
        if (run.end - run.begin >= run_limit)
            break;
    }
    return passed;
}

std::vector<unsigned char> held_reservoir_before(const Mp3Input& input, const ForwardReader& reader,
                                                 std::int64_t before)
{
    const ForwardExactFrames& held = input.walk_parts.exact_frames;
    std::vector<unsigned char> tail = held.tail;
    for (const HeldFrame& frame : held.frames) {
        if (frame.number >= before)
            break;
        const std::span<const unsigned char> main = main_data_of(frame_bytes(reader, frame), input.info.mpeg_id);
        tail.insert(tail.end(), main.begin(), main.end());
    }
    keep_last(tail, reservoir_reach(input.info.mpeg_id));
    return tail;
}

}  // namespace exact_cut
