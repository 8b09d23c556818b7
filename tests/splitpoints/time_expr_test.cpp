/*
 * Checks how time words such as 1.30.5 turn into seconds, and how a command line's words divide
 * into input names and splitpoints. Tables drive most of it: a loop feeds texts to parse_time, and
 * a parameterised suite feeds word lists to read_splitpoints. What that call yields is spread over
 * the returned list, the splitpoints in SplitState, standard error and a possible ExitRequest, so
 * the suite gathers all four before it judges them. The last test offers more times than the list
 * takes.
 */
#include "splitpoints/time_expr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/exit.h"
#include "common/split_state.h"

namespace {

struct TimeCase {
    const char* text;
    double seconds;  // -1 for refused
};

TEST(ParseTime, ReadsMinutesSecondsAndHundredths)
{
    // A lone digit means different things by field: in the seconds it counts units, so 1.5 is 60 +
    // 5 = 65, but in the hundredths it counts tenths, so 1.30.5 equals 1.30.50 and differs from
    // 1.30.05. Seconds stop at 59, while minutes run up to 2147483647.
    const TimeCase cases[] = {
        {"0.0", 0.0},
        {"1.30", 90.0},
        {"1.30.", 90.0},
        {"1.30.5", 90.5},
        {"1.30.50", 90.5},
        {"1.30.05", 90.05},
        {"1.5", 65.0},
        {"75.00", 4500.0},
        {"120.00.99", 7200.99},
        {"001.00", 60.0},
        {"1.59.99", 119.99},
        {"2147483647.00", 2147483647.0 * 60.0},
        {"1.60", -1},
        {"1.5.123", -1},
        {"1.30.100", -1},
        {"1.0.50.5", -1},  // a tail's single digit must not turn 50 hundredths into 5 seconds
        {"1.30.5.5", 90.5},
        {"1.0.999999999.5", -1},
        {"-1.30", -1},
        {"1.30s", -1},
        {" 1.30", -1},
        {"EOF", -1},
        {"", -1},
        {"1", -1},
        {".30", -1},
        {"1..30", -1},
        {"1.", -1},
        {"2147483648.00", -1},
        {"99999999999999999999.00", -1},
        {"1.000000000000000000059", 119.0},  // leading zeros are no overflow
        {"1.99999999999", -1},
    };
    for (const auto& c : cases) {
        // All rows share one loop, so the trace is what names the text in a failure message.
        SCOPED_TRACE(c.text);
        float got = parse_time(c.text);
        // The refusal value must match exactly; real times are compared within float rounding, as
        // 90.05 has no exact float.
        if (c.seconds < 0)
            EXPECT_EQ(got, -1.0f);
        else
            EXPECT_FLOAT_EQ(got, static_cast<float>(c.seconds));
    }
}

TEST(ParseTime, LeavesUnterminatedViewsAlone)
{
    // Only the characters inside the view count.
    std::string text = "1.30.5x";
    // The view ends just before the x, though the string behind it goes on.
    EXPECT_FLOAT_EQ(parse_time(std::string_view(text).substr(0, 6)), 90.5f);
}

TEST(UpdateMinutesWidth, KeepsTheWidestMinutesField)
{
    // The width counts the characters before the first dot, leading zeros included, so 001 gives
    // 3. The second argument is the width so far: 12 leaves 3 alone but raises 1 to 2, and EOF
    // changes nothing.
    EXPECT_EQ(update_minutes_width("001.00", 0), 3);
    EXPECT_EQ(update_minutes_width("12.30.5", 3), 3);
    EXPECT_EQ(update_minutes_width("12.30.5", 1), 2);
    EXPECT_EQ(update_minutes_width("EOF", 2), 2);
}

struct ListCase {
    const char* name;
    std::vector<const char*> words;
    // 111 and 112 are the statuses of an expected ExitRequest; for them only the status and
    // standard error are compared.
    int status;  // 0 = list read
    int file_count;
    // In seconds, with -1 where the word was EOF.
    std::vector<float> splitpoints;
    int minutes_width;
    std::string warnings;
};

// Found by GoogleTest through argument-dependent lookup, so that messages show the case's name and
// not a dump of its bytes.
void PrintTo(const ListCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadSplitpoints : public testing::TestWithParam<ListCase> {};

TEST_P(ReadSplitpoints, SeparatesNamesFromTimes)
{
    const ListCase& c = GetParam();
    auto state = std::make_unique<SplitState>();
    testing::internal::CaptureStderr();
    int status = 0;
    SplitpointList list{};
    // ExitRequest has to be caught here: if it left the test body, the capture would stay open,
    // and GoogleTest aborts when a second one starts.
    try {
        list = read_splitpoints(static_cast<int>(c.words.size()), c.words.data(), *state);
    } catch (const ExitRequest& exit) {
        status = exit.status;
    }
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, c.status);
    // Warnings are printed before the final error, hence the order of the joined text. No list was
    // returned, so the test ends here.
    if (c.status == 111) {
        EXPECT_EQ(err, c.warnings + "Error: no valid splitpoints specified!\n");
        return;
    }
    if (c.status == 112) {
        EXPECT_EQ(err, c.warnings + "Error: no valid splitpoints found!\n");
        return;
    }
    EXPECT_EQ(err, c.warnings);
    EXPECT_EQ(list.file_count, c.file_count);
    // Tracks lie between neighbouring splitpoints: 0.0, 1.30 and EOF make two.
    EXPECT_EQ(list.track_count, static_cast<int>(c.splitpoints.size()) - 1);
    EXPECT_EQ(list.minutes_width, c.minutes_width);
    for (std::size_t i = 0; i < c.splitpoints.size(); ++i)
        EXPECT_FLOAT_EQ(state->splitpoints[i], c.splitpoints[i]) << "splitpoint " << i;
}

// Rows with 111 have no time after the first word; rows with 112 have one, but no usable list
// comes of it. An omitted word also ends the list, which is why 3.00 cannot rescue the row with
// 2.00 and 1.00.
const ListCase list_cases[] = {
    {"TwoTracksToTheEnd", {"in.mp3", "0.0", "1.30", "EOF"}, 0, 1, {0.0f, 90.0f, -1.0f}, 1, ""},
    {"TwoInputsShareTheList", {"a.mp3", "b.mp3", "0.0", "2.00"}, 0, 2, {0.0f, 120.0f}, 1, ""},
    {"EqualTimesPass", {"in.mp3", "1.00", "1.00", "2.00"}, 0, 1, {60.0f, 60.0f, 120.0f}, 1, ""},
    {"TimeAfterEofIsAccepted", {"in.mp3", "0.0", "EOF", "0.30"}, 0, 1, {0.0f, -1.0f, 30.0f}, 1, ""},
    {"WidestMinutesField", {"in.mp3", "001.00", "12.30.5", "EOF"}, 0, 1, {60.0f, 750.5f, -1.0f}, 3, ""},
    {"BadFormatEndsTheList",
     {"in.mp3", "0.0", "1.30", "x", "2.00"},
     0,
     1,
     {0.0f, 90.0f},
     1,
     "Warning: omitting 'x' (bad time format)\n"},
    {"LowercaseEofIsBadFormat",
     {"in.mp3", "0.0", "1.00", "eof"},
     0,
     1,
     {0.0f, 60.0f},
     1,
     "Warning: omitting 'eof' (bad time format)\n"},
    {"BackwardsTimeLeavesTooFew",
     {"in.mp3", "2.00", "1.00", "3.00"},
     112,
     0,
     {},
     0,
     "Warning: omitting '1.00' (not enough seconds)\n"},
    {"EofCannotStartTheList", {"in.mp3", "EOF", "1.00"}, 112, 0, {}, 0, ""},
    {"OnlyFileNames", {"in.mp3", "other.mp3", "EOF"}, 111, 0, {}, 0, ""},
    {"NothingButTheInput", {"in.mp3"}, 111, 0, {}, 0, ""},
    // A time-looking first word is still an input name.
    {"FirstWordIsAlwaysAnInput", {"1.00", "2.00"}, 112, 0, {}, 0, ""},
};

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Lists, ReadSplitpoints, testing::ValuesIn(list_cases),
                         [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(ReadSplitpointsLimit, StopsSilentlyAtAThousand)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 1005; ++i)
        texts.push_back(std::to_string(i) + ".00");
    std::vector<const char*> words{"in.mp3"};
    // Pointers are taken only once texts is complete, because a growing vector moves its strings
    // and would leave them dangling.
    for (const auto& t : texts)
        words.push_back(t.c_str());
    words.push_back("bad");  // never reached: the list is full before it
    auto state = std::make_unique<SplitState>();
    testing::internal::CaptureStderr();
    SplitpointList list = read_splitpoints(static_cast<int>(words.size()), words.data(), *state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The thousand kept times, 0.00 to 999.00, enclose 999 tracks. The minutes 1000 to 1004 are
    // dropped, so the width below stays 3 and entry 1000 stays zero.
    EXPECT_EQ(list.track_count, 999);
    EXPECT_FLOAT_EQ(state->splitpoints[999], 999.0f * 60.0f);
    EXPECT_FLOAT_EQ(state->splitpoints[1000], 0.0f);
    EXPECT_EQ(list.minutes_width, 3);
}

}  // namespace
