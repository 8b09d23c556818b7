#include "mp3/scan/silence_scanner.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mp3/input/mp3_analysis.h"
#include "mp3/input/mp3_input.h"
#include "mp3/input/silence_list.h"
#include "mp3/scan/silence_scan.h"
#include "driver/silence_progress.h"
#include "support/files.h"

namespace {

// Every report of a scan, in order, written as the driver's progress line writes it; and what
// went to standard error while the scan ran (nothing: the scan prints nothing itself).
class RecordedProgress final : public ScanProgress {
public:
    void started() override { lines += "[  0 %] S: 00 Level: -0.0  dB\r"; }
    void advanced(int percent, int found, float level_db) override
    {
        char line[64];
        std::snprintf(line, sizeof line, "[%3d %%] S: %02d Level: %+.1f\r", percent, found, static_cast<double>(level_db));
        lines += line;
        ++advances;
        last_found = found;
    }
    void finished() override { lines += "[100 %]\n"; }

    std::string lines;
    int advances = 0;
    int last_found = 0;
};

struct Region {
    float begin;
    float end;
    int length;
    bool operator==(const Region&) const = default;
};

std::vector<Region> regions_of(const Mp3Input& input)
{
    std::vector<Region> regions;
    for (const SilenceRegion* r = input.silences; r != nullptr; r = r->next)
        regions.push_back({r->begin, r->end, r->length});
    return regions;
}

TEST(SilenceLevels, Conversions)
{
    EXPECT_EQ(threshold_value(-48.0f), 1068661);
    EXPECT_EQ(threshold_value(0.0f), 268435456);
    EXPECT_EQ(threshold_value(-96.1f), 0);
    EXPECT_FLOAT_EQ(amplitude_to_db(1.0), 0.0f);
    EXPECT_FLOAT_EQ(amplitude_to_db(0.0), -96.0f);
    EXPECT_FLOAT_EQ(amplitude_to_db(-1.0), -96.0f);
    EXPECT_NEAR(amplitude_to_db(0.5), -6.0206f, 1e-4);
    EXPECT_DOUBLE_EQ(db_to_amplitude(-96.0f), std::pow(10.0, -4.8));
    EXPECT_DOUBLE_EQ(db_to_amplitude(-96.1f), 0.0);
    EXPECT_DOUBLE_EQ(db_to_amplitude(0.0f), 1.0);
}

// Feeds the detection frames of 1152 mono samples at 44100 Hz, each either all zero ('q') or
// at half scale ('L'), as a decoder would hand them over.
class Detection : public testing::Test {
protected:
    void TearDown() override { silence_list_free(input.silences); }

    // pattern: runs such as "40L 11q 30L".
    int run(const std::string& pattern, bool progress = false, float min_length = 0.0f, std::uint32_t limit = 0)
    {
        SilenceDetection detection;
        start_silence_detection(detection, input, -48.0f, min_length, limit, progress, &line);
        std::size_t at = 0;
        bool going = true;
        while (going && at < pattern.size()) {
            std::size_t used = 0;
            const int count = std::stoi(pattern.substr(at), &used);
            at += used;
            const char kind = pattern[at++];
            for (int i = 0; i < count && going; ++i)
                going = detect_silence(detection, input, frame(kind == 'L'));
            while (at < pattern.size() && pattern[at] == ' ')
                ++at;
        }
        if (going) {
            FrameSamples end{};
            end.result = -1;
            EXPECT_FALSE(detect_silence(detection, input, end));
        }
        return finish_silence_detection(detection);
    }

    FrameSamples frame(bool loud)
    {
        FrameSamples f{};
        f.result = 1;
        mad_timer_set(&f.duration, 0, 1152, 44100);
        f.channels = 1;
        f.length = 1152;
        f.samples[0] = loud ? loud_samples.data() : quiet_samples.data();
        f.samples[1] = f.samples[0];
        f.position = 0;
        return f;
    }

    // The time in seconds at the end of frame number n (from 1), as the detection counts it.
    // The detection keeps whole centiseconds: the integer division is the point.
    static float end_of_frame(int n)
    {
        return static_cast<float>((n * 1152 * 100) / 44100) / 100.0f;  // NOLINT(bugprone-integer-division)
    }

    Mp3Input input{};
    SilenceProgressLine line;
    std::array<mad_fixed_t, 1152> quiet_samples{};
    std::array<mad_fixed_t, 1152> loud_samples = [] {
        std::array<mad_fixed_t, 1152> s{};
        s.fill(MAD_F_ONE / 2);
        return s;
    }();
};

TEST_F(Detection, ASilenceNeedsMoreThanTenQuietFrames)
{
    EXPECT_EQ(run("40L 10q 40L"), 0);
    EXPECT_EQ(run("40L 11q 40L"), 1);
    const std::vector<Region> found = regions_of(input);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].length, 11);
    // From the end of the first quiet frame to the end of the last.
    EXPECT_FLOAT_EQ(found[0].begin, end_of_frame(41));
    EXPECT_FLOAT_EQ(found[0].end, end_of_frame(51));
}

TEST_F(Detection, LoudFramesEndASilenceOnlyWhenHoldHasRunDown)
{
    // After a long loud stretch hold is 0; 13 quiet frames raise it to 26, so the 27th loud frame
    // closes the silence, and quiet frames after 26 loud ones still belong to it.
    EXPECT_EQ(run("40L 20q 27L"), 1);
    EXPECT_EQ(regions_of(input)[0].length, 20);
    silence_list_free(input.silences);
    EXPECT_EQ(run("40L 20q 26L 5q 40L"), 1);
    const std::vector<Region> joined = regions_of(input);
    EXPECT_EQ(joined[0].length, 25);
    EXPECT_FLOAT_EQ(joined[0].end, end_of_frame(40 + 20 + 26 + 5));
    silence_list_free(input.silences);
    EXPECT_EQ(run("40L 20q 5L 20q 40L"), 1);
    EXPECT_EQ(regions_of(input)[0].length, 40);
}

TEST_F(Detection, ASilenceAtTheEndOfTheInputIsNotRecorded)
{
    EXPECT_EQ(run("40L 100q"), 0);
}

TEST_F(Detection, ShortSilencesBelowTheMinimumStillResetTheCount)
{
    // 58 quiet frames span 1.49 s; the count starts again for the next silence.
    EXPECT_EQ(run("40L 58q 40L 100q 40L", false, 2.0f), 1);
    const std::vector<Region> found = regions_of(input);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].length, 100);
}

TEST_F(Detection, LeadInHidesASilenceAtTheStart)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("100q 40L 30q 40L", true), 1);
    const std::string progress = testing::internal::GetCapturedStderr();
    EXPECT_EQ(regions_of(input)[0].length, 30);
    // Without a known length there is no percentage to show: only the first and last lines.
    EXPECT_EQ(progress, "[  0 %] S: 00 Level: -0.0  dB\r[100 %]\n");
    silence_list_free(input.silences);
    EXPECT_EQ(run("100q 40L 30q 40L", false), 2);
}

TEST_F(Detection, TheLimitClosesAnOpenSilenceAtOnce)
{
    // 4000 centiseconds end inside frame 1532; the silence opened at frame 1501 is closed there.
    EXPECT_EQ(run("1500L 200q 40L", false, 0.0f, 4000), 1);
    const std::vector<Region> found = regions_of(input);
    EXPECT_FLOAT_EQ(found[0].begin, end_of_frame(1501));
    EXPECT_FLOAT_EQ(found[0].end, end_of_frame(1531));
    EXPECT_EQ(found[0].length, 31);
}

TEST_F(Detection, StopsAtTheThousandthRegion)
{
    std::string pattern = "40L";
    for (int i = 0; i < 1005; ++i)
        pattern += " 11q 27L";
    EXPECT_EQ(run(pattern), max_silence_regions);
}

TEST_F(Detection, ProgressOfAnInputUnderOneHundredBytes)
{
    input.info.length = 50;
    SilenceDetection detection;
    start_silence_detection(detection, input, -48.0f, 0.0f, 0, false, &line);
    detection.progress = true;
    testing::internal::CaptureStderr();
    FrameSamples f = frame(true);
    f.position = 25;
    for (int i = 0; i < 202; ++i)
        detect_silence(detection, input, f);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.substr(0, 21), "[ 50 %] S: 00 Level: ");
    EXPECT_EQ(line.back(), '\r');
    EXPECT_EQ(input.level.count, 1);
}

TEST_F(Detection, LostSynchronisationsAreCounted)
{
    SilenceDetection detection;
    start_silence_detection(detection, input, -48.0f, 0.0f, 0, false);
    FrameSamples f = frame(false);
    f.lost_syncs = 3;
    EXPECT_TRUE(detect_silence(detection, input, f));
    f.result = 0;  // an error the decoder cannot get past ends the scan
    EXPECT_FALSE(detect_silence(detection, input, f));
    EXPECT_EQ(input.walk.sync_errors, 6u);
}

TEST_F(Detection, TheLevelFollowsEverySampleUpToTheFirstLoudOne)
{
    std::array<mad_fixed_t, 4> samples{-2000000, 1000, -3000000, 5};
    FrameSamples f = frame(false);
    f.samples[0] = samples.data();
    f.length = 4;
    input.level.running = 10;
    EXPECT_EQ(frame_is_silent(input, f, 1068661), 0);
    EXPECT_EQ(input.level.running, 2009);  // trunc(2000000 * 0.001 + 10 * 0.999)
    EXPECT_EQ(frame_is_silent(input, f, 3000000), 1);
    // The most negative sample has no 32-bit absolute value; it is loud, not undefined.
    samples[0] = INT32_MIN;
    EXPECT_EQ(frame_is_silent(input, f, 3000000), 0);
}

// Real audio: the silences of the fixture are where the script put them.
TEST(ScanSilences, FindsTheTrueSilencesOfAFile)
{
    FileOwner file(std::fopen(SEGMORA_FIXTURES "/silences.mp3", "rb"));
    ASSERT_TRUE(file);
    Mp3InputOwner input = open_mp3_input(file.get(), true, true);
    ASSERT_TRUE(input);
    SilenceProgressLine line;
    testing::internal::CaptureStderr();
    EXPECT_EQ(scan_silences(*input, input->info.first_header.offset, 0, -48.0f, 0.0f, true, &line), 3);
    const std::string progress = testing::internal::GetCapturedStderr();
    EXPECT_EQ(progress.rfind("[100 %]\n"), progress.size() - 8);
    EXPECT_NE(progress.find("] S: 02 Level: "), std::string::npos);

    // The silence at 0 s is not reported; the others come longest first. A region starts at the
    // end of its first quiet frame and the encoder delays the audio by about 50 ms.
    const struct {
        float begin;
        float end;
    } truth[] = {{6.5f, 8.5f}, {3.5f, 4.5f}, {10.0f, 10.5f}};
    const std::vector<Region> found = regions_of(*input);
    ASSERT_EQ(found.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(found[i].begin, truth[i].begin);
        EXPECT_LE(found[i].begin, truth[i].begin + 0.1f);
        EXPECT_GE(found[i].end, truth[i].end - 0.05f);
        EXPECT_LE(found[i].end, truth[i].end + 0.1f);
        EXPECT_NEAR(found[i].length, (truth[i].end - truth[i].begin) * 38.28125f, 3.0f);
    }
    EXPECT_GT(input->level.count, 0);
}

// The progress goes to the caller's ScanProgress, never to standard error by the scan itself:
// the reports give the very line the driver's writer shows, and a scan whose reports go nowhere
// finds, sums and counts the same.
TEST(ScanSilences, ProgressGoesToTheCallersReports)
{
    struct Scan {
        int found = 0;
        std::string err;
        std::vector<Region> regions;
        double level_sum = 0.0;
        std::int32_t level_count = 0;
    };
    const auto scan = [](ScanProgress* shown) {
        Scan result;
        FileOwner file(std::fopen(SEGMORA_FIXTURES "/silences.mp3", "rb"));
        Mp3InputOwner input = open_mp3_input(file.get(), true, true);
        EXPECT_TRUE(input);
        if (!input)
            return result;
        testing::internal::CaptureStderr();
        result.found = scan_silences(*input, input->info.first_header.offset, 0, -48.0f, 0.0f, true, shown);
        result.err = testing::internal::GetCapturedStderr();
        result.regions = regions_of(*input);
        result.level_sum = input->level.sum;
        result.level_count = input->level.count;
        return result;
    };
    SilenceProgressLine line;
    const Scan shown_on_stderr = scan(&line);
    RecordedProgress recorded;
    const Scan shown_to_caller = scan(&recorded);
    const Scan shown_nowhere = scan(nullptr);

    EXPECT_EQ(shown_on_stderr.found, 3);
    EXPECT_EQ(recorded.lines, shown_on_stderr.err);
    EXPECT_EQ(shown_to_caller.err, "");
    EXPECT_EQ(shown_nowhere.err, "");
    // One report for every level added to the sum, each with the silences found by then.
    EXPECT_GT(recorded.advances, 1);
    EXPECT_EQ(recorded.advances, shown_to_caller.level_count);
    EXPECT_GT(recorded.last_found, 0);
    EXPECT_LE(recorded.last_found, 3);
    for (const Scan* other : {&shown_to_caller, &shown_nowhere}) {
        EXPECT_EQ(other->found, shown_on_stderr.found);
        EXPECT_TRUE(other->regions == shown_on_stderr.regions);
        EXPECT_EQ(other->level_sum, shown_on_stderr.level_sum);
        EXPECT_EQ(other->level_count, shown_on_stderr.level_count);
    }
}

TEST(ScanSilences, FromAnOffsetForALimitedTime)
{
    FileOwner file(std::fopen(SEGMORA_FIXTURES "/silences.mp3", "rb"));
    Mp3InputOwner input = open_mp3_input(file.get(), true, true);
    ASSERT_TRUE(input);
    // Without the progress line the silence at the start counts; 4 s end the one from 3.5 s.
    EXPECT_EQ(scan_silences(*input, input->info.first_header.offset, 400, -48.0f, 0.0f, false), 2);
    std::vector<Region> found = regions_of(*input);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_LT(found[0].begin, 0.1f);
    EXPECT_NEAR(found[1].end, 4.0f, 0.03f);
    silence_list_free(input->silences);

    // From a frame 2 s in, times count from there; a second scan starts afresh.
    const std::int64_t two_seconds = input->info.first_header.offset + 77 * 208;
    EXPECT_EQ(scan_silences(*input, two_seconds, 0, -48.0f, 0.0f, false), 3);
    found = regions_of(*input);
    EXPECT_NEAR(found[0].begin, 4.5f, 0.15f);
    EXPECT_EQ(scan_silences(*input, -1, 0, -48.0f, 0.0f, false), -1);
}

}  // namespace
