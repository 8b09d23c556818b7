#include "driver/silence_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/splitpoint.h"
#include "driver/silence_split.h"
#include "mp3/input/silence_list.h"
#include "splitpoints/detect_params.h"
#include "support/files.h"

namespace {

FileOwner file_with(const std::string& text)
{
    FileOwner file(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    return file;
}

struct ListOwner {
    SilenceRegion* head = nullptr;
    ~ListOwner() { silence_list_free(head); }
};

std::string describe(const SilenceRegion* head)
{
    std::string text;
    char line[80];
    for (; head != nullptr; head = head->next) {
        std::snprintf(line, sizeof line, "%g-%g:%d ", static_cast<double>(head->begin), static_cast<double>(head->end),
                      head->length);
        text += line;
    }
    return text;
}

TEST(SilenceLog, MatchesOnlyTheSameInputThresholdAndMinimum)
{
    const struct {
        const char* log;
        bool matches;
    } cases[] = {
        {"album.mp3\n-48.00\t0.00\n", true},
        {"album.mp3\n-48\t0\n", true},
        {"album.mp3\n-48.00\t0.00", true},
        {"album.mp3 \n-48.00\t0.00\n", false},
        {"other.mp3\n-48.00\t0.00\n", false},
        {"album.mp3\n-40.00\t0.00\n", false},
        {"album.mp3\n-48.00\t0.50\n", false},
        {"album.mp3\n-48.00\n", false},
        {"album.mp3\nnan\tnan\n", false},
        {"album.mp3\n-1e300\t0\n", false},
        {"album.mp3\n", false},
        {"album.mp3", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        FileOwner log = file_with(c.log);
        EXPECT_EQ(silence_log_matches(log.get(), "album.mp3", -48.0f, 0.0f), c.matches);
    }
    // Two decimals: a threshold with more never matches its own log.
    FileOwner log = file_with("a\n-48.12\t0.00\n");
    EXPECT_FALSE(silence_log_matches(log.get(), "a", -48.123f, 0.0f));
}

TEST(SilenceLog, ReadsRegionLinesAndPassesOverTheRest)
{
    std::string text = "1.000000\t2.000000\t10\n"
                       "garbage\n"
                       "\n"
                       "5.5 6.5 30\n"            // blanks separate as tabs do
                       "nan\t2.0\t99\n"
                       "1.0\tinf\t99\n"
                       "3.0\t1.0\t99\n"          // reversed
                       "1e39\t1e40\t99\n"        // beyond single precision
                       "1.0\t2.0\t99999999999\n" // length beyond 32 bits
                       "7.0\t8.0\n"              // no length
                       "9.0\t9.5\t10 trailing text\n"
                       "-0.5\t0.25\t10";         // no final newline
    text += "\n" + std::string(100000, '7') + "\t1\t2\n";  // a 100 KB line: its start is no number pair
    text += "12.0\t13.0\t40\n";
    FileOwner log = file_with(text);
    ListOwner list;
    EXPECT_EQ(silence_log_read(list.head, log.get()), 5);
    EXPECT_EQ(describe(list.head), "12-13:40 5.5-6.5:30 1-2:10 9-9.5:10 -0.5-0.25:10 ");
}

TEST(SilenceLog, AMillionLinesAreReadQuicklyInListOrder)
{
    std::string text;
    text.reserve(30 * 1000000);
    char line[64];
    for (int i = 0; i < 1000000; ++i) {
        std::snprintf(line, sizeof line, "%d.000000\t%d.500000\t%d\n", i, i, (i % 5000) * 7919 % 5000);
        text += line;
    }
    FileOwner log = file_with(text);
    ListOwner list;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(silence_log_read(list.head, log.get()), 1000000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Not a timing test: a walk of the list per line would take hours, not seconds.
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    int count = 0;
    int previous_length = 5000;
    float previous_begin = -1.0f;
    for (const SilenceRegion* r = list.head; r != nullptr; r = r->next, ++count) {
        ASSERT_LE(r->length, previous_length);
        if (r->length == previous_length) {
            ASSERT_GT(r->begin, previous_begin);
        }
        previous_length = r->length;
        previous_begin = r->begin;
    }
    EXPECT_EQ(count, 1000000);
}

TEST(SilenceLog, WritesTheExactFormat)
{
    char dir[] = "/tmp/segmora_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/segmora.log";
    ListOwner list;
    ASSERT_EQ(silence_list_insert(list.head, 1.5f, 3.25f, 45), 0);
    ASSERT_EQ(silence_list_insert(list.head, 10.0f, 10.5f, 13), 0);
    ASSERT_EQ(silence_log_write(path.c_str(), "dir/album.mp3", -48.123f, 1.5f, list.head), 0);
    FileOwner log(std::fopen(path.c_str(), "r"));
    char buffer[256] = {};
    const std::size_t size = std::fread(buffer, 1, sizeof buffer - 1, log.get());
    EXPECT_EQ(std::string(buffer, size),
              "dir/album.mp3\n-48.12\t1.50\n1.500000\t3.250000\t45\n10.000000\t10.500000\t13\n");
    std::remove(path.c_str());
    rmdir(dir);
    EXPECT_EQ(silence_log_write("/nonexistent-dir/segmora.log", "a", -48.0f, 0.0f, list.head), -1);
}

TEST(SilenceLog, AFailedWriteLeavesNoPartialLog)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    ListOwner list;
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(silence_list_insert(list.head, 1.0f, 2.0f, 5), 0);
    EXPECT_EQ(silence_log_write("/dev/full", "a", -48.0f, 0.0f, list.head), -1);
}

TEST(SilenceSelection, SortFloatsIsStableAndAscending)
{
    std::vector<float> values{3.0f, 1.0f, 2.0f, 1.0f, -0.0f, 0.0f, 9.0f};
    sort_floats(values.data(), 6);
    EXPECT_EQ(values, (std::vector<float>{-0.0f, 0.0f, 1.0f, 1.0f, 2.0f, 3.0f, 9.0f}));
    EXPECT_TRUE(std::signbit(values[0]));
    sort_floats(values.data(), 0);
}

TEST(SilenceSelection, TrackCount)
{
    EXPECT_EQ(silence_track_count(5, 3), 3);
    EXPECT_EQ(silence_track_count(2, 10), 3);
    EXPECT_EQ(silence_track_count(5, 0), 6);
    EXPECT_EQ(silence_track_count(5, -2), 6);
    EXPECT_EQ(silence_track_count(5000, 1000), 5001);
    EXPECT_EQ(silence_track_count(5000, 999), 999);
    EXPECT_EQ(silence_track_count(5, 1), 1);
}

// Regions inserted longest first: 4 s at 20 s, 2 s at 5 s, 1 s at 40 s.
struct SelectionList : ListOwner {
    SelectionList()
    {
        EXPECT_EQ(silence_list_insert(head, 20.0f, 24.0f, 150), 0);
        EXPECT_EQ(silence_list_insert(head, 5.0f, 7.0f, 75), 0);
        EXPECT_EQ(silence_list_insert(head, 40.0f, 41.0f, 38), 0);
    }
};

TEST(SilenceSelection, CutsInsideTheLongestSilencesInTimeOrder)
{
    SelectionList list;
    DetectParams params;
    int tracks = 3;
    EXPECT_EQ(select_splitpoints(list.head, params, tracks), (std::vector<float>{0.0f, 6.6f, 23.2f, end_of_input}));
    EXPECT_EQ(tracks, 3);
    params.rm = true;
    tracks = 3;
    EXPECT_EQ(select_splitpoints(list.head, params, tracks),
              (std::vector<float>{0.0f, 5.0f, 7.0f, 20.0f, 24.0f, -1.0f}));
    // A count beyond the list is lowered to what it holds.
    params.rm = false;
    tracks = 9;
    EXPECT_EQ(select_splitpoints(list.head, params, tracks).size(), 5u);
    EXPECT_EQ(tracks, 4);
}

TEST(SilenceSelection, ManyRegionsWithRemovalNeedMoreThanTheFixedArray)
{
    ListOwner list;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(silence_list_insert(list.head, 10.0f * i + 1.0f, 10.0f * i + 2.0f, 20), 0);
    DetectParams params;
    params.rm = true;
    int tracks = silence_track_count(1000, params.nt);
    const std::vector<float> points = select_splitpoints(list.head, params, tracks);
    EXPECT_EQ(tracks, 1001);
    ASSERT_EQ(points.size(), 2002u);
    EXPECT_EQ(points[2000], 9992.0f);
    EXPECT_EQ(points[2001], -1.0f);
}

}  // namespace
