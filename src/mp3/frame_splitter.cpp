#include "mp3/frame_splitter.h"

#include <fcntl.h>
#include <mad.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/file_length.h"
#include "common/splitpoint.h"
#include "mp3/byte_range.h"
#include "mp3/forward_stream.h"
#include "mp3/frame_header.h"
#include "mp3/mp3_decoder.h"
#include "mp3/mp3_input.h"
#include "mp3/piece_output.h"
#include "mp3/silence_list.h"
#include "mp3/silence_scanner.h"
#include "mp3/split_result.h"
#include "mp3/xing_frame.h"

namespace {

constexpr std::uint32_t no_end_frame = 0xFFFFFFFFu;

// Times come from the user and from CD sources; a negative or huge value must not reach a float to
// unsigned conversion, which is undefined out of range.
std::uint32_t truncate_to_count(double value, std::uint32_t largest)
{
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= static_cast<double>(largest)) {
        return largest;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t frame_number_at(const Mp3Input& input, float seconds)
{
    return truncate_to_count(std::trunc(static_cast<double>(seconds * input.info.frames_per_second)),
                             no_end_frame - 1);
}

std::uint32_t centiseconds_at(float seconds)
{
    return truncate_to_count(std::trunc(static_cast<double>(seconds * 100.0f)), 0xFFFFFFFFu);
}

std::span<const unsigned char> input_xing_frame(const Mp3Input& input)
{
    return {input.info.xing_frame.get(), static_cast<std::size_t>(input.info.xing_size)};
}

bool has_xing_frame(const Mp3Input& input) { return input.info.xing_size > 0 && input.info.xing_frame; }

// What the piece's Xing copy will need from the walk: the frame positions when the input's frame
// has a seek table, and the audio's CRC when the piece starts the input and the frame carries a
// LAME extension (only that piece keeps one).
XingPieceFacts start_xing_facts(const Mp3Input& input, std::int64_t begin_offset)
{
    XingPieceFacts facts;
    if (!has_xing_frame(input)) {
        facts.want_positions(false);
        return facts;
    }
    const XingLayout layout = read_xing_layout(input_xing_frame(input), input.info.xing_offset);
    facts.want_positions(layout.toc_at >= 0);
    facts.want_music_crc(layout.lame_at >= 0 && begin_offset == input.info.first_frame_offset);
    return facts;
}

// Positions in the piece count from its Xing frame's first byte.
void note_piece_frame(XingPieceFacts& facts, const Mp3Input& input, std::int64_t frame_offset, std::int64_t begin_offset)
{
    facts.add_frame(static_cast<std::uint32_t>((frame_offset - begin_offset + input.info.xing_size) & 0xFFFFFFFF));
}

std::vector<unsigned char> xing_frame_of_piece(const Mp3Input& input, const XingPieceFacts& facts,
                                               std::uint32_t frames, std::int64_t begin_offset,
                                               std::int64_t end_offset, bool ends_input)
{
    const std::int64_t byte_count = (end_offset - begin_offset) + input.info.xing_size;
    return piece_xing_frame(input_xing_frame(input), input.info.xing_offset, facts, frames,
                            static_cast<std::uint32_t>(byte_count & 0xFFFFFFFF),
                            PiecePlace{begin_offset == input.info.first_frame_offset, ends_input});
}

// The CRC of the input bytes from begin to end, read through stdio; the file position is put back.
// Only the piece that starts the input, when written after its walk, needs it.
void add_audio_of_range(XingPieceFacts& facts, std::FILE* file, std::int64_t begin, std::int64_t end)
{
    const off_t saved = ftello(file);
    if (saved < 0 || fseeko(file, static_cast<off_t>(begin), SEEK_SET) != 0) {
        return;
    }
    std::vector<unsigned char> block(std::size_t{128} * 1024);
    for (std::int64_t at = begin; at < end;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, static_cast<std::int64_t>(block.size())));
        const std::size_t got = std::fread(block.data(), 1, want, file);
        facts.add_audio({block.data(), got});
        if (got < want) {
            break;
        }
        at += static_cast<std::int64_t>(got);
    }
    (void)fseeko(file, saved, SEEK_SET);
}

// Puts the cursor on the header found for the frame expected at `expected`. A header found
// anywhere else is a sync error; past 1000 of them a run that is not quiet asks whether to go on.
void move_cursor(Mp3Input& input, std::int64_t expected, std::int64_t found)
{
    if (found != expected) {
        ++input.sync_errors;
        if (input.ask_on_errors && input.sync_errors > sync_errors_before_asking) {
            sync_error_prompt(input);
        }
    }
    input.cursor = make_frame_header(input.header_word, input.info, found);
}

// One step of the header walk onto the frame after the cursor. Returns false when no header follows.
bool step_to_next_header(Mp3Input& input)
{
    const std::int64_t expected = input.cursor.offset + input.cursor.frame_size;
    const std::int64_t found = find_header(input, expected);
    if (found == -1) {
        return false;
    }
    move_cursor(input, expected, found);
    return true;
}

// The frames an end walk took into its piece. The walk counts each frame before it steps off
// it; a step that finds no header leaves the cursor on the last frame, which keeps its number, so
// that the counter ends on the number of frames in the input.
std::uint32_t frames_walked(Mp3Input& input, std::uint32_t first_frame_number, bool end_of_input)
{
    const std::uint32_t frames = input.frame_count - first_frame_number;
    if (end_of_input) {
        --input.frame_count;
    }
    return frames;
}

// The same step over the forward buffer. The bytes it leaves behind belong to the cursor's frame.
bool step_forward(Mp3Input& input, ForwardReader& reader)
{
    const std::int64_t expected = input.cursor.offset + std::max(input.cursor.frame_size, 1);
    const std::int64_t found = reader.find_header(expected);
    if (found == -1) {
        return false;
    }
    move_cursor(input, expected, found);
    return true;
}

// The playing time of one frame: 1152 samples, 576 for Layer III of MPEG-2 and MPEG-2.5, 384 for
// Layer I; every frame of the stream has its first frame's sample rate.
mad_timer_t frame_duration(const StreamInfo& info)
{
    const int samples = info.layer == 1 ? 384 : (info.layer == 3 && info.mpeg_id == 0) ? 576 : 1152;
    mad_timer_t duration = mad_timer_zero;
    if (info.sample_rate > 0) {
        mad_timer_set(&duration, 0, static_cast<unsigned long>(samples), static_cast<unsigned long>(info.sample_rate));
    }
    return duration;
}

// Where the end walk of a piece stops, and where on the way it moves that stop onto a silence.
struct EndPlan {
    std::uint32_t end_frame;        // the walk goes on while frame_count is not above it
    std::uint32_t asked_end_frame;  // the end as asked, before auto-adjust lowered it
    std::uint32_t window;           // auto-adjust: centiseconds searched on each side, 0 = none
    float lowered_by;               // seconds the end was lowered by for the search
    float threshold;
};

// With auto-adjust the walk stops early, at end - w, and scans the 2w seconds from there for the
// longest silence; w is the gap, or the piece's length when that is shorter.
EndPlan plan_end_of_piece(const Mp3Input& input, float begin, float end, std::int16_t gap, float threshold)
{
    EndPlan plan{no_end_frame, no_end_frame, 0, 0.0f, threshold};
    if (end == end_of_input)
        return plan;
    plan.asked_end_frame = frame_number_at(input, end);
    if (gap != 0) {
        float w = static_cast<float>(gap);
        if (end - begin < w)
            w = end - begin;
        // A piece that holds no time has nothing to move.
        if (w > 0.0f) {
            if (w < end) {
                end = end - w;
                plan.lowered_by = w;
            }
            plan.window = truncate_to_count(std::trunc(static_cast<double>(w * 100.0f)), 0x7FFFFFFFu);
        }
    }
    plan.end_frame = frame_number_at(input, end);
    return plan;
}

// The automatic adjustment, made once when the end walk reaches the frame at end - w: the end
// frame moves to the place inside the longest silence of the next 2w seconds that silence_offset
// gives. With no silence there the cut goes back to the asked end: moving it on by the whole gap
// would take a piece shorter than the gap past its asked end, into audio never searched (for a
// CD source, into the next tracks). Returns the new end frame.
std::uint32_t adjust_end_frame(Mp3Input& input, std::uint32_t end_frame, std::int64_t end_offset, const EndPlan& plan)
{
    const int found = scan_silences(input, input.cursor.offset, 2 * plan.window, plan.threshold, 0.0f, false);
    const float fps = input.info.frames_per_second;
    double shift = 0.0;
    if (found > 0 && input.silences != nullptr)
        shift = std::trunc(static_cast<double>(silence_point(*input.silences, input.silence_offset) * fps));
    else
        shift = std::trunc(static_cast<double>(plan.lowered_by * fps));
    // The scan moved the decoder over the file; the header search is set back on the cursor frame.
    (void)find_header(input, end_offset);
    silence_list_free(input.silences);
    // A negative offset can put the cut before the frame reached; the walk never goes back, so
    // the piece then ends here.
    const double moved = static_cast<double>(end_frame) + shift;
    if (moved <= 0.0)
        return 0;
    return truncate_to_count(moved, no_end_frame - 1);
}

// A frame cut short at the end of the input would make the copy stop at the end of the file;
// the byte count must say what the piece really holds.
std::int64_t real_end_of_input(const Mp3Input& input, std::int64_t end_offset)
{
    const std::int64_t size = file_length(input.file);
    if (size > 0 && size < end_offset) {
        return size;
    }
    return end_offset;
}

// Where the piece starts in its output, or -1 when the counts cannot be put back there later: a
// pipe or terminal cannot be positioned, and an output opened for appending would take the counts
// at its end instead of inside the Xing frame.
off_t piece_start_in(std::FILE* output)
{
    const int flags = fcntl(fileno(output), F_GETFL);
    if (flags == -1 || (flags & O_APPEND) != 0) {
        return -1;
    }
    return ftello(output);
}

bool write_all(std::FILE* output, const unsigned char* bytes, std::size_t count)
{
    return count == 0 || std::fwrite(bytes, 1, count, output) == count;
}

// Reads the input forward in large blocks during the end walk of a piece and writes every byte
// of the piece as it passes. The walk looks at four bytes of each frame; reading the piece once
// for the walk and again for the copy cost almost twice the copy alone. The block always starts
// at the first byte not yet written, and the walk only moves forward, so each byte of the piece is
// read once and written once.
class PieceCopy {
public:
    PieceCopy(int input_descriptor, std::FILE* output, std::int64_t from, XingPieceFacts& facts)
        : input_descriptor_(input_descriptor), output_(output), start_(from), facts_(facts),
          block_(static_cast<unsigned char*>(::operator new[](block_size, std::align_val_t{block_alignment})))
    {
    }

    // The header word at offset, which must not lie before the bytes already written. Returns
    // false when the input holds fewer than four bytes there.
    bool word_at(std::int64_t offset, std::uint32_t& word)
    {
        if (offset < start_ || !fill_to(offset, offset + 4))
            return false;
        const unsigned char* bytes = block_.get() + (offset - start_);
        word = (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
               (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
        return true;
    }

    // Writes the rest of the piece up to end. Returns the offset reached: end, or less when the
    // input ended first; -1 when writing failed.
    std::int64_t finish(std::int64_t end)
    {
        fill_to(end, end);
        const std::int64_t reached = std::min(end, start_ + length_);
        if (!write_out(reached))
            return -1;
        return reached;
    }

    bool write_failed() const { return write_failed_; }

private:
    // Measured on the benchmark's 100 MB input: 128 KiB blocks cost a quarter more time than
    // 256 KiB ones, and 1 MiB blocks no less.
    static constexpr std::int64_t block_size = std::int64_t{256} * 1024;
    static constexpr std::size_t block_alignment = 4096;

    // Reads until the block holds the bytes up to `until`, writing out and dropping the bytes
    // before `keep_from` whenever the block is full. Returns false when the input ends first.
    bool fill_to(std::int64_t keep_from, std::int64_t until)
    {
        while (start_ + length_ < until) {
            if (length_ == block_size) {
                const std::int64_t drop = std::min(keep_from, start_ + length_);
                if (drop == start_ || !write_out(drop))
                    return false;
            }
            const ssize_t got = pread(input_descriptor_, block_.get() + length_,
                                      static_cast<std::size_t>(block_size - length_), start_ + length_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            length_ += got;
        }
        return true;
    }

    // Writes the block's bytes before offset and moves the rest to the front.
    bool write_out(std::int64_t offset)
    {
        const std::int64_t count = offset - start_;
        if (count <= 0)
            return !write_failed_;
        if (!write_past_buffer(output_, block_.get(), static_cast<std::size_t>(count)))
            write_failed_ = true;
        facts_.add_audio({block_.get(), static_cast<std::size_t>(count)});
        std::memmove(block_.get(), block_.get() + count, static_cast<std::size_t>(length_ - count));
        length_ -= count;
        start_ = offset;
        return !write_failed_;
    }

    int input_descriptor_;
    std::FILE* output_;
    std::int64_t start_;       // file offset of block_[0]: the first byte not yet written
    XingPieceFacts& facts_;    // sees every byte written
    std::int64_t length_ = 0;  // bytes held
    struct AlignedFree {
        void operator()(unsigned char* bytes) const { ::operator delete[](bytes, std::align_val_t{block_alignment}); }
    };
    std::unique_ptr<unsigned char[], AlignedFree> block_;
    bool write_failed_ = false;
};

// The step of the header walk with the piece copied on the way: a valid header exactly where the
// cursor's length says is taken from the copy's block; anything else goes to the full search.
bool step_copying(Mp3Input& input, PieceCopy& copy)
{
    const std::int64_t expected = input.cursor.offset + input.cursor.frame_size;
    std::uint32_t word = 0;
    if (copy.word_at(expected, word) && header_bitrate_index(word) != 0) {
        input.header_word = word;
        input.cursor = make_frame_header(word, input.info, expected);
        return true;
    }
    return step_to_next_header(input);
}

// The piece can be copied during the walk when the input is a regular file that can be read at
// any offset, and the output a file of its own whose Xing counts can be put in afterwards.
bool can_copy_while_walking(const char* output_name, const Mp3Input& input)
{
    if (std::strcmp(output_name, "-") == 0 || input.file == nullptr)
        return false;
    const int descriptor = fileno(input.file);
    struct stat status {};
    return descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

namespace {

// The end walk of a piece that is copied as the walk reads it: the Xing copy goes first with the
// input's counts and gets the piece's own once the walk has found the end.
int walk_and_copy(const char* output_name, Mp3Input& input, const Id3v1Tag* tag, std::int64_t begin_offset,
                  EndPlan plan, std::uint32_t first_frame_number, std::span<const unsigned char> id3v2_tag)
{
    // A run that ends during the walk (the sync-error question answered no) leaves no half piece.
    PieceOutput piece(output_name, id3v2_tag);
    std::FILE* output = piece.file();
    const bool has_xing = input.info.xing_size > 0 && input.info.xing_frame;
    bool write_failed = false;
    if (has_xing && !write_all(output, input.info.xing_frame.get(), static_cast<std::size_t>(input.info.xing_size)))
        write_failed = true;
    if (std::fflush(output) != 0)
        write_failed = true;

    XingPieceFacts facts = start_xing_facts(input, begin_offset);
    PieceCopy copy(fileno(input.file), output, begin_offset, facts);
    bool end_of_input = false;
    std::int64_t end_offset = -1;
    while (input.frame_count <= plan.end_frame) {
        note_piece_frame(facts, input, input.cursor.offset, begin_offset);
        ++input.frame_count;
        if (!step_copying(input, copy)) {
            end_offset = real_end_of_input(input, input.cursor.offset + input.cursor.frame_size);
            end_of_input = true;
            break;
        }
        end_offset = input.cursor.offset;
        if (plan.window != 0 && input.frame_count >= plan.end_frame) {
            plan.end_frame = adjust_end_frame(input, plan.end_frame, end_offset, plan);
            plan.window = 0;
        }
    }
    input.last_end = end_offset;
    const std::uint32_t piece_frames = frames_walked(input, first_frame_number, end_of_input);

    const std::int64_t reached = copy.finish(end_offset);
    if (reached < 0 || copy.write_failed())
        write_failed = true;
    if (!write_failed && piece.write_tag(tag) != 0)
        write_failed = true;
    if (!write_failed && has_xing && xing_counts_fit(input.info.xing_size, input.info.xing_offset)) {
        const std::vector<unsigned char> xing =
            xing_frame_of_piece(input, facts, piece_frames, begin_offset, end_offset,
                                end_of_input || reached != end_offset);
        // The Xing frame follows the piece's ID3v2 tag.
        if (fseeko(output, static_cast<off_t>(piece.prefix_size()), SEEK_SET) != 0 ||
            !write_all(output, xing.data(), xing.size()))
            write_failed = true;
    }
    if (write_failed || piece.finish(split_ok) != split_ok)
        return piece.finish(split_write_failed);
    if (reached != end_offset)
        return split_end_of_input;
    return end_of_input ? split_end_of_input : split_ok;
}

}  // namespace

int split_frames_seekable(const char* output_name, Mp3Input& input, const Id3v1Tag* tag,
                          float begin, float end, std::int16_t gap, float threshold,
                          std::span<const unsigned char> id3v2_tag)
{
    const std::uint32_t begin_frame = frame_number_at(input, begin);
    EndPlan plan = plan_end_of_piece(input, begin, end, gap, threshold);

    std::int64_t begin_offset = 0;
    if (input.last_end == 0) {
        if (input.cursor_unset) {
            input.cursor = input.info.first_header;
            input.cursor_unset = false;
            // The first audio frame is number 1, whatever count a Xing frame gave.
            input.frame_count = 1;
        }
        while (input.frame_count < begin_frame) {
            if (!step_to_next_header(input)) {
                return split_cannot_start;
            }
            ++input.frame_count;
        }
        begin_offset = input.cursor.offset;
    } else {
        begin_offset = input.last_end;
    }
    if (input.info.length > 0 && begin_offset >= input.info.length) {
        return split_cannot_start;
    }

    // Auto-adjust lowers the end to end - w. After an earlier cut that moved forward, that point
    // of a short piece can lie behind the cursor, where the walk cannot start the adjustment: the
    // piece then ends where it was asked to, unadjusted.
    if (input.frame_count > plan.end_frame && plan.window != 0) {
        plan.end_frame = plan.asked_end_frame;
        plan.window = 0;
    }
    // An end at or before the cursor leaves the piece nothing to hold. The piece is refused and
    // last_end kept, so the next piece starts where this one would have: no frame is lost or
    // copied twice, and the copy never runs on to the end of the input by accident.
    if (input.frame_count > plan.end_frame) {
        return split_cannot_start;
    }

    const std::uint32_t first_frame_number = input.frame_count;
    if (can_copy_while_walking(output_name, input))
        return walk_and_copy(output_name, input, tag, begin_offset, plan, first_frame_number, id3v2_tag);

    XingPieceFacts facts = start_xing_facts(input, begin_offset);
    bool end_of_input = false;
    std::int64_t end_offset = -1;
    while (input.frame_count <= plan.end_frame) {
        note_piece_frame(facts, input, input.cursor.offset, begin_offset);
        ++input.frame_count;
        if (!step_to_next_header(input)) {
            end_offset = real_end_of_input(input, input.cursor.offset + input.cursor.frame_size);
            end_of_input = true;
            break;
        }
        end_offset = input.cursor.offset;
        if (plan.window != 0 && input.frame_count >= plan.end_frame) {
            plan.end_frame = adjust_end_frame(input, plan.end_frame, end_offset, plan);
            plan.window = 0;
        }
    }
    input.last_end = end_offset;
    const std::uint32_t piece_frames = frames_walked(input, first_frame_number, end_of_input);

    std::vector<unsigned char> xing_copy;
    if (has_xing_frame(input)) {
        if (facts.wants_music_crc() && !end_of_input) {
            add_audio_of_range(facts, input.file, begin_offset, end_offset);
        }
        xing_copy = xing_frame_of_piece(input, facts, piece_frames, begin_offset, end_offset, end_of_input);
    }

    const int result = write_byte_range(output_name, input.file, begin_offset, end_offset,
                                        static_cast<std::int32_t>(xing_copy.size()),
                                        xing_copy.empty() ? nullptr : xing_copy.data(), tag, id3v2_tag);
    if (result != split_ok) {
        return result;
    }
    return end_of_input ? split_end_of_input : split_ok;
}

int split_frames_stream(const char* output_name, Mp3Input& input, const Id3v1Tag* tag, float begin, float end,
                        std::span<const unsigned char> id3v2_tag)
{
    ForwardReader reader(input);
    if (!reader.ok()) {
        return split_buffer_error;
    }
    ForwardBuffer& forward = input.forward;
    if (!forward.walk_placed) {
        input.cursor = input.info.first_header;
        input.cursor_unset = false;
        // The first audio frame is number 1 and plays from 0, whatever a Xing frame said.
        input.frame_count = 1;
        input.timer = mad_timer_zero;
        forward.walk_placed = true;
    }
    if (forward.finished) {
        return split_cannot_start;
    }
    const std::uint32_t begin_cs = centiseconds_at(begin);
    const bool has_end = end >= 0.0f;
    const std::uint32_t end_cs = has_end ? centiseconds_at(end) : 0;
    // An empty piece is refused, as the header walk refuses it.
    if (has_end && end_cs <= begin_cs) {
        return split_cannot_start;
    }

    // The timer holds the cursor frame's elapsed time: frame i starts i frame durations in.
    const mad_timer_t duration = frame_duration(input.info);
    const auto elapsed = [&input] {
        return static_cast<std::uint32_t>(mad_timer_count(input.timer, MAD_UNITS_CENTISECONDS));
    };
    const auto advance = [&input, duration] {
        mad_timer_add(&input.timer, duration);
        ++input.frame_count;
    };

    // Frames before the begin point are passed over.
    while (elapsed() < begin_cs) {
        if (!step_forward(input, reader)) {
            reader.read_to_end();
            reader.drop_to(reader.end());
            forward.finished = true;
            return split_cannot_start;
        }
        reader.drop_to(input.cursor.offset);
        advance();
    }

    // A run that ends inside the piece (the sync-error question answered no) leaves no half piece.
    // The counts below are placed from where the piece itself starts, behind its ID3v2 tag.
    PieceOutput piece(output_name, id3v2_tag);
    std::FILE* const output = piece.file();
    bool failed = std::fflush(output) != 0;
    // The Xing counts are placed relative to where this piece starts, which is not the start of
    // the output when several pieces go to one standard output redirected into a file.
    const off_t piece_start = piece_start_in(output);
    const bool has_xing = input.info.xing_size > 0 && input.info.xing_frame;
    if (has_xing && !write_all(output, input.info.xing_frame.get(), static_cast<std::size_t>(input.info.xing_size))) {
        failed = true;
    }
    if (!reader.set_output(output)) {
        failed = true;
    }
    XingPieceFacts facts = start_xing_facts(input, input.cursor.offset);
    reader.observe(&facts);

    // The piece ends with the first frame that starts after its end time; the bytes up to the
    // next header go with each frame.
    const std::int64_t piece_begin = input.cursor.offset;
    std::uint32_t frames = 0;
    bool end_of_input = false;
    for (;;) {
        const bool last_of_piece = has_end && elapsed() > end_cs;
        note_piece_frame(facts, input, input.cursor.offset, piece_begin);
        ++frames;
        if (!step_forward(input, reader)) {
            end_of_input = true;
            break;
        }
        advance();
        if (last_of_piece) {
            break;
        }
    }
    std::int64_t piece_end = input.cursor.offset;
    // Where the piece's audio ends, for its Xing byte count: an ID3v1 tag of the input that stays
    // behind the last piece (no new tag takes its place) is no part of the stream.
    std::int64_t audio_end = piece_end;
    if (end_of_input) {
        reader.read_to_end();
        piece_end = forward_piece_end(reader, tag != nullptr, piece_begin);
        audio_end = forward_piece_end(reader, true, piece_begin);
        forward.finished = true;
    }
    reader.pass_to(piece_end);
    if (end_of_input) {
        reader.drop_to(reader.end());
    }
    failed = failed || reader.write_failed();
    reader.observe(nullptr);

    // The input's own tag never reached this piece, so the new one simply goes behind it.
    if (!failed && piece.append_tag(tag) != 0) {
        failed = true;
    }
    if (!failed && has_xing && xing_counts_fit(input.info.xing_size, input.info.xing_offset)) {
        if (piece_start < 0 || fseeko(output, piece_start, SEEK_SET) != 0) {
            std::fprintf(stderr, "Warning: can't seek outputfile to write Xing informations, they may be wrong.\n");
        } else {
            const std::vector<unsigned char> xing =
                xing_frame_of_piece(input, facts, frames, piece_begin, audio_end, end_of_input);
            if (fseeko(output, piece_start, SEEK_SET) != 0 || !write_all(output, xing.data(), xing.size()) ||
                std::fseek(output, 0, SEEK_END) != 0) {
                failed = true;
            }
        }
    }
    if (failed) {
        return piece.finish(split_write_failed);
    }
    if (reader.read_failed()) {
        return piece.finish(split_buffer_error);
    }
    return piece.finish(end_of_input ? split_end_of_input : split_ok);
}
