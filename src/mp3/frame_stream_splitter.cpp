#include "mp3/frame_stream_splitter.h"

#include <mad.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/splitpoint.h"
#include "mp3/forward_stream.h"
#include "mp3/frame_walk.h"
#include "mp3/mp3_input.h"
#include "mp3/piece_writer.h"
#include "mp3/split_result.h"
#include "mp3/xing_frame.h"
#include "mp3/xing_piece.h"

namespace {

// The frames of the piece that starts at the cursor, as its Xing frame counts them before the
// piece is read: up to the first frame past its end time, or to the end of the input as the
// input's own frame count has it. None when the input's frame counts no frames.
std::optional<std::uint32_t> forward_piece_frame_count(const Mp3Input& input, bool has_end, std::uint32_t end_cs)
{
    const std::optional<std::uint32_t> input_frames = input_xing_frame_count(input);
    if (!input_frames) {
        return std::nullopt;
    }
    const std::uint64_t first = input.frame_count - 1;
    std::uint64_t frames = 1;
    if (has_end) {
        frames = first_frame_after(input.info, first, end_cs) - first + 1;
    } else if (*input_frames > first) {
        frames = *input_frames - first;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu));
}

}  // namespace

PieceResult split_frames_stream(Mp3Input& input, const PieceRequest& request)
{
    const Id3v1Tag* const tag = request.tag;
    const float begin = request.begin;
    const float end = request.end;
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
    const bool has_end = end != end_of_input;
    const std::uint32_t end_cs = has_end ? centiseconds_at(end) : 0;
    // An empty piece is refused, as the header walk refuses it.
    if (has_end && end_cs <= begin_cs) {
        return split_empty;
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
    PieceWriter piece(request.output_name, request.id3v2_tag);
    if (!piece.opened())
        return piece.cannot_open();
    // The Xing counts are placed relative to where this piece starts, which is not the start of
    // the output when several pieces go to one standard output redirected into a file.
    piece.start_piece();
    const off_t piece_start = piece.piece_start();
    // Where the counts cannot be put back, the piece's own Xing frame goes out first, made from
    // what its cut times tell; that the input held the frames it counts is known only at the end.
    const bool xing_ahead = piece_start < 0 && xing_copy_takes_piece_values(input);
    std::optional<std::uint32_t> frames_ahead;
    if (xing_ahead) {
        frames_ahead = forward_piece_frame_count(input, has_end, end_cs);
        const std::vector<unsigned char> xing =
            xing_frame_ahead_of_piece(input, frames_ahead.value_or(0),
                                      PiecePlace{input.cursor.offset == input.info.first_frame_offset, !has_end});
        piece.put(xing);
    } else {
        piece.put(input_xing_frame(input));
    }
    reader.set_output(&piece);
    // A frame made ahead needs nothing from the walk, so a long piece costs no memory.
    XingPieceFacts facts = start_xing_facts(input, input.cursor.offset);
    if (xing_ahead) {
        facts.want_positions(false);
        facts.want_music_crc(false);
    }
    reader.observe(&facts);

    // The piece ends with the first frame that starts after its end time; the bytes up to the
    // next header go with each frame.
    const std::int64_t piece_begin = input.cursor.offset;
    std::uint32_t frames = 0;
    bool input_ended = false;
    for (;;) {
        const bool last_of_piece = has_end && elapsed() > end_cs;
        note_piece_frame(facts, input, input.cursor.offset, piece_begin);
        ++frames;
        if (!step_forward(input, reader)) {
            input_ended = true;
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
    if (input_ended) {
        reader.read_to_end();
        piece_end = forward_piece_end(reader, tag != nullptr, piece_begin);
        audio_end = forward_piece_end(reader, true, piece_begin);
        forward.finished = true;
    }
    reader.pass_to(piece_end);
    if (input_ended) {
        reader.drop_to(reader.end());
    }
    reader.observe(nullptr);

    // The input's own tag never reached this piece, so the new one simply goes behind it.
    if (!piece.failed()) {
        piece.put_tag(tag);
    }
    PieceResult result;
    if (!piece.failed() && xing_ahead) {
        if (std::optional<std::string> warning = wrong_xing_count_warning(frames_ahead, frames, has_end)) {
            result.warnings.push_back(std::move(*warning));
        }
    } else if (!piece.failed() && xing_copy_takes_piece_values(input)) {
        const std::vector<unsigned char> xing =
            xing_frame_of_piece(input, facts, frames, piece_begin, audio_end, input_ended);
        if (piece.patch_prefix(xing) == PieceWriter::Patch::cannot_position) {
            result.warnings.emplace_back("Warning: can't seek outputfile to write Xing informations, they may be wrong.\n");
        }
    }
    if (piece.failed()) {
        result.code = piece.finish(split_write_failed);
    } else if (reader.read_failed()) {
        result.code = piece.finish(split_buffer_error);
    } else {
        result.code = piece.finish(input_ended ? split_end_of_input : split_ok);
    }
    return result;
}
