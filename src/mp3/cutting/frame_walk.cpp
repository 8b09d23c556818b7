#include "mp3/cutting/frame_walk.h"

#include <algorithm>
#include <cmath>

#include "mp3/cutting/forward_stream.h"
#include "mp3/frames/frame_header.h"
#include "mp3/input/mp3_decoder.h"

std::uint32_t truncate_to_count(double value, std::uint32_t largest)
{
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= static_cast<double>(largest)) {
        return largest;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t frame_number_at(const Mp3Input& input, float seconds)
{
    return truncate_to_count(std::trunc(static_cast<double>(seconds * input.info.frames_per_second)),
                             no_end_frame - 1);
}

std::uint32_t centiseconds_at(float seconds)
{
    return truncate_to_count(std::trunc(static_cast<double>(seconds * 100.0f)), 0xFFFFFFFFu);
}

void move_cursor(Mp3Input& input, std::int64_t expected, std::int64_t found)
{
    if (found != expected) {
        count_sync_errors(input, 1);
    }
    input.walk.cursor = make_frame_header(input.header_search.word, input.info, found);
}

bool step_to_next_header(Mp3Input& input)
{
    const std::int64_t expected = input.walk.cursor.offset + input.walk.cursor.frame_size;
    const std::int64_t found = find_header(input, expected);
    if (found == -1) {
        return false;
    }
    move_cursor(input, expected, found);
    return true;
}

bool step_forward(Mp3Input& input, ForwardReader& reader)
{
    const std::int64_t expected = input.walk.cursor.offset + std::max(input.walk.cursor.frame_size, 1);
    const std::int64_t found = reader.find_header(expected);
    if (found == -1) {
        return false;
    }
    // The input's audio ends where its own closing ID3v1 tag begins: a header inside it is no frame.
    if (reader.inside_closing_id3v1(found)) {
        return false;
    }
    move_cursor(input, expected, found);
    return true;
}

int samples_per_frame(const StreamInfo& info)
{
    return info.layer == 1 ? 384 : (info.layer == 3 && info.mpeg_id == 0) ? 576 : 1152;
}

std::uint64_t first_frame_after(const StreamInfo& info, std::uint64_t from, std::uint32_t centiseconds)
{
    if (info.sample_rate <= 0) {
        return from;
    }
    // Frame i's elapsed time is floor(i x samples x 100 / rate) centiseconds, exactly as libmad's
    // timer sums it (its resolution is a multiple of every MPEG sample rate); it is above c from
    // i x samples x 100 >= (c + 1) x rate on.
    const std::uint64_t per_frame = std::uint64_t{100} * static_cast<std::uint64_t>(samples_per_frame(info));
    const std::uint64_t needed = (std::uint64_t{centiseconds} + 1) * static_cast<std::uint64_t>(info.sample_rate);
    return std::max(from, (needed + per_frame - 1) / per_frame);
}

mad_timer_t frame_duration(const StreamInfo& info)
{
    const int samples = samples_per_frame(info);
    mad_timer_t duration = mad_timer_zero;
    if (info.sample_rate > 0) {
        mad_timer_set(&duration, 0, static_cast<unsigned long>(samples), static_cast<unsigned long>(info.sample_rate));
    }
    return duration;
}
