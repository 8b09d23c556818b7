/*
 * Holds an input's shared plumbing: the decoder and the forward source take bytes in order through
 * read_input, while the header searches go through the input's byte source, which is chosen on
 * first use if prepare_walks has not chosen it. Views into the decoder's read buffer are
 * bounds-checked here before they are handed out. Freeing the input finishes libmad's state and
 * the silence list by hand and leaves the other owned parts to their destructors.
 */
#include "mp3/input/mp3_input.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mp3/input/silence_list.h"
#include "mp3/xing/xing_frame.h"

void mp3_input_free(Mp3Input* input)
{
    if (input == nullptr)
        return;
    mad_synth_finish(&input->decoder.synth);
    mad_frame_finish(&input->decoder.frame);
    mad_stream_finish(&input->decoder.stream);
    silence_list_free(input->silences);
    delete input;
}

namespace {

// The untyped pointer is the Mp3Input given to forward_source, so that source must not be read
// after its input is gone.
std::size_t next_input_bytes(void* input, unsigned char* into, std::size_t count)
{
    return read_input(*static_cast<Mp3Input*>(input), into, count);
}

}  // namespace

std::unique_ptr<ByteSource> forward_source(Mp3Input& input)
{
    return std::make_unique<ForwardSource>(input.file, next_input_bytes, &input);
}

void choose_byte_source(Mp3Input& input, bool positioned)
{
    // A CRC worker reads through the source it was given: it ends before that source goes.
    input.walk_parts.forward.crc_worker.reset();
    std::unique_ptr<ByteSource> source = positioned ? positioned_source(input.file) : nullptr;
    input.source = source ? std::move(source) : forward_source(input);
}

ByteSource& byte_source(Mp3Input& input)
{
    if (!input.source)
        choose_byte_source(input, true);
    return *input.source;
}

std::int64_t find_header(Mp3Input& input, std::int64_t offset)
{
    return find_header(byte_source(input), input.header_search, offset);
}

std::int64_t find_frame(Mp3Input& input, std::int64_t offset)
{
    return find_frame(byte_source(input), input.info, input.header_search, offset);
}

void prepare_walks(Mp3Input& input, InputChoices choices)
{
    choose_byte_source(input, choices.positioned);
    input.sync_question.ask = std::move(choices.sync_error_question);
    if (!input.sync_question.ask)
        input.sync_question.pending = false;
    // A total of 0 leaves the counter as the analysis set it, which may be a Xing frame's count.
    if (input.total_seconds != 0)
        input.walk.frame_count = 1;
}

WalkCounts walk_counts(const Mp3Input& input)
{
    return {input.walk.frame_count, input.walk.sync_errors};
}

SilenceRegion* take_silences(Mp3Input& input)
{
    SilenceRegion* const taken = input.silences;
    // Cleared so that mp3_input_free does not free a list the caller now owns.
    input.silences = nullptr;
    return taken;
}

void restart_in_frame_mode(Mp3Input& input)
{
    input.frame_mode = true;
    // Only the walks' record starts over; a sync-error question already asked stays asked.
    input.walk = FrameWalkState{};
}

std::int64_t xing_tag_offset(const Mp3Input& input)
{
    const unsigned char* const bytes = input.info.xing_frame.get();
    if (bytes == nullptr || input.info.xing_size <= 0)
        return 0;
    return xing_tag_end({bytes, static_cast<std::size_t>(input.info.xing_size)});
}

std::span<const unsigned char> buffered_bytes(const Mp3Input& input, std::int64_t offset, std::int64_t length)
{
    const std::int64_t valid = input.decoder.buffered;
    // Comparing length with valid - offset cannot overflow as offset + length could. With 1000
    // valid bytes, offset 1000 and length 0 give an empty span whose data pointer is set; offset
    // 1001 gives one without.
    if (valid < 0 || valid > read_buffer_size || offset < 0 || length < 0 || offset > valid || length > valid - offset)
        return {};
    return {input.decoder.read_buffer.data() + offset, static_cast<std::size_t>(length)};
}

std::span<const unsigned char> buffered_from_frame(const Mp3Input& input)
{
    // An empty tail at the very end is still a place in the buffer; only a bad offset has no data.
    const DecoderState& decoder = input.decoder;
    // A frame_offset past the buffered bytes makes this length negative, which buffered_bytes
    // refuses.
    const std::span<const unsigned char> tail =
        buffered_bytes(input, decoder.frame_offset, static_cast<std::int64_t>(decoder.buffered) - decoder.frame_offset);
    if (tail.data() == nullptr)
        return {};
    return tail;
}

std::size_t read_input(Mp3Input& input, unsigned char* into, std::size_t count)
{
    std::size_t taken = 0;
    if (input.replay_at < input.replay.size()) {
        // With 300 replay bytes left and a count of 1000, 300 are copied here and up to 700 then
        // come from the file.
        taken = std::min(count, input.replay.size() - input.replay_at);
        std::memcpy(into, input.replay.data() + input.replay_at, taken);
        input.replay_at += taken;
        if (input.replay_at == input.replay.size()) {
            std::vector<unsigned char>().swap(input.replay);
            input.replay_at = 0;
        }
    }
    if (taken < count && input.file != nullptr)
        taken += std::fread(into + taken, 1, count - taken, input.file);
    return taken;
}

bool input_at_end(const Mp3Input& input)
{
    // The replay is asked first because the analysis may have met the file's end while filling it.
    // A false result promises no bytes, since stdio notes the end only once a read meets it;
    // decode_frame therefore also checks for an empty read.
    if (input.replay_at < input.replay.size())
        return false;
    return input.file == nullptr || std::feof(input.file) != 0 || std::ferror(input.file) != 0;
}
