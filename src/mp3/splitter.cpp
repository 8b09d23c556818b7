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

#include "mp3/forward_stream.h"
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

// Where a piece cut from its own begin time starts: a time at or before the start of the audio
// is the first audio frame itself, whatever the confirmed search makes of it, so that no byte of
// the audio is left out; any later time the first confirmed frame that find gives from its offset.
template <typename Find>
std::int64_t first_cut(const Mp3Input& input, float begin, Find find)
{
    const std::int64_t offset = time_to_offset(input, begin);
    if (offset >= 0 && offset <= input.info.first_frame_offset)
        return input.info.first_frame_offset;
    return find(offset);
}

// Input that can only be read forward, outside frame mode. The cuts are placed as the seekable
// copy places them, on confirmed frames found from the byte offsets of the two times, so a
// constant-bitrate input gives the same pieces either way; every byte between goes to the piece.
// Nothing is opened for a piece that cannot start or would be empty.
int stream_copy(const char* output_name, Mp3Input& input, const unsigned char* tag, float begin, float end,
                std::span<const unsigned char> id3v2_tag)
{
    ForwardReader reader(input);
    if (!reader.ok())
        return split_buffer_error;
    if (input.forward.finished)
        return split_cannot_start;
    std::int64_t begin_offset = reader.passed();
    if (input.last_end == 0) {
        begin_offset = first_cut(input, begin, [&reader](std::int64_t at) { return reader.find_frame(at); });
        if (begin_offset == -1) {
            input.forward.finished = true;
            return split_cannot_start;
        }
        reader.drop_to(begin_offset);
    }
    std::int64_t end_offset = -1;
    if (end != -1.0f) {
        end_offset = time_to_offset(input, end);
        if (end_offset <= begin_offset)
            return split_cannot_start;
    }

    PieceOutput piece(output_name, id3v2_tag);
    std::FILE* const output = piece.file();
    bool failed = !reader.set_output(output);
    std::int64_t cut = -1;
    if (end_offset != -1 && reader.pass_to(end_offset))
        cut = reader.find_frame(end_offset);
    if (cut != -1) {
        reader.pass_to(cut);
        input.last_end = cut;
    } else {
        reader.read_to_end();
        reader.pass_to(forward_piece_end(reader, tag != nullptr, begin_offset));
        reader.drop_to(reader.end());
        input.forward.finished = true;
        input.last_end = reader.end();
    }
    failed = failed || reader.write_failed();
    // The input's own tag never reached this piece, so the new one simply goes behind it.
    if (!failed && piece.append_tag(tag) != 0)
        failed = true;
    if (failed)
        return piece.finish(split_write_failed);
    if (reader.read_failed())
        return piece.finish(split_buffer_error);
    return piece.finish(cut == -1 ? split_end_of_input : split_ok);
}

// Seekable input outside frame mode: both cuts are placed on confirmed frames found from the
// byte offsets of the two times.
int seekable_copy(const char* output_name, Mp3Input& input, const unsigned char* tag, float begin, float end,
                  std::span<const unsigned char> id3v2_tag)
{
    bool maybe_vbr = false;
    std::int64_t begin_offset = input.last_end;
    if (begin_offset == 0) {
        begin_offset = first_cut(input, begin, [&input](std::int64_t at) { return find_frame(input, at); });
        if (begin_offset == -1)
            return split_cannot_start;
        if (begin_offset != input.info.first_frame_offset)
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
                                   input.info.xing_frame.get(), tag, id3v2_tag);
    // The VBR warning says the piece was written; a piece that was not must not hide behind it.
    if (maybe_vbr && r != split_cannot_start && r != split_write_failed)
        return split_maybe_vbr;
    return r;
}

}  // namespace

int split_piece(const char* output_name, Mp3Input& input, const unsigned char* tag, float begin, float end,
                std::int16_t gap, std::int16_t seekable, float threshold, std::span<const unsigned char> id3v2_tag)
{
    if (seekable == 0) {
        if (input.frame_mode != 0)
            return split_frames_stream(output_name, input, tag, begin, end, id3v2_tag);
        return stream_copy(output_name, input, tag, begin, end, id3v2_tag);
    }
    if (input.frame_mode != 0)
        return split_frames_seekable(output_name, input, tag, begin, end, gap, threshold, id3v2_tag);
    return seekable_copy(output_name, input, tag, begin, end, id3v2_tag);
}

int write_byte_range(const char* output_name, std::FILE* input_file, std::int64_t begin, std::int64_t end,
                     std::int32_t xing_size, const unsigned char* xing_frame, const unsigned char* tag,
                     std::span<const unsigned char> id3v2_tag)
{
    if (end != -1 && begin >= end)
        return split_cannot_start;
    const off_t saved_position = ftello(input_file);
    // A new tag takes the place of the input's own: the copy stops before it, so that no piece
    // carries both, whatever its output can do.
    const std::int64_t copy_end = tag != nullptr ? end_before_input_tag(input_file, end) : end;
    if (fseeko(input_file, static_cast<off_t>(begin), SEEK_SET) != 0)
        return split_cannot_start;
    PieceOutput piece(output_name, id3v2_tag);
    std::FILE* const output = piece.file();

    auto copy = [&](std::int64_t& position) -> int {
        if (xing_size > 0 && xing_frame != nullptr &&
            !write_all(output, xing_frame, static_cast<std::size_t>(xing_size)))
            return split_write_failed;
        // The chunks go past the output's buffer (see write_past_buffer), so it is emptied first.
        if (std::fflush(output) != 0)
            return split_write_failed;
        auto chunk_buffer = std::make_unique_for_overwrite<unsigned char[]>(copy_chunk_size);
        // The chunks end on whole chunks of the output: behind an ID3v2 tag of odd length every
        // write would otherwise straddle the page cache's large pages (on the benchmark's split a
        // third more time for the same bytes).
        const off_t written_before = ftello(output);
        std::size_t next_chunk = copy_chunk_size;
        if (written_before > 0)
            next_chunk -= static_cast<std::size_t>(written_before % static_cast<off_t>(copy_chunk_size));
        while (!std::feof(input_file)) {
            if (copy_end != -1 && position >= copy_end)
                break;
            std::size_t chunk = next_chunk;
            next_chunk = copy_chunk_size;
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
