#include "mp3/input/mp3_analysis.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "common/file_length.h"
#include "mp3/frames/frame_header.h"
#include "mp3/frames/id3v2.h"
#include "mp3/input/mp3_decoder.h"
#include "mp3/xing/xing_frame.h"

namespace {

// Takes the counts of a Xing or Info frame that has just decoded. Returns true when the frame is
// one (it is then copied and the input switched to frame mode), false otherwise.
bool take_xing_frame(Mp3Input& input, std::vector<AnalysisWarning>& warnings)
{
    const DecoderState& decoder = input.decoder;
    // The copy must come from whole buffered bytes of this frame.
    const std::span<const unsigned char> frame = buffered_bytes(input, decoder.frame_offset, decoder.frame_length);
    if (decoder.frame_length <= 0 || frame.empty())
        return false;

    const XingCounts counts = read_xing_counts(decoder.stream.anc_ptr, decoder.stream.anc_bitlen);
    if (!counts.found)
        return false;
    if (counts.frames) {
        input.walk.frame_count = *counts.frames;
        mad_timer_t total = decoder.frame.header.duration;
        mad_timer_multiply(&total, static_cast<signed long>(input.walk.frame_count));
        input.total_seconds = static_cast<std::int32_t>(mad_timer_count(total, MAD_UNITS_SECONDS));
    }
    if (counts.bytes && input.info.length == 0)
        input.info.length = static_cast<std::int64_t>(*counts.bytes);

    input.info.xing_size = decoder.frame_length;
    input.info.xing_frame.reset(new unsigned char[static_cast<std::size_t>(decoder.frame_length)]);
    std::memcpy(input.info.xing_frame.get(), frame.data(), frame.size());
    input.info.xing_offset = xing_tag_offset(input);

    if (!input.frame_mode)
        warnings.push_back(AnalysisWarning::switched_to_frame_mode);
    input.frame_mode = true;
    return true;
}

// The search for the first frame gives up after this many bytes without a confirmed frame: an
// endless input holding no MP3 (a device of zeros, a pipe of noise) would be searched for ever.
constexpr std::int64_t first_frame_search_limit = std::int64_t{16} << 20;

// The bytes read past a tag's declared end to see the frame that vouches for it and the header
// that confirms that frame: more than the two longest frames.
constexpr std::int64_t tag_check_window = std::int64_t{16} << 10;

// True when a frame header starts at `at` and a header of the same version, layer and sample rate
// starts exactly one frame length after it.
bool confirmed_frame_at(std::span<const unsigned char> bytes, std::size_t at)
{
    if (bytes.size() < 4 || at > bytes.size() - 4)
        return false;
    const std::uint32_t word = header_word_at(bytes.data() + at);
    if (header_bitrate_index(word) == 0)
        return false;
    const StreamFormat format{static_cast<std::int32_t>((word >> 19) & 1), 4 - static_cast<std::int32_t>((word >> 17) & 3),
                              header_sample_rate(word)};
    const FrameHeader header = make_frame_header(word, format, static_cast<std::int64_t>(at));
    if (header.frame_size <= 0)
        return false;
    const std::size_t next = at + static_cast<std::size_t>(header.frame_size);
    return next <= bytes.size() - 4 && header_agrees(header_word_at(bytes.data() + next), format);
}

// Reads the start of the input and judges a leading ID3v2 tag there. Its declared size (footer
// included) is taken when a confirmed frame follows it: the analysis then starts behind it and
// nothing inside the tag (a private frame holding MPEG frames, text whose bytes look like a
// header) can pass for audio. A tag whose declared end lies past the input's end or is followed by
// no such frame is not believed: the search starts at the input's first byte and passes over
// whatever does not decode. Every way of reading the input goes through here, so all agree. The
// bytes read are replayed to the decoder from where it is to start. Returns the tag's size as
// declared (0: none).
std::int64_t judge_leading_tag(Mp3Input& input)
{
    input.replay.resize(10);
    input.replay.resize(std::fread(input.replay.data(), 1, input.replay.size(), input.file));
    const std::int64_t tag = leading_id3v2_size(input.replay);
    // A tag too long to be kept is not checked: the search passes over it as over any junk.
    if (tag == 0 || tag > id3v2_keep_limit)
        return tag;
    const auto wanted = static_cast<std::size_t>(tag + tag_check_window);
    std::size_t have = input.replay.size();
    while (have < wanted) {
        input.replay.resize(std::min(wanted, have + (std::size_t{1} << 20)));
        const std::size_t got = std::fread(input.replay.data() + have, 1, input.replay.size() - have, input.file);
        have += got;
        input.replay.resize(have);
        if (got == 0 || std::feof(input.file) != 0 || std::ferror(input.file) != 0)
            break;
    }
    input.replay_at = 0;
    if (static_cast<std::int64_t>(input.replay.size()) < tag ||
        !confirmed_frame_at(input.replay, static_cast<std::size_t>(tag)))
        return tag;
    const auto tag_end = input.replay.begin() + static_cast<std::ptrdiff_t>(tag);
    input.id3v2_tag.assign(input.replay.begin(), tag_end);
    input.replay.erase(input.replay.begin(), tag_end);
    input.replay.shrink_to_fit();
    input.decoder.stream_pos = tag;
    return tag;
}

// Appends the bytes that the last refill of read_buffer brought in (the last `got` valid bytes)
// to the kept ID3v2 tag, up to the size it declares.
void keep_id3v2_bytes(Mp3Input& input, std::int64_t got, std::int64_t wanted)
{
    const auto kept = static_cast<std::int64_t>(input.id3v2_tag.size());
    const std::int64_t take = std::min(got, wanted - kept);
    if (take <= 0)
        return;
    const std::span<const unsigned char> fresh = buffered_bytes(input, input.decoder.buffered - got, take);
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

// The record of a new input on the file, before anything of it is read.
void start_input(Mp3Input& input, std::FILE* file, bool quiet, bool frame_mode)
{
    input.file = file;
    input.frame_mode = frame_mode;
    input.walk = FrameWalkState{};
    input.sync_question.pending = !quiet;
    input.info.length = file_length(file);
    mad_stream_init(&input.decoder.stream);
    mad_frame_init(&input.decoder.frame);
    mad_synth_init(&input.decoder.synth);
}

// The stream's facts, read off its first audio frame (decoded last, its header word kept).
void note_stream_facts(Mp3Input& input)
{
    const mad_header& header = input.decoder.frame.header;
    input.info.layer = static_cast<std::int32_t>(header.layer);
    input.info.sample_rate = static_cast<std::int32_t>(header.samplerate);
    input.info.byte_rate = static_cast<std::int32_t>(header.bitrate >> 3);
    input.info.mpeg_id = static_cast<std::int32_t>((input.header_search.word >> 19) & 1);
    input.info.first_header = make_frame_header(input.header_search.word, input.info, input.info.first_frame_offset);
    input.info.frames_per_second =
        static_cast<float>(((2 - input.info.mpeg_id) * input.info.sample_rate) / 1152.0);
    input.info.channel_mode = channel_mode_index(header.mode);

    // A byte rate of 0 cannot come from a frame that decoded; the guard keeps the division safe.
    if (!input.frame_mode && input.info.length > 0 && input.info.byte_rate > 0)
        input.total_seconds =
            static_cast<std::int32_t>((input.info.length - input.info.first_frame_offset) / input.info.byte_rate);
}

}  // namespace

Mp3InputOwner open_mp3_input(std::FILE* file, bool quiet, bool frame_mode)
{
    AnalysisReport report;
    return open_mp3_input(file, quiet, frame_mode, report);
}

Mp3InputOwner open_mp3_input(std::FILE* file, bool quiet, bool frame_mode, AnalysisReport& report)
{
    Mp3InputOwner owner(new Mp3Input{});
    Mp3Input& input = *owner;
    start_input(input, file, quiet, frame_mode);

    // The first audio frame is the first frame that decodes and is followed by another that
    // decodes, or by the decoder's request for more data.
    int previous = decode_error;
    // Where the input stood when it was handed over (none for a pipe): standard input may be a
    // file already read into.
    const off_t origin = ftello(file);
    std::int64_t tag = judge_leading_tag(input);
    if (input.info.length > 0 && tag > input.info.length)
        tag = input.info.length;
    const std::int64_t search_limit = tag + first_frame_search_limit;
    const std::int64_t tag_wanted = std::min(tag, id3v2_keep_limit);  // bytes of the tag to keep, in all
    for (;;) {
        const std::int64_t read_before = input.decoder.stream_pos;
        const int result = decode_frame(input);
        if (result == decode_exhausted) {
            report.failure = analysis_not_mp3;
            return nullptr;
        }
        // Reads are consecutive from the start of the input, so the tag's bytes come in order.
        if (input.decoder.stream_pos > read_before && read_before == static_cast<std::int64_t>(input.id3v2_tag.size()))
            keep_id3v2_bytes(input, input.decoder.stream_pos - read_before, tag_wanted);
        if (input.decoder.stream_pos > search_limit) {
            report.failure = analysis_not_mp3;
            return nullptr;
        }
        if (previous == decode_ok && (result == decode_ok || input.decoder.stream.error == MAD_ERROR_BUFLEN))
            break;
        if (result != decode_ok) {
            previous = result;
            continue;
        }
        note_decoded_frame(input);
        // A Xing frame is not audio: the frame after it starts the search over.
        if (take_xing_frame(input, report.warnings))
            continue;
        previous = decode_ok;
    }

    const std::span<const unsigned char> tail = buffered_from_frame(input);
    if (tail.data() == nullptr) {
        report.failure = analysis_not_mp3;
        return nullptr;
    }
    // A seekable input is put where the replay stands (just past what the decoder was given), so
    // that whatever positions it later reads the file alone; a pipe keeps the replay for the
    // forward reader.
    if (!input.replay.empty() && origin >= 0 &&
        fseeko(input.file, origin + static_cast<off_t>(input.decoder.stream_pos), SEEK_SET) == 0) {
        std::vector<unsigned char>().swap(input.replay);
        input.replay_at = 0;
    }
    input.info.first_frame_offset = input.decoder.stream_pos - static_cast<std::int64_t>(tail.size());
    input.decoder.stream_pos = input.info.first_frame_offset;
    // A tag that claims bytes of the first audio frame claims what is not its own.
    if (static_cast<std::int64_t>(input.id3v2_tag.size()) > input.info.first_frame_offset)
        input.id3v2_tag.resize(static_cast<std::size_t>(std::max<std::int64_t>(input.info.first_frame_offset, 0)));

    // At least four bytes of the frame lie in the buffer (its guard bytes cover a shorter tail).
    input.header_search.word = header_word_at(tail.data());
    // libmad measures a free-format frame by the next sync; the header searches and walks that
    // every way of cutting rests on read lengths from the bitrate index, which such a frame lacks.
    if (header_is_free_format(input.header_search.word)) {
        report.failure = analysis_free_format;
        return nullptr;
    }
    note_stream_facts(input);
    return owner;
}
