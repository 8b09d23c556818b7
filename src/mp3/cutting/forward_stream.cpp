/*
 * Reads an input in order through one buffer kept in the input, so that a later reader goes on
 * where the last one stopped. Bytes enter at the buffer's end by read_until and leave at its front
 * by pass_buffered, which hands them to the piece being written, or drops them when no output is
 * set. The header searches look only at bytes not yet passed and read on as they need more. Before
 * the first read the buffer must be primed, either by the ForwardReader constructor from what the
 * analysis buffered, or by prime_forward_reading at a file offset.
 */
#include "mp3/cutting/forward_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "mp3/frames/frame_header.h"
#include "mp3/input/mp3_input.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/xing/xing_frame.h"

namespace {

// The bytes that may be an input's ID3v1 tag are held back until the input has ended.
constexpr std::int64_t tag_hold = 128;
// A read that would end a phase sooner than this goes on to the next.
constexpr std::int32_t least_phased_read = 16 * 1024;

// Gives the buffer its bytes, large or small (ForwardBuffer says which inputs get which).
void allocate(ForwardBuffer& buffer, bool large)
{
    buffer.capacity = large ? ForwardBuffer::large_capacity : ForwardBuffer::small_capacity;
    buffer.read_size = large ? ForwardBuffer::large_read_size : ForwardBuffer::small_read_size;
    buffer.bytes.reset(new unsigned char[static_cast<std::size_t>(buffer.capacity)]);
}

}  // namespace

ForwardReader::ForwardReader(Mp3Input& input) : input_(input), buffer_(input.walk_parts.forward)
{
    ForwardBuffer& buffer = buffer_;
    // A regular file read at its own offsets reads the input's positioned source; anything else
    // is read in order.
    ByteSource& source = byte_source(input);
    if (buffer.file_offsets || !source.positioned()) {
        source_ = &source;
    } else {
        own_source_ = forward_source(input);
        source_ = own_source_.get();
    }
    // Primed by an earlier reader or by prime_forward_reading: its bytes and offsets stand, and
    // priming again would lose them.
    if (buffer.primed)
        return;
    const std::span<const unsigned char> tail = buffered_from_frame(input);
    if (tail.data() == nullptr) {
        ok_ = false;
        return;
    }
    const bool pipe = source_->pipe();
    // Where the system allows no larger pipe, the pipe stays as it is.
    if (pipe)
        (void)fcntl(fileno(input.file), F_SETPIPE_SZ, ForwardBuffer::pipe_size);
    allocate(buffer, pipe);
    // The analysis read up to here; what it buffered from the first audio frame on starts the
    // buffer, at the offset the analysis gave that frame.
    std::memcpy(buffer.bytes.get(), tail.data(), tail.size());
    buffer.start = input.info.first_frame_offset;
    buffer.size = static_cast<std::int32_t>(tail.size());
    buffer.passed = buffer.start;
    buffer.at_end = input_at_end(input);
    buffer.read_failed = input.file != nullptr && std::ferror(input.file) != 0;
    buffer.primed = true;
    input.decoder.frame_length = 0;
    input.decoder.stream_pos = buffer.start + buffer.size;
}

void ForwardReader::set_output(PieceWriter* output)
{
    output_ = output;
    if (output != nullptr)
        output->flush_if_buffered();
}

// Lets go of the bytes before offset, which never moves back and is cut to what is buffered. After
// a failed write the position still advances, so reading goes on without output.
void ForwardReader::pass_buffered(std::int64_t offset)
{
    ForwardBuffer& buffer = buffer_;
    offset = std::min(offset, end());
    if (offset <= buffer.passed)
        return;
    if (output_ != nullptr && !write_failed_) {
        const std::span<const unsigned char> bytes = held(buffer.passed, offset - buffer.passed);
        if (!output_->put_run(bytes))
            write_failed_ = true;
        if (facts_ != nullptr)
            facts_->add_audio(bytes);
    }
    buffer.passed = offset;
}

// Buffers the input up to until; false when it ends first or no room is left. Bytes before
// passable may be passed on to make room, so spans taken from the buffer earlier may no longer
// hold after a call.
bool ForwardReader::read_until(std::int64_t until, std::int64_t passable)
{
    ForwardBuffer& buffer = buffer_;
    while (end() < until) {
        if (buffer.at_end)
            return false;
        std::int32_t want = buffer.read_size;
        if (buffer.file_offsets && buffer.read_phase >= 0) {
            // Reads end at read_phase plus a multiple of read_size. If read_size were 65536, with
            // phase 1000 and end 5000, past is 4000 and want 61536, ending at 66536. The second
            // modulo keeps past from going negative while the end lies before the phase.
            const std::int64_t past = ((end() - buffer.read_phase) % buffer.read_size + buffer.read_size) % buffer.read_size;
            want = static_cast<std::int32_t>(buffer.read_size - past);
            if (want < least_phased_read)
                want += buffer.read_size;
        }
        if (buffer.capacity - buffer.size < want) {
            if (buffer.keep_from >= 0)
                passable = std::min(passable, buffer.keep_from);
            // The last 128 bytes stay unpassed, as they may prove to be a tag once the input ends.
            pass_buffered(std::min(passable, end() - tag_hold));
            // Counts the passed bytes at the front. Start grows and size shrinks by this much, so
            // the buffered end keeps its offset.
            const std::int64_t keep = buffer.passed - buffer.start;
            if (keep > 0) {
                std::memmove(buffer.bytes.get(), buffer.bytes.get() + keep, static_cast<std::size_t>(buffer.size - keep));
                buffer.size -= static_cast<std::int32_t>(keep);
                buffer.start = buffer.passed;
            }
        }
        const std::int32_t room = std::min(buffer.capacity - buffer.size, want);
        // Callers never ask for more than a frame or two beyond what they let pass.
        if (room <= 0)
            return false;
        const ByteSource::Read read =
            source_->read(end(), buffer.bytes.get() + buffer.size, static_cast<std::size_t>(room));
        buffer.size += static_cast<std::int32_t>(read.got);
        input_.decoder.stream_pos = end();
        if (read.failed)
            buffer.read_failed = true;
        // A short read counts as the end, whether the input ended or failed; read_failed tells the
        // two apart.
        if (read.got < static_cast<std::size_t>(room))
            buffer.at_end = true;
    }
    return true;
}

// Goes in steps of at most read_size with everything before offset passable, so the stretch may be
// longer than the buffer. When the input ends first, what is still buffered is left unpassed.
bool ForwardReader::pass_to(std::int64_t offset)
{
    while (end() < offset) {
        if (!reach(std::min(offset, end() + buffer_.read_size), offset))
            return false;
    }
    pass_buffered(offset);
    return true;
}

void ForwardReader::read_to_end()
{
    while (reach(end() + 1, end()))
        ;
}

bool ForwardReader::id3v1_at(std::int64_t offset) const
{
    const std::span<const unsigned char> bytes = held(offset, tag_hold);
    return !bytes.empty() && std::memcmp(bytes.data(), "TAG", 3) == 0;
}

bool ForwardReader::inside_closing_id3v1(std::int64_t offset)
{
    // The reach comes first because only its failure shows that end() is the input's end. With an
    // end of 10000, offset 9872 needs byte 10001 and goes on to the tag check, while 9871 needs
    // just 10000 and is outside.
    return !reach(offset + tag_hold + 1, offset) && offset >= end() - tag_hold && id3v1_at(end() - tag_hold);
}

std::int64_t ForwardReader::find_header(std::int64_t offset)
{
    offset = std::max(offset, buffer_.passed);
    for (;;) {
        if (!reach(offset + 4, offset)) {
            input_.header_search.word = 0xFFFFFFFFu;
            return -1;
        }
        // Every start whose four bytes are buffered is tried before reading on.
        const std::int64_t last = end() - 4;
        // Taken afresh after each reach, which may have moved the buffer's bytes.
        const std::span<const unsigned char> window = held(offset, end() - offset);
        if (window.size() < 4) {
            input_.header_search.word = 0xFFFFFFFFu;
            return -1;
        }
        const unsigned char* bytes = window.data();
        // Three bytes are loaded ahead, so the first shift in the loop completes the word at
        // offset.
        std::uint32_t word = (static_cast<std::uint32_t>(bytes[0]) << 16) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                             static_cast<std::uint32_t>(bytes[2]);
        bytes += 3;
        for (; offset <= last; ++offset) {
            word = (word << 8) | *bytes++;
            if (header_bitrate_index(word) != 0) {
                input_.header_search.word = word;
                return offset;
            }
        }
    }
}

// Accepts a header only when a second agreeing one stands where its frame ends, so a chance match
// in audio data is mostly passed over. On success header_search.word holds the second header, not
// the one at the returned offset.
std::int64_t ForwardReader::find_frame(std::int64_t offset)
{
    offset = std::max(offset, buffer_.passed);
    for (;;) {
        const std::int64_t candidate = find_header(offset);
        if (candidate == -1)
            return -1;
        if (header_agrees(input_.header_search.word, input_.info)) {
            const FrameHeader header = make_frame_header(input_.header_search.word, input_.info, candidate);
            const std::int64_t next = candidate + header.frame_size;
            // Passing candidate as the limit keeps the frame itself buffered while the next header
            // is read.
            if (header.frame_size > 0 && reach(next + 4, candidate) && header_agrees(word_at(next), input_.info)) {
                input_.header_search.word = word_at(next);
                return candidate;
            }
        }
        offset = candidate + 1;
    }
}

// Primes an empty buffer at offset, for a file read at its own offsets. False while replay bytes
// are left or the file can't be positioned; when already primed, offset is ignored.
bool prime_forward_reading(Mp3Input& input, std::int64_t offset)
{
    ForwardBuffer& buffer = input.walk_parts.forward;
    if (buffer.primed)
        return true;
    if (input.file == nullptr || input.replay_at < input.replay.size() || fileno(input.file) < 0 ||
        !byte_source(input).positioned())
        return false;
    buffer.file_offsets = true;
    allocate(buffer, true);
    buffer.start = offset;
    buffer.size = 0;
    buffer.passed = offset;
    buffer.at_end = false;
    buffer.read_failed = false;
    buffer.primed = true;
    input.decoder.frame_length = 0;
    input.decoder.stream_pos = offset;
    return true;
}

std::int64_t forward_piece_end(const ForwardReader& reader, bool new_tag, std::int64_t piece_begin)
{
    const std::int64_t end = reader.end();
    // A closing tag is left out only if it lies wholly inside the piece: with an end of 10000 and
    // a piece begin of 9900, the tag would start at 9872, so the end stays 10000.
    if (new_tag && end - tag_hold >= piece_begin && reader.id3v1_at(end - tag_hold))
        return end - tag_hold;
    return end;
}

// Puts the walk on the first frame, once per input; true only for the call that did it. The count
// starts at 1 because the cursor already stands on a frame.
bool place_forward_walk(Mp3Input& input)
{
    if (input.walk_parts.forward.walk_placed)
        return false;
    input.walk.cursor = input.info.first_header;
    input.walk.cursor_unset = false;
    input.walk.frame_count = 1;
    input.walk.timer = mad_timer_zero;
    input.walk_parts.forward.walk_placed = true;
    return true;
}
