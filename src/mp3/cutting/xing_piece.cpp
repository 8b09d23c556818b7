/*
 * Derives a piece's Xing frame from the input's copy. The input's frame is parsed once and cached
 * in the input, and the other functions take their layout, encoder gap and frame count from that
 * cache. A piece's frame is made in one of two ways: after the walk, from facts gathered frame by
 * frame, or ahead of it, from a frame count given beforehand. In the second case the count can be
 * compared with the frames held afterwards, which yields a warning when they differ.
 */
#include "mp3/cutting/xing_piece.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>


std::span<const unsigned char> input_xing_frame(const Mp3Input& input)
{
    // Both the buffer and a positive size are needed. The span returned views the input's own
    // memory, so it must not outlive that buffer.
    if (!input.info.xing_frame || input.info.xing_size <= 0)
        return {};
    return {input.info.xing_frame.get(), static_cast<std::size_t>(input.info.xing_size)};
}

const InputXing& input_xing(const Mp3Input& input)
{
    // The cache is filled through a const reference. Without a Xing frame a default InputXing is
    // stored, so later calls skip this block too.
    if (!input.xing_parsed) {
        InputXing parsed;
        const std::span<const unsigned char> frame = input_xing_frame(input);
        if (!frame.empty()) {
            parsed.layout = read_xing_layout(frame, input.info.xing_offset);
            parsed.honoured_gap = honoured_encoder_gap(frame, parsed.layout);
            parsed.takes_piece_values = xing_takes_piece_values(parsed.layout);
            if (parsed.layout.frames_at >= 0) {
                const auto at = static_cast<std::size_t>(parsed.layout.frames_at);
                // The count is stored big-endian: bytes 00 00 03 E8 give 1000.
                parsed.frame_count = (std::uint32_t{frame[at]} << 24) | (std::uint32_t{frame[at + 1]} << 16) |
                                     (std::uint32_t{frame[at + 2]} << 8) | std::uint32_t{frame[at + 3]};
            }
        }
        input.xing_parsed = parsed;
    }
    return *input.xing_parsed;
}

std::optional<HonouredGap> honoured_encoder_gap(std::span<const unsigned char> frame, const XingLayout& layout)
{
    // Where the encoder delay and padding lie inside the extension.
    constexpr std::int64_t gap_at = 21;
    // The whole extension must fit in the frame, or the reads below would run past its end. For
    // the same reason a negative fields_end is turned away before it is used as an offset.
    if (!layout.has_flags || layout.fields_end < 0 || layout.fields_end + lame_extension_size > std::ssize(frame))
        return std::nullopt;
    const unsigned char* extension = frame.data() + layout.fields_end;
    // The extension this program writes into a piece of an input without one is honoured too, as
    // mpg123 honours it, so that a piece of a piece is cut on the timeline it plays.
    if (std::memcmp(extension, "LAME", 4) != 0 && std::memcmp(extension, "Lavf", 4) != 0 &&
        std::memcmp(extension, "Lavc", 4) != 0 && std::memcmp(extension, own_encoder, sizeof own_encoder - 1) != 0)
        return std::nullopt;
    // Three bytes hold two 12-bit values, the delay in the upper half and the padding in the
    // lower. Bytes 24 04 80 give 0x240480, so a delay of 576 and a padding of 1152.
    const std::uint32_t bits = (std::uint32_t{extension[gap_at]} << 16) | (std::uint32_t{extension[gap_at + 1]} << 8) |
                               extension[gap_at + 2];
    return HonouredGap{bits >> 12, bits & 0xFFFu, layout.fields_end};
}

bool has_xing_frame(const Mp3Input& input) { return input.info.xing_size > 0 && input.info.xing_frame; }

bool xing_copy_takes_piece_values(const Mp3Input& input)
{
    return has_xing_frame(input) && input_xing(input).takes_piece_values;
}

XingPieceFacts start_xing_facts(const Mp3Input& input, std::int64_t begin_offset)
{
    XingPieceFacts facts;
    if (!has_xing_frame(input)) {
        facts.want_positions(false);
        return facts;
    }
    const XingLayout& layout = input_xing(input).layout;
    facts.want_positions(layout.toc_at >= 0);
    // The CRC is asked for only when the piece begins exactly at the input's first frame; any
    // other start leaves it out.
    facts.want_music_crc(layout.lame_at >= 0 && begin_offset == input.info.first_frame_offset);
    return facts;
}

void note_piece_frame(XingPieceFacts& facts, const Mp3Input& input, std::int64_t frame_offset, std::int64_t begin_offset)
{
    // The piece's first frame lands right behind the Xing frame: with an xing_size of 417, the
    // frame at begin_offset is noted at 417 and one 418 bytes further on at 835. The mask keeps
    // the low 32 bits, so positions wrap past 4 GiB.
    facts.add_frame(static_cast<std::uint32_t>((frame_offset - begin_offset + input.info.xing_size) & 0xFFFFFFFF));
}

std::vector<unsigned char> xing_frame_of_piece(const Mp3Input& input, const XingPieceFacts& facts,
                                               std::uint32_t frames, std::int64_t begin_offset,
                                               std::int64_t end_offset, bool ends_input)
{
    // Computed in 64 bits and cut to the low 32 only when passed on, so a piece of 4 GiB or more
    // wraps.
    const std::int64_t byte_count = (end_offset - begin_offset) + input.info.xing_size;
    return piece_xing_frame(input_xing_frame(input), input_xing(input).layout, facts, frames,
                            static_cast<std::uint32_t>(byte_count & 0xFFFFFFFF),
                            PiecePlace{begin_offset == input.info.first_frame_offset, ends_input});
}

void add_audio_of_range(XingPieceFacts& facts, ByteSource& source, std::int64_t begin, std::int64_t end)
{
    std::vector<unsigned char> block(std::size_t{128} * 1024);
    for (std::int64_t at = begin; at < end;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, static_cast<std::int64_t>(block.size())));
        // A short read still adds the bytes it got before the loop stops. The caller is not told,
        // and the CRC then covers only those bytes.
        const std::size_t got = source.read(at, block.data(), want).got;
        facts.add_audio({block.data(), got});
        if (got < want) {
            break;
        }
        at += static_cast<std::int64_t>(got);
    }
}

std::optional<std::uint32_t> input_xing_frame_count(const Mp3Input& input)
{
    if (!has_xing_frame(input)) {
        return std::nullopt;
    }
    return input_xing(input).frame_count;
}

std::vector<unsigned char> xing_frame_ahead_of_piece(const Mp3Input& input, std::uint32_t frame_count, PiecePlace place)
{
    const std::span<const unsigned char> frame = input_xing_frame(input);
    const XingLayout& layout = input_xing(input).layout;
    // The gap depends on whether the piece starts or ends the input, so place must be known before
    // the piece is written.
    return build_piece_xing_frame(frame, layout, frame_count,
                                  piece_encoder_gap(frame, layout, place.starts_input, place.ends_input));
}

std::optional<std::string> wrong_xing_count_warning(std::optional<std::uint32_t> counted_ahead, std::uint32_t held,
                                                    bool has_end)
{
    // An empty counted_ahead means nothing to compare, whereas a count of 0 is compared like any
    // other.
    if (!counted_ahead || *counted_ahead == held) {
        return std::nullopt;
    }
    const std::string counted = std::to_string(*counted_ahead);
    const std::string holds = std::to_string(held);
    if (has_end) {
        return "\nWarning: the input ended before the piece's end time: its Xing frame counts " + counted +
               " frames where it holds " + holds + ", so players take it for longer than it is.\n";
    }
    return "\nWarning: the input's Xing frame count is wrong: the piece's Xing frame counts " + counted +
           " frames where it holds " + holds + ".\n";
}
