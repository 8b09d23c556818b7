/*
 * Builds the frames that are put in front of an exactly cut piece and does the sample arithmetic
 * that decides where a piece lies. A stream's header word is turned into one for an added frame,
 * which becomes either a carrier of reservoir bytes or the Xing frame with its LAME extension. The
 * timeline turns frame counts and the input's delay and padding into sample positions, against
 * which a requested span is checked. Nothing is kept between calls.
 */
#include "mp3/cutting/exact_parts.h"

#include <algorithm>
#include <cstring>

#include "mp3/frames/frame_header.h"
#include "mp3/cutting/frame_walk.h"
#include "mp3/cutting/split_result.h"
#include "mp3/xing/xing_frame.h"
#include "mp3/cutting/xing_piece.h"

namespace exact_cut {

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

bool is_mono(std::uint32_t word)
{
    return ((word >> 6) & 3u) == 3u;
}

// Writes the low `count` bytes of value, highest first, so the 24-bit gap field and the 16-bit
// CRCs go through the same routine as whole words.
void put_big_endian(std::span<unsigned char> bytes, std::int64_t at, std::uint32_t value, int count)
{
    for (int k = 0; k < count; ++k)
        bytes[static_cast<std::size_t>(at + k)] =
            static_cast<unsigned char>((value >> (8 * (count - 1 - k))) & 0xFFu);
}

}  // namespace

// The header bit is inverted: clear means two CRC bytes follow the header.
bool has_crc(std::uint32_t word)
{
    return ((word >> 16) & 1u) == 0u;
}

// The two bytes of a CRC are not counted here; main_data_of adds them itself.
std::int64_t side_info_size(std::uint32_t word, std::int32_t mpeg_id)
{
    if (mpeg_id == 1)
        return is_mono(word) ? 17 : 32;
    return is_mono(word) ? 9 : 17;
}

// The furthest a frame can point back for its main data: a 9-bit field in MPEG-1, 8 bits
// otherwise.
std::int64_t reservoir_reach(std::int32_t mpeg_id)
{
    return mpeg_id == 1 ? 511 : 255;
}

// Keeps sample rate and channel mode, so the frame fits the stream. The CRC must be off because
// added_frame puts the side information right behind the header, and padding is cleared so the
// length depends on nothing else.
std::uint32_t added_frame_word(std::uint32_t word)
{
    word &= ~(0xFu << 12);
    word |= highest_bitrate_index << 12;
    word |= 1u << 16;
    word &= ~(1u << 9);
    return word;
}

// The side information stays zero, so the frame claims no main data and decodes to silence. The
// tail sits flush with the frame's end, because the next frame counts its reservoir back from
// there; if it is longer than the room, its oldest bytes are dropped.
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

std::vector<unsigned char> exact_xing_frame(const Mp3Input& input, std::span<const unsigned char> input_frame,
                                            std::uint32_t word, const ExactPlan& plan,
                                            std::span<const std::int32_t> frame_sizes, std::uint16_t music_crc,
                                            std::optional<std::uint32_t> frames_ahead)
{
    std::vector<unsigned char> frame = added_frame(input, word, {});
    const std::int64_t at = 4 + side_info_size(word, input.info.mpeg_id);
    std::uint32_t tag_word = xing_tag_word;
    std::optional<HonouredGap> input_gap;
    std::uint32_t quality = 0;
    // The tag word starts four bytes before xing_offset; a smaller offset would wrap when made
    // unsigned.
    if (!input_frame.empty() && input.info.xing_offset >= 4) {
        const std::size_t tag_at = static_cast<std::size_t>(input.info.xing_offset - 4);
        tag_word = header_word_at(input_frame.data() + tag_at);
        input_gap = input_xing(input).honoured_gap;
        const XingLayout& layout = input_xing(input).layout;
        if (layout.quality_at >= 0)
            quality = header_word_at(input_frame.data() + layout.quality_at);
    }
    const auto frames = frames_ahead ? *frames_ahead : static_cast<std::uint32_t>(frame_sizes.size());
    // Sizes and seek positions count from the start of the Xing frame itself, so it is included.
    std::int64_t bytes = static_cast<std::int64_t>(frame.size());
    std::vector<std::int64_t> positions;
    positions.reserve(frame_sizes.size());
    for (const std::int32_t size : frame_sizes) {
        positions.push_back(bytes);
        bytes += size;
    }
    std::uint32_t flags = exact_xing_flags;
    // Written ahead of the music, the frame can't know its byte count or seek table. Both fields
    // are left out, not zeroed, and the quality and LAME extension move up; a count of 0 is left
    // out too.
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
            // With 200 frames of 418 bytes behind a 1044-byte Xing frame, entry 50 is frame 100 at
            // byte 42844 of 84644, giving 129.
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
    // Twelve bits each, so both must lie in 0 to 4095: delay 576 and padding 1000 give 0x2403E8.
    put_big_endian(frame, lame_at + gap_at, ((plan.delay & 0xFFFu) << 12) | (plan.padding & 0xFFFu), 3);
    put_big_endian(frame, lame_at + music_length_at, frames_ahead ? 0u : static_cast<std::uint32_t>(bytes), 4);
    put_big_endian(frame, lame_at + music_crc_at, frames_ahead ? 0u : music_crc, 2);
    // Covers everything from the frame's first byte up to this field, so it has to be made after
    // all other fields are set.
    const std::uint16_t tag_crc = crc16_update(0, std::span(frame).first(static_cast<std::size_t>(lame_at + tag_crc_at)));
    put_big_endian(frame, lame_at + tag_crc_at, tag_crc, 2);
    return frame;
}

SampleSpan gapless_span(const PieceRequest& request, const ExactTimeline& timeline)
{
    const std::int64_t shift = request.raw_samples ? timeline.lead : 0;
    SampleSpan span{std::max<std::int64_t>(request.begin_sample - shift, 0), request.end_sample};
    // -1 means up to the input's end and is left alone. Any other end is clamped at 0, since a
    // negative one would be taken for an open end by reaches_input_end.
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
            // The decoder's delay is in the lead already, so it comes off the padding: 1000 frames
            // of 1152 with delay 576 and padding 1000 end at 1152000 - 1105 - 471 = 1150424.
            timeline.gapless_end = std::max<std::int64_t>(
                raw - timeline.lead - (static_cast<std::int64_t>(gap->padding) - decoder_delay_samples), 0);
        }
    }
    return timeline;
}

std::int64_t frames_end(const ExactTimeline& timeline)
{
    return timeline.frames * timeline.samples_per_frame - timeline.lead;
}

bool reaches_input_end(const ExactTimeline& timeline, std::int64_t s1)
{
    return s1 < 0 || s1 >= frames_end(timeline);
}

// The frames' end is tested first because a padding below the decoder's delay puts gapless_end
// beyond it. A start between the two has frames but no music left.
int beyond_gapless_end(const ExactTimeline& timeline, std::int64_t s0, std::int64_t s1)
{
    if (s0 >= frames_end(timeline))
        return split_cannot_start;
    if (s0 >= timeline.gapless_end)
        return reaches_input_end(timeline, s1) ? split_empty_at_end : split_empty;
    return split_ok;
}

// The result is a view into `frame` and lives no longer than those bytes. A frame cut short before
// its main data gives an empty one.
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

}  // namespace exact_cut
