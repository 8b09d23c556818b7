/*
 * Tests the way from detected silences to the points where an input is cut, with a log on disk in
 * between. A log starts with its input, threshold and minimum, which silence_log_matches compares;
 * its region lines are read into a linked list kept longest first. The selection prefers the
 * silences at the head of that list, but returns its cuts in time order between 0 and
 * end_of_input, and writes the number of pieces it made back into the count it was given.
 */
#include "driver/silence_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/splitpoint.h"
#include "driver/silence_split.h"
#include "mp3/input/silence_list.h"
#include "splitpoints/detect_params.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

FileOwner file_with(const std::string& text)
{
    FileOwner file(std::tmpfile());
    std::fwrite(text.data(), 1, text.size(), file.get());
    // The stream stands at its end after the write, and a stream open for both has to be
    // repositioned before it may turn from writing to reading.
    std::rewind(file.get());
    return file;
}

// Inserting and reading change head through a reference, so it stays the start of the list that
// the destructor frees, even when an ASSERT leaves the test early.
struct ListOwner {
    SilenceRegion* head = nullptr;
    ~ListOwner() { silence_list_free(head); }
};

// Gives a region as begin-end:length with a space behind it, the last one included, so expected
// texts end in a space. %g drops trailing zeros: 1.000000 becomes 1.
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

// The name must match byte for byte, a blank at its end included, while the two numbers are
// compared by value, so -48 serves as well as -48.00. A log that ends before both numbers are
// there does not match, nor does one with nan or a value beyond single precision.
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

// A line counts if it starts with two finite times, not reversed, and a length that fits 32 bits.
// Regions come out by falling length, and equal lengths keep the order of the file: of the three
// with length 10, the one at -0.5 is last, though it is the earliest in time.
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
    // Reading has to pick up again at the line after the long one; this is the fifth region
    // counted and, with length 40, the first in the list.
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
        // 7919 shares no factor with 5000, so each run of 5000 lines holds every length from 0 to
        // 4999 once, scattered: 0, 2919, 838 and so on. Each length thus comes 200 times in all,
        // which puts the order among equal lengths to the test.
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
    // One above the largest length, 4999, so the first region passes and is not taken for a tie.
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

// Threshold and minimum get two decimals, so -48.123 goes out as -48.12; times get six, and the
// regions follow in list order.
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
    // At 20 bytes a line this is about 200 KB, more than a stdio buffer usually holds; /dev/full
    // answers writes with ENOSPC.
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(silence_list_insert(list.head, 1.0f, 2.0f, 5), 0);
    EXPECT_EQ(silence_log_write("/dev/full", "a", -48.0f, 0.0f, list.head), -1);
}

// The log is written whole beside its name and takes its place only then; a link at its name is
// not written through, and the file it leads to stays as it was.
TEST(SilenceLog, TheLogIsReplacedWholeAndNeverThroughALink)
{
    const TempDir dir;
    const std::string log = dir / "segmora.log";
    ListOwner list;
    ASSERT_EQ(silence_list_insert(list.head, 1.0f, 2.0f, 5), 0);
    write_file(log, "an earlier log\n");
    fs::create_hard_link(log, dir / "other name");
    EXPECT_EQ(silence_log_write(log.c_str(), "a", -48.0f, 0.0f, list.head), 0);
    EXPECT_EQ(read_file(log), "a\n-48.00\t0.00\n1.000000\t2.000000\t5\n");
    EXPECT_EQ(read_file(dir / "other name"), "an earlier log\n") << "a new file, not the old one written over";

    fs::remove(log);
    write_file(dir / "victim.txt", "mine");
    fs::create_symlink("victim.txt", log);
    EXPECT_EQ(silence_log_write(log.c_str(), "a", -48.0f, 0.0f, list.head), -1);
    EXPECT_EQ(read_file(dir / "victim.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(log));
    // A refused write has to clean up too: no unfinished file may stay beside the link.
    EXPECT_EQ(unfinished_files(dir.path()), std::vector<fs::path>{});
}

TEST(SilenceSelection, SortFloatsIsStableAndAscending)
{
    std::vector<float> values{3.0f, 1.0f, 2.0f, 1.0f, -0.0f, 0.0f, 9.0f};
    sort_floats(values.data(), 6);
    EXPECT_EQ(values, (std::vector<float>{-0.0f, 0.0f, 1.0f, 1.0f, 2.0f, 3.0f, 9.0f}));
    // -0.0 and 0.0 compare equal, so the comparison above cannot tell them apart; the sign bit
    // shows that the one that came first stayed first.
    EXPECT_TRUE(std::signbit(values[0]));
    sort_floats(values.data(), 0);
}

// The arguments are the silences found and the tracks wanted. n silences give at most n + 1
// tracks, so 10 wanted from 2 silences become 3. Zero, a negative number and 1000 ask for as many
// as there are, while 999 is still taken as a count.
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
    // Three tracks need two cuts, so the two longest silences are used and the one at 40 s is
    // left. A cut lies 0.8 of the way into its silence: 5 + 0.8 * 2 = 6.6 and 20 + 0.8 * 4 = 23.2.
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

// The same three silences cut for a shortest piece: 4 s at 20 s, 2 s at 5 s, 1 s at 40 s.
TEST(SilenceSelection, ShortestPieceSkipsTheCutsThatWouldLeaveAPieceShorter)
{
    const struct {
        const char* what;
        std::int64_t shortest;  // ms
        // 0.0 means the end is not known, and the last piece is then not measured: the cut at 23.2
        // stands, while an input of 42 s rules it out.
        double input_seconds;
        bool rm;
        float off;
        int most_tracks;
        std::vector<float> points;
    } cases[] = {
        // 6.6 would leave 6.6 s in front; 40.8 leaves 17.6 s and 19.2 s.
        {"both_sides_long_enough", 10000, 60.0, false, 0.8f, 4, {0.0f, 23.2f, 40.8f, end_of_input}},
        {"a_piece_between_two_cuts_too_short", 20000, 60.0, false, 0.8f, 4, {0.0f, 23.2f, end_of_input}},
        // The longest silence would leave 18.8 s at the end: none is cut, one piece.
        {"the_last_piece_is_measured_too", 20000, 42.0, false, 0.8f, 4, {0.0f, end_of_input}},
        {"end_not_known", 20000, 0.0, false, 0.8f, 4, {0.0f, 23.2f, end_of_input}},
        {"silences_left_out", 10000, 60.0, true, 0.8f, 4, {0.0f, 20.0f, 24.0f, 40.0f, 41.0f, end_of_input}},
        // Without the 4 s left out, 24 s to 40 s is 16 s: too short, where 23.2 to 40.8 is not.
        {"lengths_without_the_silences_left_out", 17000, 60.0, true, 0.8f, 4, {0.0f, 20.0f, 24.0f, end_of_input}},
        {"lengths_with_them", 17000, 60.0, false, 0.8f, 4, {0.0f, 23.2f, 40.8f, end_of_input}},
        // Measured between the cuts as off places them.
        {"cuts_at_the_begins", 18000, 60.0, false, 0.0f, 4, {0.0f, 20.0f, 40.0f, end_of_input}},
        {"cuts_late_in_the_silences", 18000, 60.0, false, 0.8f, 4, {0.0f, 23.2f, end_of_input}},
        // nt is then the most pieces wanted.
        {"nt_caps_the_count", 10000, 60.0, false, 0.8f, 2, {0.0f, 23.2f, end_of_input}},
        {"nt_of_one", 10000, 60.0, false, 0.8f, 1, {0.0f, end_of_input}},
        {"longer_than_the_input", 61000, 60.0, false, 0.8f, 4, {0.0f, end_of_input}},
    };
    SelectionList list;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DetectParams params;
        params.shortest = c.shortest;
        params.rm = c.rm;
        params.off = c.off;
        int tracks = c.most_tracks;
        EXPECT_EQ(select_splitpoints_of_length(list.head, params, c.input_seconds, tracks), c.points);
        // Each piece after the first begins at a cut: one point for it, two with rm.
        const int points = static_cast<int>(c.points.size());
        // The points include the 0.0 in front and the end, so 4 points without rm are 3 pieces,
        // and so are 6 points with it.
        EXPECT_EQ(tracks, c.rm ? points / 2 : points - 1);
    }
}

// Over many random lists: every piece lasts at least the shortest, every cut lies in one of the
// silences, and no silence is left uncut whose cut would have kept every piece long enough.
TEST(SilenceSelection, ShortestPieceLeavesNoUsableSilenceUncut)
{
    std::mt19937 random(1);
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        ListOwner list;
        struct Region {
            float begin, end;
        };
        std::vector<Region> regions;
        float at = 0.0f;
        const int count = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            // A gap of 1 to 60.9 s before each silence keeps them apart, so regions runs in time
            // order while the list goes by length.
            at += 1.0f + static_cast<float>(random() % 600) / 10.0f;
            const float length = 0.1f + static_cast<float>(random() % 50) / 10.0f;
            regions.push_back({at, at + length});
            ASSERT_EQ(silence_list_insert(list.head, at, at + length, static_cast<int>(length * 38)), 0);
            at += length;
        }
        const double input_seconds = at + static_cast<double>(random() % 100);
        DetectParams params;
        params.rm = random() % 2 == 0;
        params.off = static_cast<float>(random() % 11) / 10.0f;
        params.shortest = 1000 + static_cast<std::int64_t>(random() % 120000);
        const double shortest = static_cast<double>(params.shortest) / 1000.0;
        // 0 asks for no limit: under one, a silence could stay uncut for the count alone, and the
        // last check of the round would fail.
        int tracks = silence_track_count(count, 0);
        const std::vector<float> points = select_splitpoints_of_length(list.head, params, input_seconds, tracks);

        // The pieces, from each cut's far side to the next cut's near side.
        std::vector<std::pair<double, double>> cuts;  // left, right
        const std::size_t step = params.rm ? 2 : 1;
        // Skips the 0.0 in front and stops before the end point. With rm a cut is the pair at i
        // and i + 1; without it step - 1 is 0, and both sides are the same point.
        for (std::size_t i = 1; i + 1 < points.size(); i += step)
            cuts.emplace_back(points[i], points[i + step - 1]);
        ASSERT_EQ(static_cast<int>(cuts.size()) + 1, tracks);
        double from = 0.0;
        for (const auto& [left, right] : cuts) {
            EXPECT_GE(left - from, shortest);
            from = right;
        }
        // Without a cut the one piece is the whole input, which may itself be shorter than the
        // shortest.
        if (!cuts.empty()) {
            EXPECT_GE(input_seconds - from, shortest);
        }
        const auto cut_of = [&](const Region& r) {
            // Cuts are compared for exact equality below, so the point is worked out in float,
            // like the selected ones, and only then widened to double.
            const float point = r.begin + params.off * (r.end - r.begin);
            return params.rm ? std::pair<double, double>(r.begin, r.end) : std::pair<double, double>(point, point);
        };
        for (const auto& cut : cuts) {
            EXPECT_TRUE(std::any_of(regions.begin(), regions.end(), [&](const Region& r) { return cut_of(r) == cut; }));
        }
        for (const Region& r : regions) {
            const auto cut = cut_of(r);
            if (std::find(cuts.begin(), cuts.end(), cut) != cuts.end())
                continue;
            // The cuts come in time order, so before ends up as the right side of the last cut in
            // front. after takes the left side of the first cut behind and then no longer equals
            // input_seconds, which keeps later cuts from replacing it.
            double before = 0.0;
            double after = input_seconds;
            for (const auto& [left, right] : cuts) {
                if (left < cut.first)
                    before = right;
                else if (after == input_seconds)
                    after = left;
            }
            // Measuring against the finished cuts is enough even for a silence turned down early:
            // further cuts only shorten the pieces, so one that did not fit then cannot fit now.
            EXPECT_TRUE(cut.first - before < shortest || after - cut.second < shortest)
                << "the silence at " << r.begin << " could have been cut";
        }
    }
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
    // 1000 silences give two points each, and the 0.0 and the end make it 2002. The last silence,
    // i = 999, ends at 9990 + 2 = 9992. The size is asserted first because the lines below index
    // up to 2001.
    ASSERT_EQ(points.size(), 2002u);
    EXPECT_EQ(points[2000], 9992.0f);
    EXPECT_EQ(points[2001], -1.0f);
}

}  // namespace
