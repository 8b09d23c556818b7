#include "mp3/exact_splitter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "mp3/byte_source.h"
#include "mp3/crc_worker.h"
#include "mp3/forward_stream.h"
#include "mp3/frame_header.h"
#include "mp3/frame_walk.h"
#include "mp3/id3v1.h"
#include "mp3/silence_list.h"
#include "mp3/silence_scan.h"
#include "mp3/piece_output.h"
#include "mp3/piece_writer.h"
#include "mp3/split_result.h"
#include "mp3/piece_request.h"
#include "mp3/xing_frame.h"
#include "mp3/xing_piece.h"

namespace {

// The version's highest bitrate index: a frame there holds a whole reservoir, and the Xing frame.
constexpr std::uint32_t highest_bitrate_index = 14;

// Offsets inside the LAME extension.
constexpr std::int64_t gap_at = 21;
constexpr std::int64_t music_length_at = 28;
constexpr std::int64_t music_crc_at = 32;
constexpr std::int64_t tag_crc_at = 34;

// The fields an exact piece's Xing frame announces: frames, bytes, seek table, quality.
constexpr std::uint32_t exact_xing_flags = xing_flag_frames | xing_flag_bytes | xing_flag_toc | xing_flag_quality;

constexpr char own_encoder[] = "Segmora";

bool is_mono(std::uint32_t word)
{
    return ((word >> 6) & 3u) == 3u;
}

bool has_crc(std::uint32_t word)
{
    return ((word >> 16) & 1u) == 0u;
}

std::int64_t side_info_size(std::uint32_t word, std::int32_t mpeg_id)
{
    if (mpeg_id == 1)
        return is_mono(word) ? 17 : 32;
    return is_mono(word) ? 9 : 17;
}

// The furthest back main_data_begin reaches: 9 bits in MPEG-1, 8 in MPEG-2 and 2.5.
std::int64_t reservoir_reach(std::int32_t mpeg_id)
{
    return mpeg_id == 1 ? 511 : 255;
}

void put_big_endian(std::span<unsigned char> bytes, std::int64_t at, std::uint32_t value, int count)
{
    for (int k = 0; k < count; ++k)
        bytes[static_cast<std::size_t>(at + k)] =
            static_cast<unsigned char>((value >> (8 * (count - 1 - k))) & 0xFFu);
}

bool read_at(Mp3Input& input, std::int64_t offset, unsigned char* into, std::size_t count)
{
    return byte_source(input).read(offset, into, count).got == count;
}

// The stream's header word with another bitrate index, no CRC and no padding: the header of the
// frames an exact piece adds.
std::uint32_t added_frame_word(std::uint32_t word)
{
    word &= ~(0xFu << 12);
    word |= highest_bitrate_index << 12;
    word |= 1u << 16;
    word &= ~(1u << 9);
    return word;
}

// An added frame: its header, side information all zero (no audio), its main data area zero
// but for `tail`, which ends it.
std::vector<unsigned char> added_frame(const Mp3Input& input, std::uint32_t word,
                                       std::span<const unsigned char> tail)
{
    const FrameHeader header = make_frame_header(word, input.info, 0);
    std::vector<unsigned char> frame(static_cast<std::size_t>(header.frame_size), 0);
    put_big_endian(frame, 0, word, 4);
    const std::size_t room = frame.size() - 4 - static_cast<std::size_t>(side_info_size(word, input.info.mpeg_id));
    const std::size_t kept = std::min(room, tail.size());
    std::copy(tail.end() - static_cast<std::ptrdiff_t>(kept), tail.end(), frame.end() - static_cast<std::ptrdiff_t>(kept));
    return frame;
}

// The last bytes of the main-data stream before frame `before`: what the frame's main data may
// reach back for. Empty on a read failure.
std::vector<unsigned char> reservoir_before(Mp3Input& input, std::int64_t before)
{
    const std::int64_t wanted = reservoir_reach(input.info.mpeg_id);
    std::vector<unsigned char> tail;  // gathered backwards, frame by frame
    std::vector<unsigned char> bytes;
    for (std::int64_t k = before - 1; k >= 0 && static_cast<std::int64_t>(tail.size()) < wanted; --k) {
        const FramePlace& place = input.frame_places[static_cast<std::size_t>(k)];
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
        const std::int64_t begin = input.frame_places[static_cast<std::size_t>(k)].offset;
        std::int64_t end = begin + input.frame_places[static_cast<std::size_t>(k)].size;
        while (k + 1 <= last && input.frame_places[static_cast<std::size_t>(k + 1)].offset == end) {
            ++k;
            end += input.frame_places[static_cast<std::size_t>(k)].size;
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

// The piece's Xing frame: counts, seek table and a LAME extension true to the piece, the
// extension copied from the input's when it has one the decoders honour. A frame made ahead of
// the piece's bytes (frames_ahead: its frame count, 0 when unknown) leaves out what only the
// bytes tell: the byte count, the seek table and the music length and CRC.
std::vector<unsigned char> exact_xing_frame(const Mp3Input& input, std::span<const unsigned char> input_frame,
                                            std::uint32_t word, const ExactPlan& plan,
                                            std::span<const std::int32_t> frame_sizes, std::uint16_t music_crc,
                                            std::optional<std::uint32_t> frames_ahead = std::nullopt)
{
    std::vector<unsigned char> frame = added_frame(input, word, {});
    const std::int64_t at = 4 + side_info_size(word, input.info.mpeg_id);
    std::uint32_t tag_word = xing_tag_word;
    std::optional<HonouredGap> input_gap;
    std::uint32_t quality = 0;
    if (!input_frame.empty() && input.info.xing_offset >= 4) {
        const std::size_t tag_at = static_cast<std::size_t>(input.info.xing_offset - 4);
        tag_word = header_word_at(input_frame.data() + tag_at);
        input_gap = input_xing(input).honoured_gap;
        const XingLayout& layout = input_xing(input).layout;
        if (layout.quality_at >= 0)
            quality = header_word_at(input_frame.data() + layout.quality_at);
    }
    const auto frames = frames_ahead ? *frames_ahead : static_cast<std::uint32_t>(frame_sizes.size());
    std::int64_t bytes = static_cast<std::int64_t>(frame.size());
    std::vector<std::int64_t> positions;
    positions.reserve(frame_sizes.size());
    for (const std::int32_t size : frame_sizes) {
        positions.push_back(bytes);
        bytes += size;
    }
    std::uint32_t flags = exact_xing_flags;
    if (frames_ahead)
        flags = (frames > 0 ? xing_flag_frames : 0u) | xing_flag_quality;
    put_big_endian(frame, at, tag_word, 4);
    put_big_endian(frame, at + 4, flags, 4);
    std::int64_t field = at + 8;
    if ((flags & xing_flag_frames) != 0) {
        put_big_endian(frame, field, frames, 4);
        field += 4;
    }
    if ((flags & xing_flag_bytes) != 0) {
        put_big_endian(frame, field, static_cast<std::uint32_t>(bytes), 4);
        field += 4;
    }
    if ((flags & xing_flag_toc) != 0) {
        for (std::int64_t i = 0; i < xing_toc_entries; ++i) {
            const auto k = static_cast<std::size_t>(i * static_cast<std::int64_t>(frames) / xing_toc_entries);
            const std::int64_t entry = k < positions.size() ? positions[k] * 256 / bytes : 255;
            frame[static_cast<std::size_t>(field + i)] = static_cast<unsigned char>(std::min<std::int64_t>(entry, 255));
        }
        frame[static_cast<std::size_t>(field)] = 0;  // 0 % is the start of the file, as encoders write it
        field += xing_toc_entries;
    }
    put_big_endian(frame, field, quality, 4);
    const std::int64_t lame_at = field + xing_quality_size;
    const std::span<unsigned char> extension(frame.data() + lame_at, static_cast<std::size_t>(lame_extension_size));
    if (input_gap)
        std::copy_n(input_frame.data() + input_gap->at, lame_extension_size, extension.begin());
    else
        std::memcpy(extension.data(), own_encoder, sizeof own_encoder - 1);
    put_big_endian(frame, lame_at + gap_at, ((plan.delay & 0xFFFu) << 12) | (plan.padding & 0xFFFu), 3);
    put_big_endian(frame, lame_at + music_length_at, frames_ahead ? 0u : static_cast<std::uint32_t>(bytes), 4);
    put_big_endian(frame, lame_at + music_crc_at, frames_ahead ? 0u : music_crc, 2);
    const std::uint16_t tag_crc = crc16_update(0, std::span(frame).first(static_cast<std::size_t>(lame_at + tag_crc_at)));
    put_big_endian(frame, lame_at + tag_crc_at, tag_crc, 2);
    return frame;
}

// The piece's samples s0 and s1 of the gapless timeline, from the request's (end_of_input_sample
// stays: to the end).
struct SampleSpan {
    std::int64_t s0;
    std::int64_t s1;
};

SampleSpan gapless_span(const PieceRequest& request, const ExactTimeline& timeline)
{
    const std::int64_t shift = request.raw_samples ? timeline.lead : 0;
    SampleSpan span{std::max<std::int64_t>(request.begin_sample - shift, 0), request.end_sample};
    if (span.s1 != -1)
        span.s1 = std::max<std::int64_t>(span.s1 - shift, 0);
    return span;
}

ExactTimeline timeline_of(const Mp3Input& input, std::int64_t frames)
{
    ExactTimeline timeline;
    timeline.frames = frames;
    timeline.samples_per_frame = samples_per_frame(input.info);
    timeline.priming_frames = input.info.mpeg_id == 1 ? 1 : 2;
    const std::int64_t raw = timeline.frames * timeline.samples_per_frame;
    timeline.gapless_end = raw;
    if (!input_xing_frame(input).empty()) {
        if (const std::optional<HonouredGap>& gap = input_xing(input).honoured_gap) {
            timeline.lead = static_cast<std::int64_t>(gap->delay) + decoder_delay_samples;
            timeline.gapless_end = std::max<std::int64_t>(
                raw - timeline.lead - (static_cast<std::int64_t>(gap->padding) - decoder_delay_samples), 0);
        }
    }
    return timeline;
}


// The frames kept behind the forward walk: the priming frames of a piece start at most two
// frames before the end of the piece before it, which may have read past its own end, by the
// input's delay and padding (at most 4095 + 529 and 4095 - 529 samples, 15 frames of 576), to
// learn whether the input ends there.
constexpr std::size_t held_frame_limit = 24;
// How far the reads of a file go past the place where a piece's run reaches a whole block of its
// output: a frame and a tag's length more, so that the walk reaches that place before it reads.
constexpr std::int64_t read_past_block = 3072;
// Pieces of at least this many frames (about 52 seconds at 44.1 kHz) have their music summed by
// the CRC worker (the man page says so).
constexpr std::int64_t crc_worker_frames = 2000;
// Frames before those are held while the frames after them hold less main data than a reservoir
// reaches back for; a few always do (a frame holds at least 49 bytes of it), so past this many
// their main data goes into the tail instead.
constexpr std::size_t reservoir_frame_limit = 16;

// The main data of one frame: what follows its header, CRC and side information.
std::span<const unsigned char> main_data_of(std::span<const unsigned char> frame, std::int32_t mpeg_id)
{
    if (frame.size() < 4)
        return {};
    const std::uint32_t word = header_word_at(frame.data());
    const auto skip = static_cast<std::size_t>(4 + (has_crc(word) ? 2 : 0) + side_info_size(word, mpeg_id));
    if (skip >= frame.size())
        return {};
    return frame.subspan(skip);
}

void keep_last(std::vector<unsigned char>& bytes, std::int64_t count)
{
    if (std::ssize(bytes) > count)
        bytes.erase(bytes.begin(), bytes.end() - count);
}

// The bytes of a held frame, in the forward buffer or copied out of it.
std::span<const unsigned char> frame_bytes(const ForwardReader& reader, const HeldFrame& frame)
{
    if (!frame.copy.empty() || frame.size == 0)
        return frame.copy;
    return reader.buffered(frame.offset, frame.size);
}

// The piece's frames not yet written: one run of adjacent bytes in the forward buffer, written
// in one go once it is long, or when the next frame does not follow it. The music CRC is made
// from the bytes written (into a pipe it is not needed).
struct PendingRun {
    PieceWriter* output = nullptr;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool with_crc = false;
    std::uint16_t crc = 0;
    bool failed = false;
    std::int64_t written = 0;  // where the output is: its bytes so far
    // Sums the music CRC instead, reading the input's bytes again (none: the sum is made here).
    CrcWorker* crc_worker = nullptr;

    // The bytes of the input from its file offset `offset` on.
    void put(std::int64_t offset, std::span<const unsigned char> bytes)
    {
        if (with_crc && crc_worker != nullptr)
            crc_worker->add(offset, std::ssize(bytes));
        else if (with_crc)
            crc = crc16_update(crc, bytes);
        if (!failed && !output->put_run(bytes))
            failed = true;
        written += std::ssize(bytes);
    }
};

void write_run(const ForwardReader& reader, PendingRun& run)
{
    if (run.end > run.begin)
        run.put(run.begin, reader.buffered(run.begin, run.end - run.begin));
    run.begin = run.end;
}

// Writes the long run up to where the output reaches a page boundary, keeping the rest: writes
// that end inside a page make the file system complete that page at the next one.
void write_run_to_page(const ForwardReader& reader, PendingRun& run)
{
    const std::int64_t length = run.end - run.begin;
    const std::int64_t upto = length - (run.written + length) % output_page;
    if (upto <= 0)
        return;
    run.put(run.begin, reader.buffered(run.begin, upto));
    run.begin += upto;
}

// True when the run, written up to a page boundary of the output, ends there on a whole block.
bool run_reaches_block(const PendingRun& run)
{
    const std::int64_t end = run.written + run.end - run.begin;
    const std::int64_t to_page = end - end % output_page;
    return to_page > run.written && to_page % output_block == 0;
}

// Where the forward buffer must keep its bytes from: the first held frame still in it, and the
// run not yet written.
void keep_held_bytes(Mp3Input& input, const PendingRun* run)
{
    std::int64_t from = -1;
    for (const HeldFrame& frame : input.exact_frames.frames) {
        if (frame.copy.empty()) {
            from = frame.offset;
            break;
        }
    }
    if (run != nullptr && run->end > run->begin)
        from = from < 0 ? run->begin : std::min(from, run->begin);
    input.forward.keep_from = from;
}

// Before a search through bytes that are no frame, which may read far ahead: the run is written
// and the held frames copied out, so that the buffer may drop everything behind the search.
void let_go_of_buffer(Mp3Input& input, const ForwardReader& reader, PendingRun* run)
{
    if (run != nullptr)
        write_run(reader, *run);
    for (HeldFrame& frame : input.exact_frames.frames) {
        if (frame.copy.empty() && frame.size > 0) {
            const std::span<const unsigned char> bytes = reader.buffered(frame.offset, frame.size);
            frame.copy.assign(bytes.begin(), bytes.end());
        }
    }
    input.forward.keep_from = -1;
}

// The length of an ID3v1 tag: read that far past a frame, the walk knows the frame is no part of
// the input's closing tag.
constexpr std::int64_t tag_length = id3v1_tag_size;

// Lets the forward buffer drop what lies before offset, but nothing it must keep.
void drop_behind(Mp3Input& input, ForwardReader& reader, std::int64_t offset)
{
    const std::int64_t keep = input.forward.keep_from;
    reader.drop_to(keep >= 0 ? std::min(keep, offset) : offset);
}

// Takes the walk's frame into the held frames and steps on to the next. False when the input
// had ended before it.
bool take_frame(Mp3Input& input, ForwardReader& reader, PendingRun* run = nullptr)
{
    ForwardExactFrames& held = input.exact_frames;
    if (held.ended)
        return false;
    const std::int64_t offset = input.cursor.offset;
    std::int64_t end = offset + input.cursor.frame_size;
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
    const std::int64_t next = offset + std::max(input.cursor.frame_size, 1);
    if (const std::uint32_t word = reader.word_at(next); ahead && next == end && header_bitrate_index(word) != 0) {
        input.header_word = word;
        input.cursor = make_frame_header(word, input.info, next);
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
        input.forward.finished = true;
        return true;
    }
    drop_behind(input, reader, input.cursor.offset);
    return true;
}

// Inside a piece, far enough from its end that no later piece starts there, frames need not be
// held: the walk steps over them as a run of the piece, the way take_frame steps when the next
// header follows where this frame ends. False, having done nothing, where that is not so.
bool pass_frame(Mp3Input& input, ForwardReader& reader, PendingRun& run, const FrameHeaderTable& table)
{
    ForwardExactFrames& held = input.exact_frames;
    const std::int64_t offset = input.cursor.offset;
    const std::int64_t end = offset + input.cursor.frame_size;
    if (held.ended || held.taken == 0 || end <= offset || offset != run.end || !reader.reach(end + tag_length + 1, offset))
        return false;
    const std::uint32_t word = reader.word_at(end);
    if (!table.of_the_stream(word))
        return false;
    if (!held.frames.empty()) {
        // What was held served the pieces before this one, which has passed their frames.
        held.frames.clear();
        held.tail.clear();
        held.main_before_window = 0;
    }
    ++held.taken;
    run.end = end;
    input.header_word = word;
    input.cursor = table.at(word, end);
    input.forward.keep_from = run.begin;
    drop_behind(input, reader, end);
    return true;
}

// Passes up to `most` frames as pass_frame does: one pass_frame, which reads as far as it must,
// and then the frames already buffered in a loop of their own, where the step to the next frame
// is a load and a table's frame length. Stops once the run holds `run_limit` bytes. The sizes of
// the frames passed go to `sizes` when there is one. Returns how many were passed.
std::int64_t pass_frames(Mp3Input& input, ForwardReader& reader, PendingRun& run, const FrameHeaderTable& table,
                         std::int64_t most, std::int64_t run_limit, std::vector<std::int32_t>* sizes)
{
    std::int64_t passed = 0;
    while (passed < most) {
        const std::int32_t first_size = input.cursor.frame_size;
        if (input.exact_frames.frames.empty() && run.end > run.begin && input.cursor.offset == run.end) {
            // The reads end a little past where the run reaches a whole block of the output, and
            // the run goes out before the next read: what the buffer moves to its front to make
            // room is then a few bytes, not most of a run.
            reader.phase_reads(run.begin - run.written + read_past_block);
            if (input.cursor.offset + first_size + tag_length + 1 > reader.end() && run_reaches_block(run)) {
                write_run_to_page(reader, run);
                input.forward.keep_from = run.begin;
            }
        }
        if (!pass_frame(input, reader, run, table))
            break;
        if (sizes != nullptr)
            sizes->push_back(first_size);
        ++passed;
        if (run.end - run.begin >= run_limit)
            break;
        // Each frame passed here has a tag's length and more buffered behind it, as pass_frame
        // asks, and the next frame's header where it ends.
        const std::int64_t from = input.cursor.offset;
        const FrameHeaderTable::Walked walked = table.step_over(
            reader.buffered(from, reader.end() - from), from, {from, input.cursor.frame_size, input.header_word, 0},
            most - passed, reader.end() - tag_length - 1, run.begin + run_limit, [sizes](std::int64_t, std::int32_t size) {
                if (sizes != nullptr)
                    sizes->push_back(size);
            });
        const std::int64_t count = walked.count;
        if (count == 0)
            continue;
        passed += count;
        input.exact_frames.taken += count;
        run.end = walked.at;
        input.header_word = walked.word;
        input.cursor = table.at(walked.word, walked.at);
        drop_behind(input, reader, walked.at);
        if (run.end - run.begin >= run_limit)
            break;
    }
    return passed;
}

// The held frame number k; null when it is no longer (or not yet) held.
const HeldFrame* held_frame(const Mp3Input& input, std::int64_t k)
{
    const std::deque<HeldFrame>& frames = input.exact_frames.frames;
    if (frames.empty() || k < frames.front().number || k > frames.back().number)
        return nullptr;
    return &frames[static_cast<std::size_t>(k - frames.front().number)];
}

// The last bytes of the main-data stream before held frame `before`.
std::vector<unsigned char> held_reservoir_before(const Mp3Input& input, const ForwardReader& reader,
                                                 std::int64_t before)
{
    const ForwardExactFrames& held = input.exact_frames;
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
    const int found = scan_silences(input, input.frame_places[static_cast<std::size_t>(frame)].offset, 2 * window,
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
    const std::int64_t delay = lead + s0 - first_position * spf - decoder_delay_samples;
    const std::int64_t padding = (plan.last_frame + 1) * spf - lead - s1 + decoder_delay_samples;
    plan.delay = static_cast<std::uint32_t>(std::clamp<std::int64_t>(delay, 0, 0xFFF));
    plan.padding = static_cast<std::uint32_t>(std::clamp<std::int64_t>(padding, 0, 0xFFF));
    return plan;
}

void index_exact_frames(Mp3Input& input)
{
    if (input.frames_indexed)
        return;
    input.frames_indexed = true;
    const FrameHeader cursor = input.cursor;
    // Where the forward walk has counted the sync errors of the frames it passed, the index (made
    // for a piece that lies behind the walk) does not count them again.
    const std::uint32_t sync_errors = input.sync_errors;
    const std::int64_t audio_end = id3v1_audio_end(input.file);
    input.cursor = input.info.first_header;
    for (;;) {
        if (audio_end >= 0 && input.cursor.offset >= audio_end)
            break;
        std::int32_t size = input.cursor.frame_size;
        if (audio_end >= 0 && input.cursor.offset + size > audio_end)
            size = static_cast<std::int32_t>(audio_end - input.cursor.offset);
        input.frame_places.push_back({input.cursor.offset, size});
        if (!step_to_next_header(input))
            break;
    }
    input.cursor = cursor;
    if (input.forward.walk_placed)
        input.sync_errors = sync_errors;
}

bool exact_cuts_apply(const Mp3Input& input)
{
    return input.info.layer == 3 && input.file != nullptr;
}

namespace {

// Whether pieces go to the output name can be positioned, so that the Xing frame is put in front
// once the bytes have told its values: a regular file, or a name not yet taken.
bool output_can_be_positioned(const char* name)
{
    struct stat status {};
    if (std::strcmp(name, "-") == 0)
        return fstat(fileno(stdout), &status) == 0 && S_ISREG(status.st_mode) && piece_start_in(stdout) >= 0;
    if (stat(name, &status) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

// A seekable input is read forward, each byte once, as long as its pieces come in order and
// the output can be positioned (into a pipe, a piece read forward leaves its byte count, seek
// table and music CRC out of its Xing frame). Auto-adjust decodes around each cut, reading the
// file where the silences are: those pieces are read apart.
bool cut_reading_forward(Mp3Input& input, const PieceRequest& request)
{
    if (request.gap != 0 || !byte_source(input).regular_file() || !output_can_be_positioned(request.output_name))
        return false;
    if (input.forward.walk_placed) {
        // Whether the first frame the piece copies (its first priming frame, where plan_exact_piece
        // puts it) is still held, without planning the piece the way that cuts it plans.
        const ExactTimeline timeline = timeline_of(input, std::int64_t{1} << 40);
        const std::int64_t spf = timeline.samples_per_frame;
        if (spf > 0) {
            const std::int64_t begin_frame = (timeline.lead + std::max<std::int64_t>(gapless_span(request, timeline).s0, 0)) / spf;
            const std::int64_t first = begin_frame > timeline.priming_frames ? begin_frame - timeline.priming_frames : 0;
            if (first < input.exact_frames.taken && held_frame(input, first) == nullptr)
                return false;
        }
    }
    return prime_forward_reading(input, input.info.first_frame_offset);
}

}  // namespace

namespace {

// Writes the planned piece of a positioned input, its frames read at their places.
PieceResult write_exact_piece(Mp3Input& input, const PieceRequest& request, const ExactPlan& plan_made)
{
    const ExactPlan* const plan = &plan_made;
    std::array<unsigned char, 4> first_word{};
    if (!read_at(input, input.frame_places.front().offset, first_word.data(), first_word.size()))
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
        sizes.push_back(input.frame_places[static_cast<std::size_t>(k)].size);

    // The music CRC goes in the Xing frame, ahead of the audio: a first reading of the piece's
    // frames makes it, so that a piece into a pipe is the same as into a file.
    std::uint16_t music_crc = crc16_update(0, reservoir);
    if (!for_each_block(input, plan->first_frame, plan->last_frame, [&music_crc](std::span<const unsigned char> bytes) {
            music_crc = crc16_update(music_crc, bytes);
            return true;
        }))
        return split_cannot_start;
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
        piece.put_tag(request.tag);
    if (piece.failed())
        return piece.finish(split_write_failed);
    input.frame_count = static_cast<std::uint32_t>(plan->last_frame + 1);
    const int result = plan->ends_input ? split_end_of_input : split_ok;
    return piece.finish(result);
}

}  // namespace

PieceResult split_exact(Mp3Input& input, const PieceRequest& request)
{
    if (cut_reading_forward(input, request))
        return split_exact_stream(input, request);
    index_exact_frames(input);
    const ExactTimeline timeline = timeline_of(input, std::ssize(input.frame_places));
    const SampleSpan span = gapless_span(request, timeline);
    const std::int64_t s0 = span.s0;
    std::int64_t s1 = span.s1;
    if (s0 >= timeline.gapless_end) {
        // Nothing was cut: the previous piece's moved end still stands for the next.
        PieceResult result(split_cannot_start);
        result.asked_end = request.previous_end.asked;
        result.moved_end = request.previous_end.moved;
        return result;
    }
    std::int64_t s0_moved = s0;
    if (request.previous_end.asked >= 0 && s0 == request.previous_end.asked)
        s0_moved = request.previous_end.moved;
    MovedEnd moved;
    if (request.gap != 0 && s1 != -1 && s1 < timeline.gapless_end)
        s1 = moved_end(input, timeline, s0_moved, s1, request, moved);
    const std::optional<ExactPlan> plan = plan_exact_piece(timeline, s0_moved, s1);
    PieceResult result = plan ? write_exact_piece(input, request, *plan) : PieceResult(split_empty);
    result.asked_end = moved.asked;
    result.moved_end = moved.moved;
    return result;
}

PieceResult split_exact_stream(Mp3Input& input, const PieceRequest& request)
{
    ForwardReader reader(input);
    if (!reader.ok())
        return split_buffer_error;
    ForwardExactFrames& held = input.exact_frames;
    if (!input.forward.walk_placed) {
        input.cursor = input.info.first_header;
        input.cursor_unset = false;
        input.frame_count = 1;
        input.timer = mad_timer_zero;
        input.forward.walk_placed = true;
        held = ForwardExactFrames{};
    }
    // Until the input ends its frame count is unknown (a Xing frame's count may be wrong): the
    // piece is planned as if it went on, and planned again with the count once it has ended.
    constexpr std::int64_t unknown_frames = std::int64_t{1} << 40;
    const auto timeline_now = [&input, &held] {
        return timeline_of(input, held.ended ? held.taken : unknown_frames);
    };
    ExactTimeline timeline = timeline_now();
    const SampleSpan span = gapless_span(request, timeline);
    const std::int64_t s0 = span.s0;
    const std::int64_t s1 = span.s1;
    const auto plan_now = [&] {
        timeline = timeline_now();
        return plan_exact_piece(timeline, s0, s1);
    };
    std::optional<ExactPlan> plan = plan_now();
    if (!plan)
        return held.ended && s0 >= timeline.gapless_end ? split_cannot_start : split_empty;
    while (held.taken <= plan->first_frame && take_frame(input, reader)) {
    }
    if (held.ended) {
        plan = plan_now();
        if (!plan)
            return s0 >= timeline.gapless_end ? split_cannot_start : split_empty;
    }
    if (held_frame(input, plan->first_frame) == nullptr || held.first_word == 0)
        return split_cannot_start;
    const std::uint32_t word = added_frame_word(held.first_word);
    // The samples after which the input ending makes this the last piece, which keeps the
    // input's padding and takes the frames behind the gapless end too.
    const std::int64_t end_reach = s1 + (timeline.frames * timeline.samples_per_frame - timeline.gapless_end);

    std::vector<unsigned char> reservoir;
    if (plan->reservoir_frame)
        reservoir = added_frame(input, word, held_reservoir_before(input, reader, plan->first_frame));

    PieceWriter piece(request.output_name, request.id3v2_tag);
    if (!piece.opened())
        return piece.cannot_open();
    piece.start_piece();
    const off_t piece_start = piece.piece_start();
    // What the piece has to tell goes back with its result, whatever that is.
    PieceResult told;
    const auto ended = [&piece, &told](int code) {
        told.code = piece.finish(code);
        return std::move(told);
    };
    // Into a pipe the Xing frame goes out first, built from the cut samples: the frame count and
    // the delay and padding follow from them, the byte count and music CRC only from the bytes.
    // The input's own frame count, where it has one, tells ahead whether the piece is its last.
    std::optional<std::uint32_t> frames_ahead;
    ExactPlan ahead = *plan;
    if (piece_start < 0) {
        const std::optional<std::uint32_t> input_frames = input_xing_frame_count(input);
        if (input_frames && !held.ended) {
            if (const std::optional<ExactPlan> counted = plan_exact_piece(timeline_of(input, *input_frames), s0, s1))
                ahead = *counted;
        }
        std::int64_t count = 0;
        if (!ahead.ends_input || input_frames || held.ended)
            count = ahead.last_frame - ahead.first_frame + 1 + (reservoir.empty() ? 0 : 1);
        frames_ahead = static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, 0xFFFFFFFF));
        if (count == 0)
            told.warnings.emplace_back("\nWarning: -x: the input has no frame count, so the Xing frame of its last "
                                       "piece into a pipe counts none and decoders trim nothing of that piece.\n");
    }
    // Into a file the seek table needs every frame's size; into a pipe only their number.
    std::vector<std::int32_t> sizes;
    std::uint64_t frames_written = 0;
    const auto note_frame = [&sizes, &frames_written, piece_start](std::size_t size) {
        ++frames_written;
        if (piece_start >= 0)
            sizes.push_back(static_cast<std::int32_t>(size));
    };
    const std::vector<unsigned char> first_xing =
        exact_xing_frame(input, input_xing_frame(input), word, ahead, sizes, 0,
                         frames_ahead ? frames_ahead : std::optional<std::uint32_t>(0));
    if (!piece.failed())
        piece.put(first_xing);
    if (!reservoir.empty()) {
        note_frame(reservoir.size());
        if (!piece.failed())
            piece.put(reservoir);
    }
    // The frames go past the output's stdio buffer, straight from the forward buffer.
    if (!piece.failed())
        piece.flush_if_buffered();
    PendingRun run{&piece, 0, 0, piece_start >= 0, crc16_update(0, reservoir), piece.failed(), 0, nullptr};
    // A long piece of a file has its music summed on a thread of its own, which reads the file
    // again beside the walk; a short one is summed here, where a hand-off would cost more.
    if (run.with_crc && input.forward.file_offsets && plan->last_frame - plan->first_frame >= crc_worker_frames) {
        if (!input.forward.crc_worker)
            input.forward.crc_worker.reset(new CrcWorker(fileno(input.file)));
        run.crc_worker = input.forward.crc_worker.get();
        run.crc_worker->start(run.crc);
    }
    if (const std::int64_t at = piece.offset(); at > 0)
        run.written = at;
    // A long run is written before it takes much of the buffer, which must keep room to read.
    const std::int64_t run_limit = input.forward.capacity / 4;
    const FrameHeaderTable header_table(input.info, held.first_word);
    std::int64_t k = plan->first_frame;
    // Frames this far before the piece's last are passed without holding them: a later piece
    // starts at most a few frames before it, past what the input's delay and padding reach.
    constexpr std::int64_t passing_margin = static_cast<std::int64_t>(held_frame_limit + reservoir_frame_limit) + 2;
    const auto write_frames_to = [&](std::int64_t last) {
        for (; k <= last; ++k) {
            if (held.taken == k && k + passing_margin <= last) {
                const std::int64_t passed = pass_frames(input, reader, run, header_table, last - passing_margin - k + 1,
                                                        run_limit, piece_start >= 0 ? &sizes : nullptr);
                if (passed > 0) {
                    frames_written += static_cast<std::uint64_t>(passed);
                    if (run.end - run.begin >= run_limit)
                        write_run_to_page(reader, run);
                    k += passed - 1;
                    continue;
                }
            }
            while (held.taken <= k && take_frame(input, reader, &run)) {
            }
            const HeldFrame* frame = held_frame(input, k);
            if (frame == nullptr)
                return;
            note_frame(static_cast<std::size_t>(frame->size));
            if (!frame->copy.empty()) {
                write_run(reader, run);
                run.put(frame->offset, frame->copy);
                continue;
            }
            if (frame->offset != run.end) {
                write_run(reader, run);
                run.begin = frame->offset;
            }
            run.end = frame->offset + frame->size;
            if (run.end - run.begin >= run_limit)
                write_run_to_page(reader, run);
            keep_held_bytes(input, &run);
        }
    };
    write_frames_to(plan->last_frame);
    if (!held.ended && s1 != -1) {
        // Whether the input ends within its padding: a few frames more tell.
        while (!held.ended && held.taken * timeline.samples_per_frame <= end_reach && take_frame(input, reader, &run)) {
        }
    }
    if (held.ended) {
        plan = plan_now();
        if (!plan)
            return ended(split_write_failed);
        write_frames_to(plan->last_frame);
    }
    write_run(reader, run);
    keep_held_bytes(input, nullptr);
    bool written = !run.failed;
    if (written && run.crc_worker != nullptr) {
        // Where the file changed under the walk (it ended early), the piece is not what it read.
        const std::optional<std::uint16_t> sum = run.crc_worker->sum();
        if (!sum)
            return ended(split_buffer_error);
        run.crc = *sum;
    }
    if (written && frames_ahead && *frames_ahead != 0) {
        if (std::optional<std::string> warning =
                wrong_xing_count_warning(frames_ahead, static_cast<std::uint32_t>(frames_written), s1 != -1))
            told.warnings.push_back(std::move(*warning));
    }
    if (written && piece_start >= 0) {
        const std::vector<unsigned char> xing =
            exact_xing_frame(input, input_xing_frame(input), word, *plan, sizes, run.crc);
        written = piece.patch_prefix(xing) == PieceWriter::Patch::done;
    }
    if (written)
        piece.put_tag(request.tag);
    if (!written || piece.failed())
        return ended(split_write_failed);
    input.frame_count = static_cast<std::uint32_t>(plan->last_frame + 1);
    if (reader.read_failed())
        return ended(split_buffer_error);
    return ended(plan->ends_input ? split_end_of_input : split_ok);
}
