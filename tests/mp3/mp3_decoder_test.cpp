// The decoding walks at an error the decoder cannot get past. Short of running out of memory,
// the one such error a walk can meet is a stream whose buffer is set but which has no place to
// decode next (MAD_ERROR_BUFPTR): libmad refuses it again on every call, reading nothing, so a
// walk that passed over it as over a lost sync would never end.
#include "mp3/input/mp3_decoder.h"

#include <gtest/gtest.h>

#include <mad.h>

#include <cstdint>

#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "mp3/input/silence_list.h"
#include "mp3/scan/silence_scanner.h"
#include "support/synthetic_stream.h"

namespace {

using synthetic::Backing;

// More steps than any walk below needs: a walk still going after them does not stop.
constexpr int step_limit = 100;

// Leaves an analysed input's decoder where libmad cannot go on: the buffer stays, the position
// of the next frame is gone, and no refill is due.
void lose_next_frame(Mp3Input& input)
{
    ASSERT_NE(input.decoder.stream.buffer, nullptr);
    input.decoder.stream.next_frame = nullptr;
    input.decoder.stream.error = MAD_ERROR_NONE;
}

TEST(NextFrame, StopsAtAnErrorTheDecoderCannotGetPast)
{
    synthetic::Input source(synthetic::frames(20), Backing::file);
    Mp3InputOwner input = open_mp3_input(source.get(), true, false);
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(next_frame(*input), 1);
    lose_next_frame(*input);
    const std::int64_t read_before = input->decoder.stream_pos;

    EXPECT_EQ(next_frame(*input), 0);
    EXPECT_EQ(input->decoder.stream.error, MAD_ERROR_BUFPTR);
    EXPECT_EQ(input->walk.sync_errors, 0u);
    EXPECT_EQ(input->decoder.stream_pos, read_before);
    // Stuck for good: asked again, it says so again instead of walking on.
    EXPECT_EQ(next_frame(*input), 0);
    EXPECT_EQ(decode_frame(*input), -1);
    EXPECT_EQ(input->decoder.stream.error, MAD_ERROR_BUFPTR);
}

TEST(NextFrame, WalkEndsAtTheStuckDecoder)
{
    synthetic::Input source(synthetic::frames(20), Backing::memory);
    Mp3InputOwner input = open_mp3_input(source.get(), true, false);
    ASSERT_NE(input, nullptr);
    int decoded = 0;
    int result = 0;
    int steps = 0;
    while (steps++ < step_limit && (result = next_frame(*input)) == 1) {
        if (++decoded == 5)
            lose_next_frame(*input);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(decoded, 5);
    EXPECT_EQ(steps, 6);
}

// The one-thread silence scan's walk, as scan_silences runs it, over an input already decoding:
// silent frames, then a decoder that cannot go on. (scan_silences itself starts a fresh decoder,
// which this state cannot reach.)
TEST(ScanSilences, EndsAtAnErrorTheDecoderCannotGetPast)
{
    synthetic::Input source(synthetic::frames(40), Backing::file);
    Mp3InputOwner input = open_mp3_input(source.get(), true, false);
    ASSERT_NE(input, nullptr);
    SilenceDetection detection;
    start_silence_detection(detection, *input, -48.0f, 0.0f, 0, false);
    FrameSamples frame{};
    int steps = 0;
    int decoded = 0;
    do {
        if (decoded == 10)
            lose_next_frame(*input);
        decode_frame_samples(*input, frame);
        decoded += frame.result == 1 ? 1 : 0;
    } while (++steps < step_limit && detect_silence(detection, *input, frame));
    EXPECT_EQ(frame.result, 0);
    EXPECT_EQ(frame.lost_syncs, 0u);
    EXPECT_EQ(decoded, 10);
    EXPECT_EQ(steps, 11);
    EXPECT_TRUE(detection.stopped);
    // As at the end of the input, the silence still open is not recorded: only a loud frame
    // closes one.
    EXPECT_EQ(finish_silence_detection(detection), 0);
    EXPECT_EQ(input->silences, nullptr);
}

}  // namespace
