#include "mp3/splitter.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include <cerrno>

#include "mp3/frame_header.h"
#include "mp3/frame_splitter.h"
#include "mp3/mp3_input.h"
#include "mp3/piece_output.h"

namespace {

// The seekable copy moves the bytes of a piece in chunks this large. Each byte is copied twice
// (into the chunk, out of it): a chunk that stays in the core's own cache between the two copies
// costs far less than a larger one (with 1 MiB chunks a 300 MB copy took about 1.7 times as long),
// and it is still large enough to make the calls themselves cheap.
constexpr std::size_t copy_chunk_size = std::size_t{128} << 10;

// The stream copy's blocks: whole read_buffer_size chunks, about as much as a pipe holds. A block
// is written only once it is full, and while a larger one fills and drains the program on the
// other side of the pipe waits (1 MiB blocks cost about 10 % more time from a pipe, 16 KiB and
// 32 KiB blocks more still).
constexpr std::size_t stream_block_size = static_cast<std::size_t>(read_buffer_size) * 16;

bool write_all(std::FILE* output, const unsigned char* bytes, std::size_t count)
{
    return count == 0 || std::fwrite(bytes, 1, count, output) == count;
}

// Outside frame mode a time becomes an offset through the first frame's byte rate. Times far
// beyond any input are held at the ends of the offset range instead of overflowing.
std::int64_t time_to_offset(const Mp3Input& input, float seconds)
{
    const long double offset = static_cast<long double>(input.info.first_frame_offset) +
                               static_cast<long double>(seconds) * input.info.byte_rate;
    if (std::isnan(offset))
        return -1;
    constexpr long double limit = 9.0e18L;
    if (offset >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (offset <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(offset);
}

// Where a copy up to end must stop so as to leave out the input's own ID3v1 tag: its start when
// the range reaches into it, else end. Moves the file position.
std::int64_t end_before_input_tag(std::FILE* input_file, std::int64_t end)
{
    const std::int64_t size = file_length(input_file);
    if (size < id3v1_tag_size || id3v1_trailer_offset(input_file) == 0)
        return end;
    const std::int64_t tag_start = size - id3v1_tag_size;
    return end == -1 || end > tag_start ? tag_start : end;
}

// The bitrate of the frame whose word the last header search left behind: for find_frame that is
// the frame after the one found.
std::int32_t searched_bitrate(const Mp3Input& input)
{
    return bitrate_table[1 - input.info.mpeg_id][input.info.layer - 1][header_bitrate_index(input.header_word)];
}

// The count of valid bytes in read_buffer can never exceed the buffer.
bool valid_buffer_state(const Mp3Input& input)
{
    return input.buffered >= 0 && input.buffered <= read_buffer_size;
}

// Returns the place of frame_ptr within the valid bytes of read_buffer, or -1 when it lies
// outside them: the copy must never read outside the buffer.
std::int64_t frame_position(const Mp3Input& input)
{
    const auto start = reinterpret_cast<std::uintptr_t>(input.read_buffer.data());
    const auto frame = reinterpret_cast<std::uintptr_t>(input.frame_ptr);
    if (!valid_buffer_state(input) || frame < start || frame - start > static_cast<std::uintptr_t>(input.buffered))
        return -1;
    return static_cast<std::int64_t>(frame - start);
}

// Writes the buffered bytes from frame_ptr to the end of the valid data: the frame that begins
// the piece and what was read behind it.
int write_from_frame(std::FILE* output, Mp3Input& input)
{
    const std::int64_t position = frame_position(input);
    if (position < 0)
        return split_buffer_error;
    input.frame_length = 0;
    const auto count = static_cast<std::size_t>(input.buffered - position);
    return write_all(output, input.frame_ptr, count) ? 0 : split_write_failed;
}

// Writes the bytes from the start of read_buffer up to frame_ptr: the rest of the frame that the
// copy cut through.
int write_up_to_frame(std::FILE* output, Mp3Input& input)
{
    const std::int64_t position = frame_position(input);
    if (position < 0)
        return split_buffer_error;
    return write_all(output, input.read_buffer.data(), static_cast<std::size_t>(position)) ? 0 : split_write_failed;
}

// The decoder is started afresh wherever the stream copy cuts, so that it syncs on the next
// frame. Finishing first frees what the Layer III decoder allocated.
int resynchronise(Mp3Input& input)
{
    mad_frame_finish(&input.frame);
    mad_stream_finish(&input.stream);
    mad_stream_init(&input.stream);
    mad_frame_init(&input.frame);
    return next_frame(input);
}

// Reads raw bytes into read_buffer for the stream copy. Returns the count read, 0 at the end.
std::size_t read_raw(Mp3Input& input, std::size_t count)
{
    const std::size_t got = std::fread(input.read_buffer.data(), 1, count, input.file);
    input.frame_length = static_cast<std::int32_t>(got);
    input.buffered = static_cast<std::int32_t>(got);
    input.stream_pos += static_cast<std::int64_t>(got);
    return got;
}

// Positions the stream copy at the piece's first frame and writes what is buffered of it.
// Returns 0, or a split_* failure; sets end_of_input when the input ends before a frame is found.
int begin_stream_piece(std::FILE* output, Mp3Input& input, float begin, bool& end_of_input)
{
    if (input.last_end != 0)
        return write_from_frame(output, input);
    const std::int64_t begin_offset = time_to_offset(input, begin);
    if (begin_offset == input.stream_pos && input.frame_length > 0)
        return write_from_frame(output, input);
    // This way only reads forward: a begin behind the current position resynchronises at once.
    while (input.stream_pos < begin_offset) {
        if (std::feof(input.file))
            return split_cannot_start;
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(read_buffer_size, begin_offset - input.stream_pos));
        if (read_raw(input, wanted) == 0)
            return split_cannot_start;
    }
    const int found = resynchronise(input);
    if (found == 1)
        return write_from_frame(output, input);
    if (found == -1)
        end_of_input = true;
    return 0;
}

// Completes the frame that the copy cut through: the bytes up to the next frame start go to this
// piece, the frame found stays buffered for the next one.
int finish_stream_piece(std::FILE* output, Mp3Input& input, bool& end_of_input)
{
    const std::int64_t read_before = input.stream_pos;
    const int found = resynchronise(input);
    if (found == 1)
        return write_up_to_frame(output, input);
    if (found == -1) {
        end_of_input = true;
        // No further frame starts: what the resynchronisation read is the tail of the input, and
        // it belongs to this piece (the input ends with it).
        if (input.stream_pos > read_before) {
            if (!valid_buffer_state(input))
                return split_buffer_error;
            if (!write_all(output, input.read_buffer.data(), static_cast<std::size_t>(input.buffered)))
                return split_write_failed;
            input.frame_length = 0;
        }
    }
    return 0;
}

// Leaves read_buffer as the chunk loop of the stream copy would have left it after copying the
// same bytes: holding the last chunk of them, counted by stream_pos.
void keep_last_chunk(Mp3Input& input, const unsigned char* bytes, std::size_t count)
{
    if (count == 0)
        return;
    constexpr auto chunk_size = static_cast<std::size_t>(read_buffer_size);
    const std::size_t last = count % chunk_size == 0 ? chunk_size : count % chunk_size;
    std::memcpy(input.read_buffer.data(), bytes + count - last, last);
    input.frame_length = static_cast<std::int32_t>(last);
    input.buffered = static_cast<std::int32_t>(last);
    input.stream_pos += static_cast<std::int64_t>(count);
}

// The body of a stream piece moves in blocks of whole read_buffer_size chunks while a full block
// remains before the end: from a pipe, reads of a few KiB each cost more than the copy itself.
// The chunk loop after it copies the rest and meets the end of the input. Returns 0 or
// split_write_failed.
int bulk_stream_copy(std::FILE* output, Mp3Input& input, std::int64_t end_offset)
{
    std::unique_ptr<unsigned char[]> block;
    for (;;) {
        if (end_offset > 0 && end_offset - input.stream_pos < static_cast<std::int64_t>(stream_block_size))
            return 0;
        if (std::feof(input.file))
            return 0;
        if (!block) {
            block = std::make_unique_for_overwrite<unsigned char[]>(stream_block_size);
            // The blocks go past the output's buffer (see write_past_buffer), so it is emptied first.
            if (std::fflush(output) != 0)
                return split_write_failed;
        }
        const std::size_t got = std::fread(block.get(), 1, stream_block_size, input.file);
        keep_last_chunk(input, block.get(), got);
        if (!write_past_buffer(output, block.get(), got))
            return split_write_failed;
        if (got < stream_block_size)
            return 0;
    }
}

int stream_copy_body(PieceOutput& piece, Mp3Input& input, const unsigned char* tag, float begin, float end,
                     bool& end_of_input)
{
    std::FILE* const output = piece.file();
    // 0 means no end here: the end offset is compared only when it is positive.
    const std::int64_t end_offset = end == -1.0f ? 0 : time_to_offset(input, end);
    if (const int r = begin_stream_piece(output, input, begin, end_of_input); r != 0)
        return r;
    if (!end_of_input) {
        if (const int r = bulk_stream_copy(output, input, end_offset); r != 0)
            return r;
    }
    while (!end_of_input) {
        std::size_t chunk = read_buffer_size;
        if (end_offset > 0) {
            const std::int64_t remaining = end_offset - input.stream_pos;
            if (remaining <= 0)
                break;
            chunk = static_cast<std::size_t>(std::min<std::int64_t>(read_buffer_size, remaining));
        }
        if (std::feof(input.file)) {
            end_of_input = true;
            break;
        }
        const std::size_t got = read_raw(input, chunk);
        if (got == 0) {
            end_of_input = true;
            break;
        }
        if (!write_all(output, input.read_buffer.data(), got))
            return split_write_failed;
    }
    input.last_end = end_offset;
    if (!end_of_input) {
        if (const int r = finish_stream_piece(output, input, end_of_input); r != 0)
            return r;
    }
    return piece.write_tag(tag);
}

// Input that can only be read forward, outside frame mode: copies raw reads through read_buffer,
// counting positions by stream_pos, and decodes only at the two cuts.
int stream_copy(PieceOutput& output, Mp3Input& input, const unsigned char* tag, float begin, float end)
{
    bool end_of_input = false;
    const int r = stream_copy_body(output, input, tag, begin, end, end_of_input);
    if (r != 0)
        return r;
    return end_of_input ? split_end_of_input : split_ok;
}

// Seekable input outside frame mode: both cuts are placed on confirmed frames found from the
// byte offsets of the two times.
int seekable_copy(const char* output_name, Mp3Input& input, const unsigned char* tag, float begin, float end)
{
    bool maybe_vbr = false;
    std::int64_t begin_offset = input.last_end;
    if (begin_offset == 0) {
        begin_offset = find_frame(input, time_to_offset(input, begin));
        if (begin_offset == -1)
            return split_cannot_start;
        maybe_vbr = searched_bitrate(input) != input.info.first_header.bitrate;
    }
    std::int64_t end_offset = -1;
    if (end != -1.0f) {
        end_offset = find_frame(input, time_to_offset(input, end));
        // A search that ran off the end leaves the word of no frame behind: nothing to compare.
        if (end_offset != -1 && searched_bitrate(input) != input.info.first_header.bitrate)
            maybe_vbr = true;
    }
    input.last_end = end_offset;
    const int r = write_byte_range(output_name, input.file, begin_offset, end_offset, input.info.xing_size,
                                   input.info.xing_frame.get(), tag);
    // The VBR warning says the piece was written; a piece that was not must not hide behind it.
    if (maybe_vbr && r != split_cannot_start && r != split_write_failed)
        return split_maybe_vbr;
    return r;
}

}  // namespace

int split_piece(const char* output_name, Mp3Input& input, const unsigned char* tag, float begin, float end,
                std::int16_t gap, std::int16_t seekable, float threshold)
{
    if (seekable == 0) {
        PieceOutput output(output_name);
        if (input.frame_mode != 0)
            return output.finish(split_frames_stream(output, input, tag, begin, end));
        return output.finish(stream_copy(output, input, tag, begin, end));
    }
    if (input.frame_mode != 0)
        return split_frames_seekable(output_name, input, tag, begin, end, gap, threshold);
    return seekable_copy(output_name, input, tag, begin, end);
}

int write_byte_range(const char* output_name, std::FILE* input_file, std::int64_t begin, std::int64_t end,
                     std::int32_t xing_size, const unsigned char* xing_frame, const unsigned char* tag)
{
    if (end != -1 && begin >= end)
        return split_cannot_start;
    const off_t saved_position = ftello(input_file);
    // A new tag takes the place of the input's own: the copy stops before it, so that no piece
    // carries both, whatever its output can do.
    const std::int64_t copy_end = tag != nullptr ? end_before_input_tag(input_file, end) : end;
    if (fseeko(input_file, static_cast<off_t>(begin), SEEK_SET) != 0)
        return split_cannot_start;
    PieceOutput piece(output_name);
    std::FILE* const output = piece.file();

    auto copy = [&](std::int64_t& position) -> int {
        if (xing_size > 0 && xing_frame != nullptr &&
            !write_all(output, xing_frame, static_cast<std::size_t>(xing_size)))
            return split_write_failed;
        // The chunks go past the output's buffer (see write_past_buffer), so it is emptied first.
        if (std::fflush(output) != 0)
            return split_write_failed;
        auto chunk_buffer = std::make_unique_for_overwrite<unsigned char[]>(copy_chunk_size);
        while (!std::feof(input_file)) {
            if (copy_end != -1 && position >= copy_end)
                break;
            std::size_t chunk = copy_chunk_size;
            if (copy_end != -1 && copy_end - position < static_cast<std::int64_t>(chunk))
                chunk = static_cast<std::size_t>(copy_end - position);
            const std::size_t got = std::fread(chunk_buffer.get(), 1, chunk, input_file);
            if (got == 0)
                break;
            if (!write_past_buffer(output, chunk_buffer.get(), got))
                return split_write_failed;
            position += static_cast<std::int64_t>(got);
        }
        return piece.append_tag(tag);
    };

    std::int64_t position = begin;
    const int copied = copy(position);
    const bool put_back = saved_position >= 0 && fseeko(input_file, saved_position, SEEK_SET) == 0;
    if (copied != 0)
        return piece.finish(split_write_failed);
    if (piece.finish(split_ok) != split_ok)
        return split_write_failed;
    if (!put_back)
        return split_seek_back;
    return position == end ? split_ok : split_end_of_input;
}

int id3v1_trailer_offset(std::FILE* file)
{
    if (std::fseek(file, -id3v1_tag_size, SEEK_END) != 0)
        return 0;
    unsigned char marker[3];
    if (std::fread(marker, 1, sizeof marker, file) != sizeof marker)
        return 0;
    return std::memcmp(marker, "TAG", sizeof marker) == 0 ? -id3v1_tag_size : 0;
}

std::int64_t id3v2_size(std::FILE* file, std::int64_t offset)
{
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return 0;
    unsigned char marker[3];
    if (std::fread(marker, 1, sizeof marker, file) != sizeof marker ||
        std::memcmp(marker, "ID3", sizeof marker) != 0)
        return 0;
    // Version and flags.
    if (std::fseek(file, 3, SEEK_CUR) != 0)
        return 0;
    unsigned char size_bytes[4];
    if (std::fread(size_bytes, 1, sizeof size_bytes, file) != sizeof size_bytes)
        return 0;
    std::int64_t size = 0;
    for (const unsigned char byte : size_bytes)
        size = size * 128 + byte;
    return size;
}
