// Exact cuts of an input read forward (standard input, a FIFO, -k, and a regular file whose pieces
// come in order): each frame read once, the few frames and the main data a later piece still
// needs held behind the walk (ForwardExactFrames).
#include "mp3/cutting/exact_splitter.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "mp3/cutting/crc_worker.h"
#include "mp3/cutting/exact_parts.h"
#include "mp3/cutting/forward_stream.h"
#include "mp3/frames/frame_header.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/frames/id3v1.h"
#include "mp3/cutting/piece_output.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/cutting/split_result.h"
#include "mp3/xing/xing_frame.h"
#include "mp3/cutting/xing_piece.h"

using namespace exact_cut;

namespace exact_cut {

const HeldFrame* held_frame(const Mp3Input& input, std::int64_t k)
{
    const std::deque<HeldFrame>& frames = input.exact_frames.frames;
    if (frames.empty() || k < frames.front().number || k > frames.back().number)
        return nullptr;
    return &frames[static_cast<std::size_t>(k - frames.front().number)];
}

}  // namespace exact_cut

namespace {

// The frames kept behind the forward walk: the priming frames of a piece start at most two
// frames before the end of the piece before it, which may have read past its own end, by the
// input's delay and padding (at most 4095 + 529 and 4095 - 529 samples, 15 frames of 576), to
// learn whether the input ends there.
constexpr std::size_t held_frame_limit = 24;
// How far the reads of a file go past the place where a piece's run reaches a whole block of its
// output: a frame and a tag's length more, so that the walk reaches that place before it reads.
constexpr std::int64_t read_past_block = 3072;
// The most of the last piece into a pipe of an input without a frame count that is held until
// the input ends (about 70 minutes at 128 kbit/s; the man page says so).
constexpr std::int64_t held_piece_limit = std::int64_t{64} << 20;
// Pieces of at least this many frames (about 52 seconds at 44.1 kHz) have their music summed by
// the CRC worker (the man page says so).
constexpr std::int64_t crc_worker_frames = 2000;
// Frames before those are held while the frames after them hold less main data than a reservoir
// reaches back for; past this many their main data goes into the tail instead.
constexpr std::size_t reservoir_frame_limit = 16;

// How many frames of the stream hold a whole reservoir of main data, whatever their bitrates: a
// frame at the lowest bitrate, without padding, with a CRC and the side information of two
// channels holds the least (at 24 kHz 8 kbit/s, 1 byte; at 22.05 kHz, 3).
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
    // The piece is held here from its first byte instead of written, up to held_piece_limit
    // bytes, until its Xing frame can be made true (see split_exact_stream); `front` is the Xing
    // frame that goes before it when it grows past that, which let_go_warned then tells.
    bool holding = false;
    std::vector<unsigned char> held;
    std::vector<unsigned char> front;
    bool let_go_warned = false;

    // The bytes of the input from its file offset `offset` on.
    void put(std::int64_t offset, std::span<const unsigned char> bytes)
    {
        if (with_crc && crc_worker != nullptr)
            crc_worker->add(offset, std::ssize(bytes));
        else if (with_crc)
            crc = crc16_update(crc, bytes);
        written += std::ssize(bytes);
        if (holding) {
            held.insert(held.end(), bytes.begin(), bytes.end());
            if (std::ssize(held) > held_piece_limit)
                let_go();
            return;
        }
        if (!failed && !output->put_run(bytes))
            failed = true;
    }

    // Past the bound: what is held goes out behind the Xing frame made ahead, and the rest of
    // the piece follows it as it comes.
    void let_go()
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
    ForwardExactFrames& held = input.exact_frames;
    const std::int64_t offset = input.cursor.offset;
    const std::int64_t end = offset + input.cursor.frame_size;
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
                         std::int64_t most, std::int64_t run_limit, std::vector<std::int32_t>* sizes,
                         std::int64_t lookahead)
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
        if (!pass_frame(input, reader, run, table, lookahead))
            break;
        if (sizes != nullptr)
            sizes->push_back(first_size);
        ++passed;
        if (run.end - run.begin >= run_limit)
            break;
        // Each frame passed here has a tag's length and more buffered behind it, as pass_frame
        // asks, and the next frame's header where it ends.
        const std::int64_t from = input.cursor.offset;
        const std::span<const unsigned char> bytes = reader.buffered(from, reader.end() - from);
        const FrameHeaderTable::Walked start{from, input.cursor.frame_size, input.header_word, 0};
        std::int64_t can_pass = most - passed;
        if (lookahead > 0) {
            // A frame is passed once the frames that follow it are seen.
            const FrameHeaderTable::Walked seen = table.step_over(bytes, from, start, can_pass + lookahead,
                                                                  reader.end() - tag_length - 1, run.begin + run_limit,
                                                                  [](std::int64_t, std::int32_t) {});
            can_pass = std::min(can_pass, seen.count - lookahead);
            if (can_pass <= 0)
                continue;
        }
        const FrameHeaderTable::Walked walked = table.step_over(
            bytes, from, start, can_pass, reader.end() - tag_length - 1, run.begin + run_limit,
            [sizes](std::int64_t, std::int32_t size) {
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

// One exact piece of an input read forward: its plan, its output and the run of its frames under
// way. Each frame is read once; the frames a later piece still needs stay held.
class ForwardExactCut {
public:
    ForwardExactCut(Mp3Input& input, ForwardReader& reader, const PieceRequest& request);

    // Plans the piece and takes the frames up to its first. The result when it cannot start.
    std::optional<PieceResult> plan();

    // Writes the planned piece.
    PieceResult write();

private:
    // Until the input ends its frame count is unknown (a Xing frame's count may be wrong): the
    // piece is planned as if it went on, and planned again with the count once it has ended.
    static constexpr std::int64_t unknown_frames = std::int64_t{1} << 40;

    std::optional<ExactPlan> plan_now()
    {
        timeline_ = timeline_of(input_, held_.ended ? held_.taken : unknown_frames);
        return plan_exact_piece(timeline_, s0_, s1_);
    }
    // Into a file the seek table needs every frame's size, and so does a piece held; into a
    // pipe only their number.
    [[nodiscard]] bool sized() const { return piece_start_ >= 0 || run_.holding; }
    void note_frame(std::size_t size)
    {
        ++frames_written_;
        if (sized())
            sizes_.push_back(static_cast<std::int32_t>(size));
    }
    // Once the input has ended: the piece's last frame.
    [[nodiscard]] std::int64_t last_of_input() const
    {
        const std::optional<ExactPlan> ended = plan_exact_piece(timeline_of(input_, held_.taken), s0_, s1_);
        return ended ? ended->last_frame : -1;
    }
    // The warning of a held piece let go past its bound, once.
    void tell_let_go(PieceResult& told)
    {
        if (!run_.let_go_warned)
            return;
        run_.let_go_warned = false;
        told.warnings.emplace_back("\nWarning: -x: the input has no frame count, so the Xing frame of its last "
                                   "piece into a pipe counts none and decoders trim nothing of that piece.\n");
    }
    // Writes the prefix: the Xing frame (into a pipe made ahead) and the reservoir frame; sets
    // the run up.
    void start(PieceWriter& piece);
    void write_frames_to(std::int64_t last);
    // After the piece's last frame: whether the input ends within its padding, and the frames
    // the plan then adds.
    bool read_to_the_end();
    // Puts the Xing frame in place and the tag behind; the piece's result.
    PieceResult finish(PieceWriter& piece, PieceResult told);

    Mp3Input& input_;
    ForwardReader& reader_;
    const PieceRequest& request_;
    ForwardExactFrames& held_;
    ExactTimeline timeline_;
    std::int64_t s0_ = 0;
    std::int64_t s1_ = 0;
    std::optional<ExactPlan> plan_;
    std::uint32_t word_ = 0;
    // The samples after which the input ending makes this the last piece, which keeps the
    // input's padding and takes the frames behind the gapless end too.
    std::int64_t end_reach_ = 0;
    std::vector<unsigned char> reservoir_;
    off_t piece_start_ = -1;
    std::optional<std::uint32_t> frames_ahead_;
    // Into a file the seek table needs every frame's size; into a pipe only their number.
    std::vector<std::int32_t> sizes_;
    std::uint64_t frames_written_ = 0;
    PendingRun run_;
    std::int64_t run_limit_ = 0;
    std::optional<FrameHeaderTable> header_table_;
    std::int64_t k_ = 0;
    // Frames this far before the piece's last are passed without holding them: a later piece
    // starts at most a few frames before it, past what the input's delay and padding reach, and
    // the frames taken before those hold a whole reservoir for it, measured in main data.
    std::int64_t passing_margin_ = 0;
    // The input's last frames may hold only its padding, which the piece to its end leaves out
    // (a gapless decoder would play them): a frame goes out once this many frames are seen
    // behind it, or the input has ended before them.
    std::int64_t padding_frames_ = 0;
};

ForwardExactCut::ForwardExactCut(Mp3Input& input, ForwardReader& reader, const PieceRequest& request)
    : input_(input), reader_(reader), request_(request), held_(input.exact_frames)
{
    if (!input.forward.walk_placed) {
        input.cursor = input.info.first_header;
        input.cursor_unset = false;
        input.frame_count = 1;
        input.timer = mad_timer_zero;
        input.forward.walk_placed = true;
        held_ = ForwardExactFrames{};
    }
}

std::optional<PieceResult> ForwardExactCut::plan()
{
    timeline_ = timeline_of(input_, held_.ended ? held_.taken : unknown_frames);
    const SampleSpan span = gapless_span(request_, timeline_);
    s0_ = span.s0;
    s1_ = span.s1;
    plan_ = plan_now();
    if (!plan_ && !held_.ended)
        return split_empty;
    // Whether the piece begins before the input's gapless end is known once the frames reach past
    // its begin by more than the input's padding holds, or the input has ended.
    while (!held_.ended &&
           (held_.taken <= plan_->first_frame || timeline_of(input_, held_.taken).gapless_end <= s0_) &&
           take_frame(input_, reader_)) {
    }
    if (held_.ended) {
        plan_ = plan_now();
        if (const int beyond = beyond_gapless_end(timeline_, s0_, s1_); beyond != split_ok)
            return beyond;
        if (!plan_)
            return split_empty;
    }
    if (held_frame(input_, plan_->first_frame) == nullptr || held_.first_word == 0)
        return split_cannot_start;
    word_ = added_frame_word(held_.first_word);
    end_reach_ = s1_ + (timeline_.frames * timeline_.samples_per_frame - timeline_.gapless_end);
    if (plan_->reservoir_frame)
        reservoir_ = added_frame(input_, word_, held_reservoir_before(input_, reader_, plan_->first_frame));
    return std::nullopt;
}

void ForwardExactCut::start(PieceWriter& piece)
{
    piece.start_piece();
    piece_start_ = piece.piece_start();
    // Into a pipe the Xing frame goes out first, built from the cut samples: the frame count and
    // the delay and padding follow from them, the byte count and music CRC only from the bytes.
    // The input's own frame count, where it has one, tells ahead whether the piece is its last.
    ExactPlan ahead = *plan_;
    if (piece_start_ < 0) {
        const std::optional<std::uint32_t> input_frames = input_xing_frame_count(input_);
        if (input_frames && !held_.ended) {
            if (const std::optional<ExactPlan> counted = plan_exact_piece(timeline_of(input_, *input_frames), s0_, s1_))
                ahead = *counted;
        }
        std::int64_t count = 0;
        if (!ahead.ends_input || input_frames || held_.ended)
            count = ahead.last_frame - ahead.first_frame + 1 + (reservoir_.empty() ? 0 : 1);
        frames_ahead_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, 0xFFFFFFFF));
    }
    const std::vector<unsigned char> first_xing =
        exact_xing_frame(input_, input_xing_frame(input_), word_, ahead, sizes_, 0,
                         frames_ahead_ ? frames_ahead_ : std::optional<std::uint32_t>(0));
    run_ = PendingRun{};
    run_.output = &piece;
    run_.with_crc = piece_start_ >= 0;
    run_.crc = crc16_update(0, reservoir_);
    // The frames of the last piece of an input without a frame count cannot be counted ahead:
    // into a pipe that piece is held, up to a bound, until the input ends and its Xing frame can
    // be the one a file gets.
    if (frames_ahead_ && *frames_ahead_ == 0) {
        run_.holding = true;
        run_.with_crc = true;
        run_.front = first_xing;
        // Room for the bound and the most one write adds past it, so that what is held is never
        // copied to grow.
        run_.held.reserve(static_cast<std::size_t>(held_piece_limit + input_.forward.capacity));
        run_.held.assign(reservoir_.begin(), reservoir_.end());
    } else {
        if (!piece.failed())
            piece.put(first_xing);
        if (!reservoir_.empty() && !piece.failed())
            piece.put(reservoir_);
    }
    if (!reservoir_.empty())
        note_frame(reservoir_.size());
    // The frames go past the output's stdio buffer, straight from the forward buffer.
    if (!piece.failed())
        piece.flush_if_buffered();
    run_.failed = piece.failed();
    // A long piece of a file has its music summed on a thread of its own, which reads the file
    // again beside the walk; a short one is summed here, where a hand-off would cost more.
    if (run_.with_crc && input_.forward.file_offsets && plan_->last_frame - plan_->first_frame >= crc_worker_frames) {
        if (!input_.forward.crc_worker)
            input_.forward.crc_worker.reset(new CrcWorker(fileno(input_.file)));
        run_.crc_worker = input_.forward.crc_worker.get();
        run_.crc_worker->start(run_.crc);
    }
    if (const std::int64_t at = piece.offset(); at > 0)
        run_.written = at;
    // A long run is written before it takes much of the buffer, which must keep room to read.
    run_limit_ = input_.forward.capacity / 4;
    header_table_.emplace(input_.info, held_.first_word);
    k_ = plan_->first_frame;
    passing_margin_ =
        static_cast<std::int64_t>(held_frame_limit) + frames_holding_a_reservoir(input_, held_.first_word) + 2;
    padding_frames_ = std::max<std::int64_t>(
        (timeline_.frames * timeline_.samples_per_frame - timeline_.lead - timeline_.gapless_end) /
            timeline_.samples_per_frame, 0);
}

void ForwardExactCut::write_frames_to(std::int64_t last)
{
    for (; k_ <= last; ++k_) {
        if (held_.taken == k_ && k_ + passing_margin_ <= last) {
            const std::int64_t passed =
                pass_frames(input_, reader_, run_, *header_table_, last - passing_margin_ - k_ + 1, run_limit_,
                            sized() ? &sizes_ : nullptr, padding_frames_);
            if (passed > 0) {
                frames_written_ += static_cast<std::uint64_t>(passed);
                if (run_.end - run_.begin >= run_limit_)
                    write_run_to_page(reader_, run_);
                k_ += passed - 1;
                continue;
            }
        }
        while (held_.taken <= k_ + padding_frames_ && take_frame(input_, reader_, &run_)) {
        }
        const HeldFrame* frame = held_frame(input_, k_);
        if (frame == nullptr || (held_.ended && k_ > last_of_input()))
            return;
        note_frame(static_cast<std::size_t>(frame->size));
        if (!frame->copy.empty()) {
            write_run(reader_, run_);
            run_.put(frame->offset, frame->copy);
            continue;
        }
        if (frame->offset != run_.end) {
            write_run(reader_, run_);
            run_.begin = frame->offset;
        }
        run_.end = frame->offset + frame->size;
        if (run_.end - run_.begin >= run_limit_)
            write_run_to_page(reader_, run_);
        keep_held_bytes(input_, &run_);
    }
}

bool ForwardExactCut::read_to_the_end()
{
    if (!held_.ended && s1_ != -1) {
        // Whether the input ends within its padding: a few frames more tell.
        while (!held_.ended && held_.taken * timeline_.samples_per_frame <= end_reach_ &&
               take_frame(input_, reader_, &run_)) {
        }
    }
    if (held_.ended) {
        plan_ = plan_now();
        if (!plan_)
            return false;
        write_frames_to(plan_->last_frame);
    }
    return true;
}

PieceResult ForwardExactCut::finish(PieceWriter& piece, PieceResult told)
{
    const auto ended = [&piece, &told](int code) {
        told.code = piece.finish(code);
        return std::move(told);
    };
    write_run(reader_, run_);
    keep_held_bytes(input_, nullptr);
    tell_let_go(told);
    bool written = !run_.failed;
    if (written && run_.crc_worker != nullptr) {
        // Where the file changed under the walk (it ended early), the piece is not what it read.
        const std::optional<std::uint16_t> sum = run_.crc_worker->sum();
        if (!sum)
            return ended(split_buffer_error);
        run_.crc = *sum;
    }
    if (written && run_.holding) {
        // The input has ended within the bound: the piece goes out whole, as into a file.
        const std::vector<unsigned char> xing =
            exact_xing_frame(input_, input_xing_frame(input_), word_, *plan_, sizes_, run_.crc);
        piece.put(xing);
        written = piece.put_run(run_.held) && !piece.failed();
    }
    if (written && frames_ahead_ && *frames_ahead_ != 0) {
        if (std::optional<std::string> warning =
                wrong_xing_count_warning(frames_ahead_, static_cast<std::uint32_t>(frames_written_), s1_ != -1))
            told.warnings.push_back(std::move(*warning));
    }
    if (written && piece_start_ >= 0) {
        const std::vector<unsigned char> xing =
            exact_xing_frame(input_, input_xing_frame(input_), word_, *plan_, sizes_, run_.crc);
        written = piece.patch_prefix(xing) == PieceWriter::Patch::done;
    }
    if (written)
        piece.put_tag(request_.tag);
    if (!written || piece.failed())
        return ended(split_write_failed);
    input_.frame_count = static_cast<std::uint32_t>(plan_->last_frame + 1);
    if (reader_.read_failed())
        return ended(split_buffer_error);
    return ended(reaches_input_end(timeline_, s1_) ? split_end_of_input : split_ok);
}

PieceResult ForwardExactCut::write()
{
    PieceWriter piece(request_.output_name, request_.id3v2_tag);
    if (!piece.opened())
        return piece.cannot_open();
    // What the piece has to tell goes back with its result, whatever that is.
    PieceResult told;
    start(piece);
    write_frames_to(plan_->last_frame);
    if (!read_to_the_end()) {
        tell_let_go(told);
        told.code = piece.finish(split_write_failed);
        return told;
    }
    return finish(piece, std::move(told));
}

}  // namespace

PieceResult split_exact_stream(Mp3Input& input, const PieceRequest& request)
{
    ForwardReader reader(input);
    if (!reader.ok())
        return split_buffer_error;
    ForwardExactCut cut(input, reader, request);
    if (std::optional<PieceResult> refused = cut.plan())
        return std::move(*refused);
    return cut.write();
}
