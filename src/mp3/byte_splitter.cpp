#include "mp3/byte_splitter.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include <cerrno>

#include "common/splitpoint.h"
#include "mp3/forward_stream.h"
#include "mp3/frame_header.h"
#include "mp3/id3v1.h"
#include "mp3/byte_range.h"
#include "mp3/mp3_input.h"
#include "mp3/piece_output.h"
#include "mp3/split_result.h"

namespace {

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

}  // namespace

// Input that can only be read forward, outside frame mode. The cuts are placed as the seekable
// copy places them, on confirmed frames found from the byte offsets of the two times, so a
// constant-bitrate input gives the same pieces either way; every byte between goes to the piece.
// Nothing is opened for a piece that cannot start or would be empty.
int split_bytes_stream(const char* output_name, Mp3Input& input, const Id3v1Tag* tag, float begin, float end,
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
        if (begin_offset == -1 || reader.inside_closing_id3v1(begin_offset)) {
            input.forward.finished = true;
            return split_cannot_start;
        }
        reader.drop_to(begin_offset);
    }
    std::int64_t end_offset = end_of_input_offset;
    if (end != end_of_input) {
        end_offset = time_to_offset(input, end);
        if (end_offset <= begin_offset)
            return split_empty;
    }

    PieceOutput piece(output_name, id3v2_tag);
    if (!piece.opened())
        return split_cannot_open;
    std::FILE* const output = piece.file();
    bool failed = !reader.set_output(output);
    std::int64_t cut = -1;
    if (end_offset != end_of_input_offset && reader.pass_to(end_offset))
        cut = reader.find_frame(end_offset);
    // A frame found inside the input's closing ID3v1 tag is none: the piece runs to the end.
    if (cut != -1 && reader.inside_closing_id3v1(cut))
        cut = -1;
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
int split_bytes_seekable(const char* output_name, Mp3Input& input, const Id3v1Tag* tag, float begin, float end,
                         std::span<const unsigned char> id3v2_tag)
{
    bool maybe_vbr = false;
    // A frame found inside the input's closing ID3v1 tag is none.
    const std::int64_t audio_end = id3v1_audio_end(input.file);
    const auto inside_audio = [audio_end](std::int64_t offset) { return audio_end < 0 || offset < audio_end; };
    std::int64_t begin_offset = input.last_end;
    if (begin_offset == 0) {
        begin_offset = first_cut(input, begin, [&input](std::int64_t at) { return find_frame(input, at); });
        if (begin_offset == -1 || !inside_audio(begin_offset))
            return split_cannot_start;
        if (begin_offset != input.info.first_frame_offset)
            maybe_vbr = searched_bitrate(input) != input.info.first_header.bitrate;
    }
    std::int64_t end_offset = end_of_input_offset;
    if (end != end_of_input) {
        // A search that runs off the end finds no frame (-1): the piece then runs to the end.
        static_assert(end_of_input_offset == -1);
        end_offset = find_frame(input, time_to_offset(input, end));
        if (end_offset != end_of_input_offset && !inside_audio(end_offset))
            end_offset = end_of_input_offset;
        // A search that ran off the end leaves the word of no frame behind: nothing to compare.
        if (end_offset != end_of_input_offset && searched_bitrate(input) != input.info.first_header.bitrate)
            maybe_vbr = true;
    }
    // An end at or before the start leaves the piece nothing; last_end stays, so that the next
    // piece starts where this one would have and no byte is copied twice.
    if (end_offset != end_of_input_offset && end_offset <= begin_offset)
        return split_empty;
    input.last_end = end_offset;
    const int r = write_byte_range(output_name, input.file, begin_offset, end_offset, input.info.xing_size,
                                   input.info.xing_frame.get(), tag, id3v2_tag);
    // The VBR warning says the piece was written; a piece that was not must not hide behind it.
    if (maybe_vbr && r != split_cannot_start && r != split_write_failed)
        return split_maybe_vbr;
    return r;
}
