#include "mp3/cutting/frame_stream_splitter.h"

#include <mad.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/splitpoint.h"
#include "mp3/cutting/forward_stream.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/cutting/split_result.h"
#include "mp3/xing/xing_frame.h"
#include "mp3/cutting/xing_piece.h"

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
    const std::uint64_t first = input.walk.frame_count - 1;
    std::uint64_t frames = 1;
    if (has_end) {
        frames = first_frame_after(input.info, first, end_cs) - first + 1;
    } else if (*input_frames > first) {
        frames = *input_frames - first;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, 0xFFFFFFFFu));
}

// The timer holds the cursor frame's elapsed time: frame i starts i frame durations in.
std::uint32_t elapsed_cs(const Mp3Input& input)
{
    return static_cast<std::uint32_t>(mad_timer_count(input.walk.timer, MAD_UNITS_CENTISECONDS));
}

void advance(Mp3Input& input, const mad_timer_t& duration)
{
    mad_timer_add(&input.walk.timer, duration);
    ++input.walk.frame_count;
}

// Puts the walk on the input's first audio frame the first time, and passes over the frames
// before the begin point. False when the input ends first (nothing is left to cut then).
bool walk_to_begin(Mp3Input& input, ForwardReader& reader, std::uint32_t begin_cs)
{
    ForwardBuffer& forward = input.walk_parts.forward;
    const mad_timer_t duration = frame_duration(input.info);
    while (elapsed_cs(input) < begin_cs) {
        if (!step_forward(input, reader)) {
            reader.read_to_end();
            reader.drop_to(reader.end());
            forward.finished = true;
            return false;
        }
        reader.drop_to(input.walk.cursor.offset);
        advance(input, duration);
    }
    return true;
}

// What the walk of a piece found.
struct ForwardPiece {
    std::int64_t begin = 0;      // the piece's first frame
    std::int64_t end = 0;        // where its bytes end
    std::int64_t audio_end = 0;  // where its audio ends, for the Xing byte count
    std::uint32_t frames = 0;
    bool input_ended = false;
};

// Walks the piece from the cursor, passing its bytes on: it ends with the first frame that
// starts after its end time (has_end), the bytes up to the next header going with each frame, or
// with the input.
ForwardPiece walk_piece(Mp3Input& input, ForwardReader& reader, XingPieceFacts& facts, bool has_end,
                        std::uint32_t end_cs, bool new_tag)
{
    const mad_timer_t duration = frame_duration(input.info);
    ForwardPiece piece;
    piece.begin = input.walk.cursor.offset;
    for (;;) {
        const bool last_of_piece = has_end && elapsed_cs(input) > end_cs;
        note_piece_frame(facts, input, input.walk.cursor.offset, piece.begin);
        ++piece.frames;
        if (!step_forward(input, reader)) {
            piece.input_ended = true;
            break;
        }
        advance(input, duration);
        if (last_of_piece) {
            break;
        }
    }
    piece.end = input.walk.cursor.offset;
    // An ID3v1 tag of the input that stays behind the last piece (no new tag takes its place) is
    // no part of the stream.
    piece.audio_end = piece.end;
    if (piece.input_ended) {
        reader.read_to_end();
        piece.end = forward_piece_end(reader, new_tag, piece.begin);
        piece.audio_end = forward_piece_end(reader, true, piece.begin);
        input.walk_parts.forward.finished = true;
    }
    reader.pass_to(piece.end);
    if (piece.input_ended) {
        reader.drop_to(reader.end());
    }
    return piece;
}

// Writes the piece's Xing frame ahead of it where its counts cannot be put back (returning what
// it counts), else the input's copy to be patched once the piece is read.
std::optional<std::uint32_t> put_xing_frame(PieceWriter& piece, const Mp3Input& input, bool xing_ahead, bool has_end,
                                            std::uint32_t end_cs)
{
    if (!xing_ahead) {
        piece.put(input_xing_frame(input));
        return std::nullopt;
    }
    const std::optional<std::uint32_t> frames_ahead = forward_piece_frame_count(input, has_end, end_cs);
    piece.put(xing_frame_ahead_of_piece(input, frames_ahead.value_or(0),
                                        PiecePlace{input.walk.cursor.offset == input.info.first_frame_offset, !has_end}));
    return frames_ahead;
}

}  // namespace

PieceResult split_frames_stream(Mp3Input& input, const PieceRequest& request)
{
    ForwardReader reader(input);
    if (!reader.ok()) {
        return split_buffer_error;
    }
    (void)place_forward_walk(input);
    if (input.walk_parts.forward.finished) {
        return split_cannot_start;
    }
    const std::uint32_t begin_cs = centiseconds_at(request.begin);
    const bool has_end = request.end != end_of_input;
    const std::uint32_t end_cs = has_end ? centiseconds_at(request.end) : 0;
    // An empty piece is refused, as the header walk refuses it.
    if (has_end && end_cs <= begin_cs) {
        return split_empty;
    }
    if (!walk_to_begin(input, reader, begin_cs)) {
        return split_cannot_start;
    }

    // A run that ends inside the piece (the sync-error question answered no) leaves no half piece.
    PieceWriter piece(request.output_name, request.id3v2_tag);
    if (!piece.opened())
        return piece.cannot_open();
    // The Xing counts are placed relative to where this piece starts, behind its ID3v2 tag, which
    // is not the start of the output when several pieces go to one standard output redirected
    // into a file.
    piece.start_piece();
    // Where the counts cannot be put back, the piece's own Xing frame goes out first, made from
    // what its cut times tell; that the input held the frames it counts is known only at the end.
    const bool xing_ahead = piece.piece_start() < 0 && xing_copy_takes_piece_values(input);
    const std::optional<std::uint32_t> frames_ahead = put_xing_frame(piece, input, xing_ahead, has_end, end_cs);
    reader.set_output(&piece);
    // A frame made ahead needs nothing from the walk, so a long piece costs no memory.
    XingPieceFacts facts = start_xing_facts(input, input.walk.cursor.offset);
    if (xing_ahead) {
        facts.want_positions(false);
        facts.want_music_crc(false);
    }
    reader.observe(&facts);
    const ForwardPiece walked = walk_piece(input, reader, facts, has_end, end_cs, request.tag != nullptr);
    reader.observe(nullptr);

    // The input's own tag never reached this piece, so the new one simply goes behind it.
    if (!piece.failed()) {
        piece.put_tag(request.tag);
    }
    PieceResult result;
    if (!piece.failed() && xing_ahead) {
        if (std::optional<std::string> warning = wrong_xing_count_warning(frames_ahead, walked.frames, has_end)) {
            result.warnings.push_back(std::move(*warning));
        }
    } else if (!piece.failed() && xing_copy_takes_piece_values(input)) {
        const std::vector<unsigned char> xing =
            xing_frame_of_piece(input, facts, walked.frames, walked.begin, walked.audio_end, walked.input_ended);
        if (piece.patch_prefix(xing) == PieceWriter::Patch::cannot_position) {
            result.warnings.emplace_back("Warning: can't seek outputfile to write Xing informations, they may be wrong.\n");
        }
    }
    if (piece.failed()) {
        result.code = piece.finish(split_write_failed);
    } else if (reader.read_failed()) {
        result.code = piece.finish(split_buffer_error);
    } else {
        result.code = piece.finish(walked.input_ended ? split_end_of_input : split_ok);
    }
    return result;
}
