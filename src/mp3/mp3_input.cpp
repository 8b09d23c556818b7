#include "mp3/mp3_input.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/exit.h"
#include "mp3/question.h"
#include "mp3/silence_list.h"
#include "mp3/xing_frame.h"

namespace {

// The tag's last two letters and two zero bytes: the tag began two bytes before the ancillary data.
constexpr std::uint32_t xing_tag_tail = 0x6E670000u;
constexpr std::uint32_t info_tag_tail = 0x666F0000u;

// Records where the frame that has just decoded lies in the read buffer, as an offset.
void note_decoded_frame(Mp3Input& input)
{
    input.frame_offset = static_cast<std::int32_t>(input.stream.this_frame - input.read_buffer.data());
    if (input.stream.next_frame != nullptr)
        input.frame_length = static_cast<std::int32_t>(input.stream.next_frame - input.stream.this_frame);
}

// Takes the counts of a Xing or Info frame that has just decoded. Returns true when the frame is
// one (it is then copied and the input switched to frame mode), false otherwise.
bool take_xing_frame(Mp3Input& input, bool quiet)
{
    // The copy must come from whole buffered bytes of this frame.
    const std::span<const unsigned char> frame = buffered_bytes(input, input.frame_offset, input.frame_length);
    if (input.frame_length <= 0 || frame.empty())
        return false;

    mad_bitptr bits = input.stream.anc_ptr;
    // Never read more ancillary bits than the decoder says there are.
    unsigned int available = input.stream.anc_bitlen;
    const std::uint32_t tag = static_cast<std::uint32_t>(mad_bit_read(&bits, 32));
    available -= 32;
    if (tag == xing_tag_tail || tag == info_tag_tail) {
        bits = input.stream.anc_ptr;
        mad_bit_skip(&bits, 16);
        available += 16;
    } else if (tag != xing_tag_word && tag != info_tag_word) {
        return false;
    }
    const std::uint32_t flags = static_cast<std::uint32_t>(mad_bit_read(&bits, 32));
    available -= 32;
    if ((flags & 1) != 0 && available >= 32) {
        input.frame_count = static_cast<std::uint32_t>(mad_bit_read(&bits, 32));
        available -= 32;
        mad_timer_t total = input.frame.header.duration;
        mad_timer_multiply(&total, static_cast<signed long>(input.frame_count));
        input.total_seconds = static_cast<std::int32_t>(mad_timer_count(total, MAD_UNITS_SECONDS));
    }
    if ((flags & 2) != 0 && input.info.length == 0 && available >= 32)
        input.info.length = static_cast<std::int64_t>(static_cast<std::uint32_t>(mad_bit_read(&bits, 32)));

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
    const unsigned char* bytes = input.read_buffer.data();
    if (input.buffered < 10 || std::memcmp(bytes, "ID3", 3) != 0 || bytes[3] == 0xFF || bytes[4] == 0xFF)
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
    const unsigned char* from = input.read_buffer.data() + (input.buffered - got);
    input.id3v2_tag.insert(input.id3v2_tag.end(), from, from + take);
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

void mp3_input_free(Mp3Input* input)
{
    if (input == nullptr)
        return;
    // The decoder state lies inside the input, so it is finished before the delete.
    mad_synth_finish(&input->synth);
    mad_frame_finish(&input->frame);
    mad_stream_finish(&input->stream);
    silence_list_free(input->silences);
    delete input;
}

Mp3InputOwner open_mp3_input(std::FILE* file, bool quiet, bool frame_mode)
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
        if (result == decode_exhausted)
            return nullptr;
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
        if (input.stream_pos > search_limit)
            return nullptr;
        if (previous == decode_ok && (result == decode_ok || input.stream.error == MAD_ERROR_BUFLEN))
            break;
        if (result != decode_ok) {
            previous = result;
            continue;
        }
        note_decoded_frame(input);
        // A Xing frame is not audio: the frame after it starts the search over.
        if (input.stream.anc_bitlen > 64 && take_xing_frame(input, quiet))
            continue;
        previous = decode_ok;
    }

    const std::span<const unsigned char> tail = buffered_from_frame(input);
    if (tail.data() == nullptr)
        return nullptr;
    input.info.first_frame_offset = input.stream_pos - static_cast<std::int64_t>(tail.size());
    input.stream_pos = input.info.first_frame_offset;
    // A tag that claims bytes of the first audio frame claims what is not its own.
    if (static_cast<std::int64_t>(input.id3v2_tag.size()) > input.info.first_frame_offset)
        input.id3v2_tag.resize(static_cast<std::size_t>(std::max<std::int64_t>(input.info.first_frame_offset, 0)));

    // At least four bytes of the frame lie in the buffer (its guard bytes cover a shorter tail).
    const unsigned char* header = tail.data();
    input.header_word = (static_cast<std::uint32_t>(header[0]) << 24) | (static_cast<std::uint32_t>(header[1]) << 16) |
                        (static_cast<std::uint32_t>(header[2]) << 8) | static_cast<std::uint32_t>(header[3]);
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

int decode_frame(Mp3Input& input)
{
    if (input.stream.buffer == nullptr || input.stream.error == MAD_ERROR_BUFLEN) {
        if (std::feof(input.file))
            return decode_exhausted;
        unsigned char* const start = input.read_buffer.data();
        std::size_t keep = 0;
        if (input.stream.next_frame != nullptr) {
            // The undecoded tail moves to the front; the rest of the buffer is read behind it.
            keep = static_cast<std::size_t>(input.stream.bufend - input.stream.next_frame);
            if (keep > static_cast<std::size_t>(read_buffer_size))
                keep = static_cast<std::size_t>(read_buffer_size);
            std::memmove(start, input.stream.next_frame, keep);
        }
        const std::size_t got = std::fread(start + keep, 1, static_cast<std::size_t>(read_buffer_size) - keep, input.file);
        if (got == 0)
            return decode_exhausted;
        input.stream_pos += static_cast<std::int64_t>(got);
        input.buffered = static_cast<std::int32_t>(keep + got);
        mad_stream_buffer(&input.stream, start, static_cast<unsigned long>(input.buffered));
        input.stream.error = MAD_ERROR_NONE;
    }
    if (mad_frame_decode(&input.frame, &input.stream) == 0)
        return decode_ok;
    // The decoder allocates its Layer III reservoir on first use.
    if (input.stream.error == MAD_ERROR_NOMEM)
        out_of_memory_exit();
    return decode_error;
}

int next_frame(Mp3Input& input)
{
    for (;;) {
        const int result = decode_frame(input);
        if (result == decode_ok) {
            note_decoded_frame(input);
            return next_frame_decoded;
        }
        if (result == decode_exhausted)
            return next_frame_end;
        if (input.stream.error == MAD_ERROR_LOSTSYNC) {
            ++input.sync_errors;
            if (input.ask_on_errors && input.sync_errors > 1000)
                sync_error_prompt(input);
        }
        if (!MAD_RECOVERABLE(input.stream.error) && input.stream.error != MAD_ERROR_BUFLEN)
            return next_frame_stuck;
    }
}

void sync_error_prompt(Mp3Input& input)
{
    if (ask_question(input.answers, "\nWarning: Too many sync errors! This may not be a mp3 file. Continue? (y/n) ") ==
        'y') {
        input.ask_on_errors = false;
        return;
    }
    error_exit("Aborted.", 125);
}

std::int64_t xing_tag_offset(const Mp3Input& input)
{
    const unsigned char* const bytes = input.info.xing_frame.get();
    if (bytes == nullptr || input.info.xing_size <= 0)
        return 0;
    return xing_tag_end({bytes, static_cast<std::size_t>(input.info.xing_size)});
}

std::int64_t file_length(std::FILE* file)
{
    const int descriptor = fileno(file);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return -1;
    return static_cast<std::int64_t>(status.st_size);
}

std::span<const unsigned char> buffered_bytes(const Mp3Input& input, std::int64_t offset, std::int64_t length)
{
    const std::int64_t valid = input.buffered;
    // Comparing length with valid - offset avoids an overflowing sum. With 4032 valid bytes,
    // offset 4000 allows length 32 but not 33; offset 4032 with length 0 passes and keeps a
    // non-null pointer.
    if (valid < 0 || valid > read_buffer_size || offset < 0 || length < 0 || offset > valid || length > valid - offset)
        return {};
    return {input.read_buffer.data() + offset, static_cast<std::size_t>(length)};
}

std::span<const unsigned char> buffered_from_frame(const Mp3Input& input)
{
    // An empty tail at the very end is still a place in the buffer; only a bad offset has no data.
    const std::span<const unsigned char> tail =
        buffered_bytes(input, input.frame_offset, static_cast<std::int64_t>(input.buffered) - input.frame_offset);
    if (tail.data() == nullptr)
        return {};
    return tail;
}
