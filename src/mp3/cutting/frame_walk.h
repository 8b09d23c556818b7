// The steps both frame walks take: the frame number or centisecond a time falls on, the header
// walk's step onto the next frame, and the playing time of one frame.
#pragma once

#include <mad.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "mp3/frames/frame_header.h"
#include "mp3/input/mp3_input.h"

class ForwardReader;

// The end frame of a piece that runs to the end of the input.
inline constexpr std::uint32_t no_end_frame = 0xFFFFFFFFu;

// Times come from the user and from CD sources; a negative or huge value must not reach a float to
// unsigned conversion, which is undefined out of range. Returns the value truncated to a count,
// 0 for anything not above 0 (NaN included), largest for anything at or above it.
[[nodiscard]] std::uint32_t truncate_to_count(double value, std::uint32_t largest);

// The number of the frame a time falls in, counting frames_per_second (below no_end_frame).
[[nodiscard]] std::uint32_t frame_number_at(const Mp3Input& input, float seconds);

// A time in whole centiseconds.
[[nodiscard]] std::uint32_t centiseconds_at(float seconds);

// Puts the cursor on the header found for the frame expected at `expected`. A header found
// anywhere else is a sync error; past sync_errors_before_asking of them a run that asks asks
// whether to go on.
void move_cursor(Mp3Input& input, std::int64_t expected, std::int64_t found);

// One step of the header walk on a seekable input onto the frame after the cursor. Returns false
// when no header follows; the cursor then stays on its frame.
[[nodiscard]] bool step_to_next_header(Mp3Input& input);

// The samples of one frame: 1152, 576 for Layer III of MPEG-2 and MPEG-2.5, 384 for Layer I.
[[nodiscard]] int samples_per_frame(const StreamInfo& info);

// The number of the first frame at or after `from` (the first audio frame is frame 0) whose
// elapsed time is above `centiseconds`, timing frame i at i frame durations in whole centiseconds
// as the forward walk does: the frame that the forward walk ends a piece with. `from` itself
// without a sample rate.
[[nodiscard]] std::uint64_t first_frame_after(const StreamInfo& info, std::uint64_t from, std::uint32_t centiseconds);

// The same step over the forward buffer of an input read forward only. The bytes it leaves
// behind belong to the cursor's frame. A header inside the input's closing ID3v1 tag is no frame.
[[nodiscard]] bool step_forward(Mp3Input& input, ForwardReader& reader);

// The playing time of one frame: 1152 samples, 576 for Layer III of MPEG-2 and MPEG-2.5, 384 for
// Layer I; every frame of the stream has its first frame's sample rate. Zero without a rate.
[[nodiscard]] mad_timer_t frame_duration(const StreamInfo& info);

// Steps the cursor over up to `most` frames held in `bytes` (the input from the cursor on), each
// with a header of the stream where it ends, as FrameHeaderTable::step_over steps (`last_header`,
// `before`), and puts the header word and cursor on the frame reached. With a `lookahead` a frame
// is stepped over only once that many frames more are seen to follow it. Calls
// stepped(offset, size) for each frame stepped over; returns how many. The step is a load and the
// table's frame length: no read, search or division.
template <typename Stepped>
[[nodiscard]] std::int64_t step_over_held_frames(Mp3Input& input, const FrameHeaderTable& table,
                                                 std::span<const unsigned char> bytes, std::int64_t most,
                                                 std::int64_t lookahead, std::int64_t last_header,
                                                 std::int64_t before, Stepped stepped)
{
    const std::int64_t from = input.walk.cursor.offset;
    const FrameHeaderTable::Walked start{from, input.walk.cursor.frame_size, input.header_search.word, 0};
    if (lookahead > 0) {
        const FrameHeaderTable::Walked seen =
            table.step_over(bytes, from, start, most + lookahead, last_header, before, [](std::int64_t, std::int32_t) {});
        most = std::min(most, seen.count - lookahead);
        if (most <= 0)
            return 0;
    }
    const FrameHeaderTable::Walked walked = table.step_over(bytes, from, start, most, last_header, before, stepped);
    if (walked.count == 0)
        return 0;
    input.header_search.word = walked.word;
    input.walk.cursor = table.at(walked.word, walked.at);
    return walked.count;
}
