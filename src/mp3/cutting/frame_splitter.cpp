#include "mp3/cutting/frame_splitter.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/splitpoint.h"
#include "mp3/cutting/byte_range.h"
#include "mp3/bytes/byte_source.h"
#include "mp3/frames/frame_header.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/frames/id3v1.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/piece_copy.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/input/silence_list.h"
#include "mp3/scan/silence_scan.h"
#include "mp3/cutting/split_result.h"
#include "mp3/xing/xing_frame.h"
#include "mp3/cutting/xing_piece.h"

namespace {

// The frames an end walk took into its piece. The walk counts each frame before it steps off
// it; a step that finds no header leaves the cursor on the last frame, which keeps its number, so
// that the counter ends on the number of frames in the input.
std::uint32_t frames_walked(Mp3Input& input, std::uint32_t first_frame_number, bool input_ended)
{
    const std::uint32_t frames = input.walk.frame_count - first_frame_number;
    if (input_ended) {
        --input.walk.frame_count;
    }
    return frames;
}

// Where the end walk of a piece stops, and where on the way it moves that stop onto a silence.
struct EndPlan {
    std::uint32_t end_frame;        // the walk goes on while frame_count is not above it
    std::uint32_t asked_end_frame;  // the end as asked, before auto-adjust lowered it
    std::uint32_t window;           // auto-adjust: centiseconds searched on each side, 0 = none
    float lowered_by;               // seconds the end was lowered by for the search
    float threshold;
    float silence_offset;           // where in the silence found the cut goes (-p off)
};

// With auto-adjust the walk stops early, at end - w, and scans the 2w seconds from there for the
// longest silence; w is the gap, or the piece's length when that is shorter.
EndPlan plan_end_of_piece(const Mp3Input& input, const PieceRequest& request)
{
    const float begin = request.begin;
    float end = request.end;
    const std::int16_t gap = request.gap;
    EndPlan plan{no_end_frame, no_end_frame, 0, 0.0f, request.threshold, request.silence_offset};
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
    const int found = scan_silences(input, input.walk.cursor.offset, 2 * plan.window, plan.threshold, 0.0f, false);
    const float fps = input.info.frames_per_second;
    double shift = 0.0;
    if (found > 0 && input.silences != nullptr)
        shift = std::trunc(static_cast<double>(silence_point(*input.silences, plan.silence_offset) * fps));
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

// A frame cut short at the end of the audio would make the copy stop there; the byte count must
// say what the piece really holds.
std::int64_t real_end_of_input(std::int64_t audio_end, std::int64_t end_offset)
{
    if (audio_end > 0 && audio_end < end_offset) {
        return audio_end;
    }
    return end_offset;
}

// A step of the header walk that stays inside the audio: a header at or past its end (inside the
// input's closing ID3v1 tag) is none of its frames, and the cursor stays on its frame.
template <typename Step>
bool step_inside_audio(Mp3Input& input, std::int64_t audio_end, Step step)
{
    const FrameHeader cursor = input.walk.cursor;
    if (!step()) {
        return false;
    }
    if (audio_end >= 0 && input.walk.cursor.offset >= audio_end) {
        input.walk.cursor = cursor;
        return false;
    }
    return true;
}

// The step of the header walk with the piece copied on the way: a valid header exactly where the
// cursor's length says is taken from the copy's block; anything else goes to the full search.
bool step_copying(Mp3Input& input, PieceCopy& copy)
{
    const std::int64_t expected = input.walk.cursor.offset + input.walk.cursor.frame_size;
    std::uint32_t word = 0;
    if (copy.word_at(expected, word) && header_bitrate_index(word) != 0) {
        input.header_search.word = word;
        input.walk.cursor = make_frame_header(word, input.info, expected);
        return true;
    }
    return step_to_next_header(input);
}

// Steps over up to `most` frames whose next header lies where they end, inside the copy's block
// and before the end of the audio, as step_copying steps over them, but with the table's headers
// in one loop. Notes each frame for the Xing copy. Returns how many.
std::uint32_t pass_copied_frames(Mp3Input& input, XingPieceFacts& facts, const PieceCopy& copy,
                                 const FrameHeaderTable& table, std::int64_t begin_offset, std::int64_t audio_end,
                                 std::uint32_t most)
{
    const std::int64_t from = input.walk.cursor.offset;
    const std::span<const unsigned char> bytes = copy.held_from(from);
    const std::int64_t last_word = from + std::ssize(bytes) - 4;
    const std::int64_t last_header = audio_end >= 0 ? std::min(last_word, audio_end - 1) : last_word;
    const std::int64_t count = step_over_held_frames(
        input, table, bytes, most, 0, last_header, INT64_MAX,
        [&](std::int64_t at, std::int32_t) { note_piece_frame(facts, input, at, begin_offset); });
    input.walk.frame_count += static_cast<std::uint32_t>(count);
    return static_cast<std::uint32_t>(count);
}

// The piece can be copied during the walk when the input is a regular file that can be read at
// any offset, and the output a file of its own whose Xing counts can be put in afterwards.
bool can_copy_while_walking(const char* output_name, Mp3Input& input)
{
    if (std::strcmp(output_name, "-") == 0 || input.file == nullptr)
        return false;
    const ByteSource& source = byte_source(input);
    return source.positioned() && source.regular_file();
}

// Where the end walk of a piece stopped.
struct WalkEnd {
    std::int64_t end_offset;  // the piece's end: the frame after its last, or the input's real end
    bool input_ended;         // no header followed the piece's last frame
    std::uint32_t frames;     // the frames the piece holds
};

// The end walk of a piece from the cursor: notes each frame for the Xing copy, steps on with
// `step` (false: no header follows) until the frame counter passes the plan's end frame, and
// moves that end onto a silence once on the way when the plan says so. Leaves input.walk.last_end on
// the piece's end.
// `pass` may step over frames short of the end frame in one go (the frames it takes, the number
// of them returned); it is given the audio's end and the most frames it may take.
template <typename Step, typename Pass>
WalkEnd walk_to_end(Mp3Input& input, XingPieceFacts& facts, std::int64_t begin_offset, EndPlan& plan,
                    std::uint32_t first_frame_number, Step step, Pass pass)
{
    bool input_ended = false;
    std::int64_t end_offset = -1;
    const std::int64_t audio_end = id3v1_audio_end(byte_source(input));
    while (input.walk.frame_count <= plan.end_frame) {
        // The frames before the last step to the end frame, where the silence search may start.
        if (plan.end_frame - input.walk.frame_count > 1) {
            if (pass(audio_end, plan.end_frame - input.walk.frame_count - 1) > 0) {
                end_offset = input.walk.cursor.offset;
                continue;
            }
        }
        note_piece_frame(facts, input, input.walk.cursor.offset, begin_offset);
        ++input.walk.frame_count;
        if (!step_inside_audio(input, audio_end, step)) {
            end_offset = real_end_of_input(audio_end, input.walk.cursor.offset + input.walk.cursor.frame_size);
            input_ended = true;
            break;
        }
        end_offset = input.walk.cursor.offset;
        if (plan.window != 0 && input.walk.frame_count >= plan.end_frame) {
            plan.end_frame = adjust_end_frame(input, plan.end_frame, end_offset, plan);
            plan.window = 0;
        }
    }
    input.walk.last_end = end_offset;
    return {end_offset, input_ended, frames_walked(input, first_frame_number, input_ended)};
}

// The end walk of a piece that is copied as the walk reads it: the Xing copy goes first with the
// input's counts and gets the piece's own once the walk has found the end.
PieceResult walk_and_copy(const char* output_name, Mp3Input& input, const Id3v1Tag* tag, std::int64_t begin_offset,
                  EndPlan plan, std::uint32_t first_frame_number, std::span<const unsigned char> id3v2_tag)
{
    // A run that ends during the walk (the sync-error question answered no) leaves no half piece.
    PieceWriter piece(output_name, id3v2_tag);
    if (!piece.opened())
        return piece.cannot_open();
    piece.start_piece();
    piece.put(input_xing_frame(input));
    piece.flush_if_buffered();

    XingPieceFacts facts = start_xing_facts(input, begin_offset);
    PieceCopy copy(byte_source(input), piece, begin_offset, facts);
    std::uint32_t stream_word = 0;
    if (!copy.word_at(begin_offset, stream_word))
        stream_word = 0;
    const FrameHeaderTable table(input.info, stream_word);
    const WalkEnd walked = walk_to_end(
        input, facts, begin_offset, plan, first_frame_number, [&input, &copy] { return step_copying(input, copy); },
        [&](std::int64_t audio_end, std::uint32_t most) {
            return pass_copied_frames(input, facts, copy, table, begin_offset, audio_end, most);
        });
    const bool input_ended = walked.input_ended;
    const std::int64_t end_offset = walked.end_offset;
    const std::uint32_t piece_frames = walked.frames;

    const std::int64_t reached = copy.finish(end_offset);
    if (reached < 0 || copy.write_failed())
        piece.fail();
    if (!piece.failed())
        piece.put_tag(tag);
    if (!piece.failed() && xing_copy_takes_piece_values(input)) {
        const std::vector<unsigned char> xing =
            xing_frame_of_piece(input, facts, piece_frames, begin_offset, end_offset,
                                input_ended || reached != end_offset);
        // The Xing frame follows the piece's ID3v2 tag.
        if (piece.patch_prefix(xing) != PieceWriter::Patch::done)
            piece.fail();
    }
    if (piece.failed() || piece.finish(split_ok) != split_ok)
        return piece.finish(split_write_failed);
    if (reached != end_offset)
        return split_end_of_input;
    return input_ended ? split_end_of_input : split_ok;
}

}  // namespace

PieceResult split_frames_seekable(Mp3Input& input, const PieceRequest& request)
{
    const char* const output_name = request.output_name;
    const Id3v1Tag* const tag = request.tag;
    const std::span<const unsigned char> id3v2_tag = request.id3v2_tag;
    const std::uint32_t begin_frame = frame_number_at(input, request.begin);
    EndPlan plan = plan_end_of_piece(input, request);

    std::int64_t begin_offset = 0;
    if (input.walk.last_end == 0) {
        if (input.walk.cursor_unset) {
            input.walk.cursor = input.info.first_header;
            input.walk.cursor_unset = false;
            // The first audio frame is number 1, whatever count a Xing frame gave.
            input.walk.frame_count = 1;
        }
        const std::int64_t audio_end = id3v1_audio_end(byte_source(input));
        while (input.walk.frame_count < begin_frame) {
            if (!step_inside_audio(input, audio_end, [&input] { return step_to_next_header(input); })) {
                return split_cannot_start;
            }
            ++input.walk.frame_count;
        }
        begin_offset = input.walk.cursor.offset;
    } else {
        begin_offset = input.walk.last_end;
    }
    if (input.info.length > 0 && begin_offset >= input.info.length) {
        return split_cannot_start;
    }

    // Auto-adjust lowers the end to end - w. After an earlier cut that moved forward, that point
    // of a short piece can lie behind the cursor, where the walk cannot start the adjustment: the
    // piece then ends where it was asked to, unadjusted.
    if (input.walk.frame_count > plan.end_frame && plan.window != 0) {
        plan.end_frame = plan.asked_end_frame;
        plan.window = 0;
    }
    // An end at or before the cursor leaves the piece nothing to hold. The piece is refused and
    // last_end kept, so the next piece starts where this one would have: no frame is lost or
    // copied twice, and the copy never runs on to the end of the input by accident.
    if (input.walk.frame_count > plan.end_frame) {
        return split_empty;
    }

    const std::uint32_t first_frame_number = input.walk.frame_count;
    if (can_copy_while_walking(output_name, input))
        return walk_and_copy(output_name, input, tag, begin_offset, plan, first_frame_number, id3v2_tag);

    XingPieceFacts facts = start_xing_facts(input, begin_offset);
    const WalkEnd walked = walk_to_end(
        input, facts, begin_offset, plan, first_frame_number, [&input] { return step_to_next_header(input); },
        [](std::int64_t, std::uint32_t) { return std::uint32_t{0}; });
    const bool input_ended = walked.input_ended;
    const std::int64_t end_offset = walked.end_offset;
    const std::uint32_t piece_frames = walked.frames;

    std::vector<unsigned char> xing_copy;
    if (has_xing_frame(input)) {
        if (facts.wants_music_crc() && !input_ended) {
            add_audio_of_range(facts, byte_source(input), begin_offset, end_offset);
        }
        xing_copy = xing_frame_of_piece(input, facts, piece_frames, begin_offset, end_offset, input_ended);
    }

    PieceResult result =
        write_byte_range(output_name, byte_source(input), begin_offset, end_offset, xing_copy, tag, id3v2_tag);
    if (result.code == split_ok && input_ended) {
        result.code = split_end_of_input;
    }
    return result;
}
