#include "mp3/mp3_analysis.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/exit.h"
#include "common/file_length.h"
#include "mp3/frame_header.h"
#include "mp3/mp3_decoder.h"
#include "mp3/xing_frame.h"

namespace {

// Takes the counts of a Xing or Info frame that has just decoded. Returns true when the frame is
// one (it is then copied and the input switched to frame mode), false otherwise.
bool take_xing_frame(Mp3Input& input, bool quiet)
{
    // The copy must come from whole buffered bytes of this frame.
    const std::span<const unsigned char> frame = buffered_bytes(input, input.frame_offset, input.frame_length);
    if (input.frame_length <= 0 || frame.empty())
        return false;

    const XingCounts counts = read_xing_counts(input.stream.anc_ptr, input.stream.anc_bitlen);
    if (!counts.found)
        return false;
    if (counts.frames) {
        input.frame_count = *counts.frames;
        mad_timer_t total = input.frame.header.duration;
        mad_timer_multiply(&total, static_cast<signed long>(input.frame_count));
        input.total_seconds = static_cast<std::int32_t>(mad_timer_count(total, MAD_UNITS_SECONDS));
    }
    if (counts.bytes && input.info.length == 0)
        input.info.length = static_cast<std::int64_t>(*counts.bytes);

    input.info.xing_size = input.frame_length;
    input.info.xing_frame.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(input.frame_length)]);
    if (!input.info.xing_frame)
        out_of_memory_exit();
    std::memcpy(input.info.xing_frame.get(), frame.data(), frame.size());
    input.info.xing_offset = xing_tag_offset(input);

    if (!quiet && !input.frame_mode)
        std::fprintf(stderr, "Warning: found Xing or Info header, mp3 may be VBR. Switching to Frame mode...\n");
    input.frame_mode = true;
    return true;
}

// The search for the first frame gives up after this many bytes without a confirmed frame: an
// endless input holding no MP3 (a device of zeros, a pipe of noise) would be searched for ever.
constexpr std::int64_t first_frame_search_limit = std::int64_t{16} << 20;

// The size of an ID3v2 tag that begins the buffered bytes (header, body and footer, as its header
// declares), or 0 when they do not begin with one. A tag may be large (cover pictures); the search
// passes over it without counting it.
std::int64_t leading_id3v2_size(const Mp3Input& input)
{
    const std::span<const unsigned char> bytes = buffered_bytes(input, 0, 10);
    if (bytes.empty() || std::memcmp(bytes.data(), "ID3", 3) != 0 || bytes[3] == 0xFF || bytes[4] == 0xFF)
        return 0;
    std::int64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if ((bytes[i] & 0x80) != 0)
            return 0;
        size = size * 128 + bytes[i];
    }
    const bool footer = (bytes[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

// Appends the bytes that the last refill of read_buffer brought in (the last `got` valid bytes)
// to the kept ID3v2 tag, up to the size it declares.
void keep_id3v2_bytes(Mp3Input& input, std::int64_t got, std::int64_t wanted)
{
    const auto kept = static_cast<std::int64_t>(input.id3v2_tag.size());
    const std::int64_t take = std::min(got, wanted - kept);
    if (take <= 0)
        return;
    const std::span<const unsigned char> fresh = buffered_bytes(input, input.buffered - got, take);
    input.id3v2_tag.insert(input.id3v2_tag.end(), fresh.begin(), fresh.end());
}

int channel_mode_index(enum mad_mode mode)
{
    switch (mode) {
    case MAD_MODE_SINGLE_CHANNEL: return 0;
    case MAD_MODE_DUAL_CHANNEL: return 1;
    case MAD_MODE_JOINT_STEREO: return 2;
    case MAD_MODE_STEREO: return 3;
    }
    return 4;
}

}  // namespace

Mp3InputOwner open_mp3_input(std::FILE* file, bool quiet, bool frame_mode)
{
    int failure = 0;
    return open_mp3_input(file, quiet, frame_mode, failure);
}

Mp3InputOwner open_mp3_input(std::FILE* file, bool quiet, bool frame_mode, int& failure)
{
    Mp3InputOwner owner(new (std::nothrow) Mp3Input{});
    if (!owner)
        out_of_memory_exit();
    Mp3Input& input = *owner;
    input.file = file;
    input.frame_mode = frame_mode;
    input.frame_count = 1;
    input.ask_on_errors = !quiet;
    input.cursor_unset = true;
    input.info.length = file_length(file);
    mad_stream_init(&input.stream);
    mad_frame_init(&input.frame);
    mad_synth_init(&input.synth);
    input.timer = mad_timer_zero;

    // The first audio frame is the first frame that decodes and is followed by another that
    // decodes, or by the decoder's request for more data.
    int previous = decode_error;
    std::int64_t search_limit = -1;  // set once the first bytes are in
    std::int64_t tag_wanted = 0;     // bytes of the leading ID3v2 tag to keep, in all
    for (;;) {
        const std::int64_t read_before = input.stream_pos;
        const int result = decode_frame(input);
        if (result == decode_exhausted) {
            failure = analysis_not_mp3;
            return nullptr;
        }
        if (search_limit < 0) {
            std::int64_t tag = leading_id3v2_size(input);
            if (input.info.length > 0 && tag > input.info.length)
                tag = input.info.length;
            search_limit = tag + first_frame_search_limit;
            tag_wanted = std::min(tag, id3v2_keep_limit);
        }
        // Reads are consecutive from the start of the input, so the tag's bytes come in order.
        if (input.stream_pos > read_before && read_before == static_cast<std::int64_t>(input.id3v2_tag.size()))
            keep_id3v2_bytes(input, input.stream_pos - read_before, tag_wanted);
        if (input.stream_pos > search_limit) {
            failure = analysis_not_mp3;
            return nullptr;
        }
        if (previous == decode_ok && (result == decode_ok || input.stream.error == MAD_ERROR_BUFLEN))
            break;
        if (result != decode_ok) {
            previous = result;
            continue;
        }
        note_decoded_frame(input);
        // A Xing frame is not audio: the frame after it starts the search over.
        if (take_xing_frame(input, quiet))
            continue;
        previous = decode_ok;
    }

    const std::span<const unsigned char> tail = buffered_from_frame(input);
    if (tail.data() == nullptr) {
        failure = analysis_not_mp3;
        return nullptr;
    }
    input.info.first_frame_offset = input.stream_pos - static_cast<std::int64_t>(tail.size());
    input.stream_pos = input.info.first_frame_offset;
    // A tag that claims bytes of the first audio frame claims what is not its own.
    if (static_cast<std::int64_t>(input.id3v2_tag.size()) > input.info.first_frame_offset)
        input.id3v2_tag.resize(static_cast<std::size_t>(std::max<std::int64_t>(input.info.first_frame_offset, 0)));

    // At least four bytes of the frame lie in the buffer (its guard bytes cover a shorter tail).
    input.header_word = header_word_at(tail.data());
    // libmad measures a free-format frame by the next sync; the header searches and walks that
    // every way of cutting rests on read lengths from the bitrate index, which such a frame lacks.
    if (header_is_free_format(input.header_word)) {
        failure = analysis_free_format;
        return nullptr;
    }
    input.info.layer = static_cast<std::int32_t>(input.frame.header.layer);
    input.info.sample_rate = static_cast<std::int32_t>(input.frame.header.samplerate);
    input.info.byte_rate = static_cast<std::int32_t>(input.frame.header.bitrate >> 3);
    input.info.mpeg_id = static_cast<std::int32_t>((input.header_word >> 19) & 1);
    input.info.first_header = make_frame_header(input.header_word, input.info, input.info.first_frame_offset);
    input.info.frames_per_second =
        static_cast<float>(((2 - input.info.mpeg_id) * input.info.sample_rate) / 1152.0);
    input.info.channel_mode = channel_mode_index(input.frame.header.mode);

    // A byte rate of 0 cannot come from a frame that decoded; the guard keeps the division safe.
    if (!input.frame_mode && input.info.length > 0 && input.info.byte_rate > 0)
        input.total_seconds =
            static_cast<std::int32_t>((input.info.length - input.info.first_frame_offset) / input.info.byte_rate);
    return owner;
}
