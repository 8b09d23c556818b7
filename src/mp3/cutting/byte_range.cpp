#include "mp3/cutting/byte_range.h"

#include <sys/types.h>


#include <cstdio>
#include <memory>

#include "common/splitpoint.h"
#include "mp3/frames/id3v1.h"
#include "mp3/cutting/piece_writer.h"
#include "mp3/cutting/split_result.h"

namespace {

// The seekable copy moves the bytes of a piece in chunks this large. Each byte is copied twice
// (into the chunk, out of it): a chunk that stays in the core's own cache between the two copies
// costs far less than a larger one (with 1 MiB chunks a 300 MB copy took about 1.7 times as long),
// and it is still large enough to make the calls themselves cheap.
constexpr std::size_t copy_chunk_size = std::size_t{128} << 10;

// Where a copy up to end must stop so as to leave out the input's own ID3v1 tag: its start when
// the range reaches into it, else end.
std::int64_t end_before_input_tag(ByteSource& source, std::int64_t end)
{
    const std::int64_t size = source.length();
    if (!ends_with_id3v1(source, size))
        return end;
    const std::int64_t tag_start = size - id3v1_tag_size;
    return end == end_of_input_offset || end > tag_start ? tag_start : end;
}

}  // namespace

PieceResult write_byte_range(const char* output_name, ByteSource& source, std::int64_t begin, std::int64_t end,
                     std::span<const unsigned char> prefix, const Id3v1Tag* tag,
                     std::span<const unsigned char> id3v2_tag)
{
    if (end != end_of_input_offset && begin >= end)
        return split_cannot_start;
    // A positioned source is read at its offsets and leaves its file where it stands; one that is
    // not (the memory streams of the tests) moves it, and it is put back once the piece is copied.
    std::FILE* const input_file = source.file();
    const off_t saved_position = ftello(input_file);
    // A new tag takes the place of the input's own: the copy stops before it, so that no piece
    // carries both, whatever its output can do.
    const std::int64_t copy_end = tag != nullptr ? end_before_input_tag(source, end) : end;
    PieceWriter piece(output_name, id3v2_tag);
    if (!piece.opened())
        return piece.cannot_open();

    auto copy = [&](std::int64_t& position) {
        piece.start_piece();
        piece.put(prefix);
        if (piece.failed())
            return;
        auto chunk_buffer = std::make_unique_for_overwrite<unsigned char[]>(copy_chunk_size);
        // The chunks end on whole chunks of the output: behind an ID3v2 tag of odd length every
        // write would otherwise straddle the page cache's large pages (on the benchmark's split a
        // third more time for the same bytes).
        const std::int64_t written_before = piece.offset();
        std::size_t next_chunk = copy_chunk_size;
        if (written_before > 0)
            next_chunk -= static_cast<std::size_t>(written_before % static_cast<std::int64_t>(copy_chunk_size));
        for (;;) {
            if (copy_end != end_of_input_offset && position >= copy_end)
                break;
            std::size_t chunk = next_chunk;
            next_chunk = copy_chunk_size;
            if (copy_end != end_of_input_offset && copy_end - position < static_cast<std::int64_t>(chunk))
                chunk = static_cast<std::size_t>(copy_end - position);
            const std::size_t got = source.read(position, chunk_buffer.get(), chunk).got;
            if (got == 0)
                break;
            piece.put_run({chunk_buffer.get(), got});
            if (piece.failed())
                return;
            position += static_cast<std::int64_t>(got);
        }
        piece.put_tag(tag);
    };

    std::int64_t position = begin;
    copy(position);
    const bool put_back = saved_position >= 0 && fseeko(input_file, saved_position, SEEK_SET) == 0;
    if (piece.failed())
        return piece.finish(split_write_failed);
    if (piece.finish(split_ok) != split_ok)
        return split_write_failed;
    if (!put_back)
        return split_seek_back;
    return position == end ? split_ok : split_end_of_input;
}
