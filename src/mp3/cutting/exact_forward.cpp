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
#include "mp3/cutting/exact_forward_walk.h"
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

namespace {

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
        // A piece with a count made ahead has the warning of a wrong count instead.
        if (frames_ahead_ && *frames_ahead_ != 0)
            return;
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
    // The frame without audio behind a piece of one frame, once the input's end has told that
    // it is one (plan_exact_piece).
    void put_frame_behind();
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
    : input_(input), reader_(reader), request_(request), held_(input.walk_parts.exact_frames)
{
    if (place_forward_walk(input))
        held_ = ForwardExactFrames{};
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
    // A dry run cuts as into the run's output, which may be a pipe.
    const bool dry = request_.run_output_name != nullptr;
    if (dry && !output_can_be_positioned(request_.run_output_name))
        piece_start_ = -1;
    // Into a pipe the Xing frame goes out first, built from the cut samples: the frame count and
    // the delay and padding follow from them, the byte count and music CRC only from the bytes.
    // The input's own frame count, where it has one, tells ahead whether the piece is its last.
    ExactPlan ahead = *plan_;
    bool hold = false;
    if (piece_start_ < 0) {
        const std::optional<std::uint32_t> input_frames = input_xing_frame_count(input_);
        if (input_frames && !held_.ended) {
            if (const std::optional<ExactPlan> counted = plan_exact_piece(timeline_of(input_, *input_frames), s0_, s1_))
                ahead = *counted;
        }
        std::int64_t count = 0;
        if (!ahead.ends_input || input_frames || held_.ended)
            count = ahead.last_frame - ahead.first_frame + 1 + (reservoir_.empty() ? 0 : 1) + (ahead.frame_behind ? 1 : 0);
        frames_ahead_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, 0xFFFFFFFF));
        // Without a frame count any piece may be the one the input ends in (a later piece then
        // begins past the end): only the input reaching past the piece's end tells.
        hold = *frames_ahead_ == 0 || (!input_frames && !held_.ended);
    }
    const std::vector<unsigned char> first_xing =
        exact_xing_frame(input_, input_xing_frame(input_), word_, ahead, sizes_, 0,
                         frames_ahead_ ? frames_ahead_ : std::optional<std::uint32_t>(0));
    run_ = PendingRun{};
    run_.output = &piece;
    run_.with_crc = piece_start_ >= 0;
    run_.crc = crc16_update(0, reservoir_);
    // The frames of a piece of an input without a frame count cannot be counted ahead: into a
    // pipe the piece is held, up to a bound, until the input passes its end, and the Xing frame
    // made ahead goes before it, or the input ends within it, and its Xing frame can be the one a
    // file gets.
    if (hold) {
        // Going nowhere, what is held need only be counted.
        run_.hold(first_xing, reservoir_, dry, input_.walk_parts.forward.capacity);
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
    if (run_.with_crc && input_.walk_parts.forward.file_offsets && plan_->last_frame - plan_->first_frame >= crc_worker_frames) {
        if (!input_.walk_parts.forward.crc_worker)
            input_.walk_parts.forward.crc_worker.reset(new CrcWorker(byte_source(input_)));
        run_.crc_worker = input_.walk_parts.forward.crc_worker.get();
        run_.crc_worker->start(run_.crc);
    }
    if (const std::int64_t at = piece.offset(); at > 0)
        run_.written = at;
    // A long run is written before it takes much of the buffer, which must keep room to read.
    run_limit_ = input_.walk_parts.forward.capacity / 4;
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

void ForwardExactCut::put_frame_behind()
{
    const std::vector<unsigned char> frame = added_frame(input_, word_, {});
    note_frame(frame.size());
    run_.put_added(frame);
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
    if (written && plan_->frame_behind) {
        put_frame_behind();
        written = !run_.failed;
    }
    const bool held_to_the_end = run_.holding && held_.ended;
    if (written && run_.holding) {
        // The input has ended within the bound: the piece goes out whole, as into a file. A
        // piece whose end came first has the Xing frame made ahead.
        const std::vector<unsigned char> xing =
            held_to_the_end ? exact_xing_frame(input_, input_xing_frame(input_), word_, *plan_, sizes_, run_.crc)
                            : run_.front;
        piece.put(xing);
        written = piece.put_run(run_.held) && !piece.failed();
    }
    if (written && !held_to_the_end && frames_ahead_ && *frames_ahead_ != 0) {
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
    input_.walk.frame_count = static_cast<std::uint32_t>(plan_->last_frame + 1);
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
