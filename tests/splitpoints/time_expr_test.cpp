/*
 * Checks how typed times are read, first one word at a time and then as a whole command line. A
 * word is read as a float of seconds, as exact milliseconds, as a width for the minutes field and
 * as a label, and the tests hold these results against one another. The list tests pass input
 * names and times together to read_splitpoints, which fills a SplitState with the floats, returns
 * the counts and width, and throws ExitRequest when no usable list remains. Each list test makes
 * its own state and captures stderr around the call.
 */
#include "splitpoints/time_expr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/exit.h"
#include "common/split_state.h"
#include "splitpoints/output_name.h"

namespace {

// The expected value stays a double until the comparison, so a row such as 7200.99 is rounded to
// float just once.
struct TimeCase {
    const char* text;
    double seconds;  // -1 for refused
};

TEST(ParseTime, ReadsMinutesSecondsAndHundredths)
{
    // The digit count of the last field matters: "1.30.5" is 60 + 30 + 0.5 = 90.5, while "1.30.05"
    // is 90.05. A single digit of seconds counts units instead, so "1.5" is 65.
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
        {"1.30s", 1.3},  // seconds with an 's' (SecondsTimes below)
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
        SCOPED_TRACE(c.text);
        float got = parse_time(c.text);
        // The refusal mark is compared exactly. "EOF" gives the same -1, so a caller that must
        // tell the end mark from a bad word has to look at the text itself.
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
    // The view ends just before the 'x', so a reader that ran on to the end of the string would
    // meet a character that belongs to no time.
    EXPECT_FLOAT_EQ(parse_time(std::string_view(text).substr(0, 6)), 90.5f);
}

TEST(UpdateMinutesWidth, KeepsTheWidestMinutesField)
{
    // The second argument is the widest field so far and the result is the larger of the two.
    // Leading zeros count, so "001.00" gives 3, and "EOF" has no minutes and hands the old width
    // back.
    EXPECT_EQ(update_minutes_width("001.00", 0), 3);
    EXPECT_EQ(update_minutes_width("12.30.5", 3), 3);
    EXPECT_EQ(update_minutes_width("12.30.5", 1), 2);
    EXPECT_EQ(update_minutes_width("EOF", 2), 2);
}

// The clock forms beside min.sec: each accepted word with its exact value, the dotted word of the
// same time (whose float it must give bit for bit, and whose label it must get), and the label at
// the width the word itself gives.
struct ClockCase {
    const char* text;
    std::int64_t milliseconds;  // -1: refused
    const char* dotted;         // the same time as min.sec[.hh]; nullptr when finer than hundredths
    int width;                  // update_minutes_width(text, 0)
    // Null in the refused rows, which are done before any label is compared.
    const char* label;
};

// Runs every reader on one row, so that the float, the milliseconds, the width and the label of a
// word are known to agree.
void expect_typed_time(const ClockCase& c)
{
    SCOPED_TRACE(c.text);
    EXPECT_EQ(typed_time_milliseconds(c.text), c.milliseconds);
    // A refused row must leave here: its label is null, and comparing a string with a null pointer
    // is undefined.
    if (c.milliseconds < 0) {
        EXPECT_EQ(parse_time(c.text), -1.0f);
        return;
    }
    const float seconds = parse_time(c.text);
    // This comparison allows a few units in the last place, because the division by 1000 may round
    // differently from the parser's own sum. The strict check is the one against the dotted word.
    EXPECT_FLOAT_EQ(seconds, static_cast<float>(static_cast<double>(c.milliseconds) / 1000.0));
    EXPECT_EQ(update_minutes_width(c.text, 0), c.width);
    // 12 is wider than any row's minutes, the longest having ten digits, so it must come back
    // unchanged.
    EXPECT_EQ(update_minutes_width(c.text, 12), 12);
    EXPECT_EQ(time_label_from_text(c.text, c.width), c.label);
    // Two digits cannot hold a value such as 1255 ms, so rows like that have no dotted twin and
    // skip these checks.
    if (c.dotted != nullptr) {
        EXPECT_EQ(seconds, parse_time(c.dotted));  // bit for bit
        EXPECT_EQ(typed_time_milliseconds(c.dotted), c.milliseconds);
        EXPECT_EQ(time_label_from_text(c.dotted, c.width), c.label);
    }
}

TEST(ClockTimes, ReadExactlyAndLabelLikeTheDottedForm)
{
    // Hours are folded into minutes: "1:30:5.5" is 90 minutes and 5.5 seconds, 5405500 ms,
    // labelled "90.05.50". A third decimal appears in the label only when it is not zero, so .250
    // ends in "25" and .255 in "255". The upper limit is on total minutes: 35791394 * 60 + 7 =
    // 2147483647 still passes, and one minute more is refused.
    const ClockCase cases[] = {
        {"1:30", 90000, "1.30", 1, "1.30"},
        {"0:02.5", 2500, "0.02.50", 1, "0.02.50"},
        {"0:00:04", 4000, "0.04", 1, "0.04"},
        {"01:30.05", 90050, "01.30.05", 2, "01.30.05"},
        {"75:00", 4500000, "75.00", 2, "75.00"},  // minutes of mm:ss pass 59, as in 75.00
        {"1:30:00", 5400000, "90.00", 2, "90.00"},
        {"2:00:00.99", 7200990, "120.00.99", 3, "120.00.99"},
        {"1:5", 65000, "1.5", 1, "1.05"},
        {"1:30:5.5", 5405500, "90.05.50", 2, "90.05.50"},
        {"0:01.250", 1250, "0.01.25", 1, "0.01.25"},
        {"0:01.255", 1255, nullptr, 1, "0.01.255"},
        {"0:01.001", 1001, nullptr, 1, "0.01.001"},
        {"0:00:00.999", 999, nullptr, 1, "0.00.999"},
        {"2147483647:59.9", 2147483647LL * 60000 + 59900, "2147483647.59.90", 10, "2147483647.59.90"},
        {"35791394:07:00", 2147483647LL * 60000, "2147483647.00", 10, "2147483647.00"},
        {"1:60", -1, nullptr, 0, nullptr},
        {"1:60:00", -1, nullptr, 0, nullptr},
        {"1:00:60", -1, nullptr, 0, nullptr},
        {"1:030", -1, nullptr, 0, nullptr},  // clock fields have at most two digits
        {"1:001:00", -1, nullptr, 0, nullptr},
        {"1:30.", -1, nullptr, 0, nullptr},
        {"1:30.1234", -1, nullptr, 0, nullptr},
        {"1:30.5.5", -1, nullptr, 0, nullptr},
        {"1:30:00:00", -1, nullptr, 0, nullptr},
        {"1:30.5:00", -1, nullptr, 0, nullptr},
        {"1.30:00", -1, nullptr, 0, nullptr},
        {":30", -1, nullptr, 0, nullptr},
        {"1:", -1, nullptr, 0, nullptr},
        {"1::30", -1, nullptr, 0, nullptr},
        {"1:30:", -1, nullptr, 0, nullptr},
        {"-1:30", -1, nullptr, 0, nullptr},
        {"1:30s", -1, nullptr, 0, nullptr},
        {" 1:30", -1, nullptr, 0, nullptr},
        {"1:30.-5", -1, nullptr, 0, nullptr},
        {"2147483648:00", -1, nullptr, 0, nullptr},
        {"35791394:08:00", -1, nullptr, 0, nullptr},  // its minutes no longer fit
    };
    for (const auto& c : cases)
        expect_typed_time(c);
}

// Seconds as ffmpeg and sox users type them: digits, up to three decimals, an 's'. Labelled like
// the dotted form of the same value, the minutes as wide as their digits.
TEST(SecondsTimes, ReadExactlyAndLabelLikeTheDottedForm)
{
    // The width comes from the computed minutes, not from the typed digits: "7200s" is 120 minutes
    // and gives 3, while "0090s" is 1 minute and gives 1. The limit is on the whole seconds here,
    // and 2147483647 of them make 35791394 minutes and 7 seconds.
    const ClockCase cases[] = {
        {"90s", 90000, "1.30", 1, "1.30"},
        {"1.5s", 1500, "0.01.50", 1, "0.01.50"},
        {"3600.250s", 3600250, "60.00.25", 2, "60.00.25"},
        {"0s", 0, "0.00", 1, "0.00"},
        {"0.5s", 500, "0.00.50", 1, "0.00.50"},
        {"59.999s", 59999, nullptr, 1, "0.59.999"},
        {"7200s", 7200000, "120.00", 3, "120.00"},
        {"0090s", 90000, "1.30", 1, "1.30"},
        {"2147483647s", 2147483647000LL, "35791394.07", 8, "35791394.07"},
        {"s", -1, nullptr, 0, nullptr},
        {".5s", -1, nullptr, 0, nullptr},
        {"1.s", -1, nullptr, 0, nullptr},
        {"1.2345s", -1, nullptr, 0, nullptr},
        {"1.5S", -1, nullptr, 0, nullptr},
        {"-1s", -1, nullptr, 0, nullptr},
        {"+5s", -1, nullptr, 0, nullptr},
        {" 5s", -1, nullptr, 0, nullptr},
        {"5 s", -1, nullptr, 0, nullptr},
        {"1s5", -1, nullptr, 0, nullptr},
        {"5ss", -1, nullptr, 0, nullptr},
        {"1.30.5s", -1, nullptr, 0, nullptr},
        {"1:30s", -1, nullptr, 0, nullptr},
        {"2147483648s", -1, nullptr, 0, nullptr},
        {"600", -1, nullptr, 0, nullptr},  // without its 's' a number is no time
    };
    for (const auto& c : cases)
        expect_typed_time(c);
    // Nothing else changes: a dotted time is still minutes and seconds.
    EXPECT_EQ(parse_time("0.5"), 5.0f);
    EXPECT_EQ(parse_time("1.5"), 65.0f);
}

// The float of every dotted time stays what it always was, and the clock time of the same value
// gives that very float: a cut must not move by a bit because of how it was typed.
TEST(ClockTimes, FloatIsTheDottedFormsBitForBit)
{
    // The minutes straddle the hour and changes in digit count and end at the largest accepted
    // value. With all seconds and hundredths that makes 60000 times, each parsed in both forms.
    for (int minutes : {0, 1, 7, 59, 60, 99, 100, 999, 12345, 2147483647}) {
        for (int seconds = 0; seconds < 60; ++seconds) {
            for (int hundredths = 0; hundredths < 100; ++hundredths) {
                // This sum is the reference. It is done in double and narrowed once at the end;
                // adding in float would round at each step, and an int product would overflow for
                // the largest minutes.
                const float before =
                    static_cast<float>(static_cast<double>(minutes) * 60.0 + seconds + hundredths / 100.0);
                // Hundredths need their leading zero, since 5 written as ".5" would read as 50
                // hundredths. Seconds can stay unpadded because a single digit there means units.
                const std::string dotted = std::to_string(minutes) + "." + std::to_string(seconds) + "." +
                                           (hundredths < 10 ? "0" : "") + std::to_string(hundredths);
                const std::string clock = std::to_string(minutes) + ":" + std::to_string(seconds) + "." +
                                          (hundredths < 10 ? "0" : "") + std::to_string(hundredths);
                // ASSERT stops at the first mismatch, where EXPECT could print many thousands of
                // failures.
                ASSERT_EQ(parse_time(dotted), before) << dotted;
                ASSERT_EQ(parse_time(clock), before) << clock;
            }
        }
    }
}

// The exact value of the dotted form, which the piece plan counts samples from.
TEST(ClockTimes, DottedFormHasItsExactValueToo)
{
    EXPECT_EQ(typed_time_milliseconds("1.30.5"), 90500);
    EXPECT_EQ(typed_time_milliseconds("1.30.05"), 90050);
    EXPECT_EQ(typed_time_milliseconds("1.30."), 90000);
    EXPECT_EQ(typed_time_milliseconds("1.5.123"), -1);
    EXPECT_EQ(typed_time_milliseconds("EOF"), -1);
    // The LL suffix makes the product 64-bit; 2147483647 * 60000 does not fit in 32 bits.
    EXPECT_EQ(typed_time_milliseconds("2147483647.59.99"), 2147483647LL * 60000 + 59990);
}

struct ListCase {
    const char* name;
    // Starts with the first input name; there is no program name in front.
    std::vector<const char*> words;
    // 111 when no word could start the list, 112 when it started but fewer than two splitpoints
    // were left.
    int status;  // 0 = list read
    int file_count;
    // "EOF" is stored as -1. Empty in the failing rows, where the counts are not checked either.
    std::vector<float> splitpoints;
    int minutes_width;
    std::string warnings;
    std::string after_error{};  // what follows the fatal message
};

// GoogleTest finds this overload through the namespace of ListCase and prints the row's name
// instead of its raw bytes.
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
    // A fatal end arrives as an exception, so the status can be checked without ending the test
    // program. The list is declared outside the block to be still in reach afterwards.
    try {
        list = read_splitpoints(static_cast<int>(c.words.size()), c.words.data(), *state);
    } catch (const ExitRequest& exit) {
        status = exit.status;
    }
    // Fetched before the checks because this also ends the capture, which the early returns below
    // would otherwise leave open.
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, c.status);
    if (c.status == 111) {
        EXPECT_EQ(err, c.warnings + "Error: no valid splitpoints specified!\n" + c.after_error);
        return;
    }
    if (c.status == 112) {
        EXPECT_EQ(err, c.warnings + "Error: no valid splitpoints found!\n");
        return;
    }
    EXPECT_EQ(err, c.warnings);
    EXPECT_EQ(list.file_count, c.file_count);
    // Neighbouring splitpoints bound a track, so "0.0", "1.30" and "EOF" make two.
    EXPECT_EQ(list.track_count, static_cast<int>(c.splitpoints.size()) - 1);
    EXPECT_EQ(list.minutes_width, c.minutes_width);
    for (std::size_t i = 0; i < c.splitpoints.size(); ++i)
        EXPECT_FLOAT_EQ(state->splitpoints[i], c.splitpoints[i]) << "splitpoint " << i;
}

// Words before the first time are inputs. After it, a word that is malformed or earlier than its
// predecessor is named in a warning and ends the list there: in "0.0 1:00 0:59.999 2:00" the last
// word is dropped too, leaving two splitpoints. An equal time passes, and so does any time after
// EOF.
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
     "Warning: omitting 'x' (bad time format)\n'x' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n"},
    {"LowercaseEofIsBadFormat",
     {"in.mp3", "0.0", "1.00", "eof"},
     0,
     1,
     {0.0f, 60.0f},
     1,
     "Warning: omitting 'eof' (bad time format)\n'eof' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n"},
    {"BackwardsTimeLeavesTooFew",
     {"in.mp3", "2.00", "1.00", "3.00"},
     112,
     0,
     {},
     0,
     "Warning: omitting '1.00' (not enough seconds)\n"},
    {"EofCannotStartTheList", {"in.mp3", "EOF", "1.00"}, 112, 0, {}, 0, ""},
    // The last word that could have been a time is named; "EOF" could not start the list.
    {"OnlyFileNames", {"in.mp3", "other.mp3", "EOF"}, 111, 0, {}, 0, "", "'other.mp3' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n"},
    {"OnlyEofAfterTheInput", {"in.mp3", "EOF"}, 111, 0, {}, 0, "", ""},
    {"MistypedTimeAfterTheName", {"in.mp3", "1m30", "2m"}, 111, 0, {}, 0, "", "'2m' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n"},
    {"ClockFormsMixWithDotted",
     {"in.mp3", "0:02.5", "0.04", "0:00:06", "1:30:00", "EOF"},
     0,
     1,
     {2.5f, 4.0f, 6.0f, 5400.0f, -1.0f},
     2,
     ""},
    {"ClockTimeStartsTheList", {"a.mp3", "b.mp3", "1:00", "2:00"}, 0, 2, {60.0f, 120.0f}, 1, ""},
    {"SecondsStartTheList", {"a.mp3", "b.mp3", "90s", "120.5s", "EOF"}, 0, 2, {90.0f, 120.5f, -1.0f}, 1, ""},
    {"SecondsMixWithOtherForms",
     {"in.mp3", "0.30", "45s", "1:00", "3600.250s", "EOF"},
     0,
     1,
     {30.0f, 45.0f, 60.0f, 3600.25f, -1.0f},
     2,
     ""},
    {"BackwardsSeconds",
     {"in.mp3", "1.00", "59.999s", "2.00"},
     112,
     0,
     {},
     0,
     "Warning: omitting '59.999s' (not enough seconds)\n"},
    {"BackwardsClockTime",
     {"in.mp3", "0.0", "1:00", "0:59.999", "2:00"},
     0,
     1,
     {0.0f, 60.0f},
     1,
     "Warning: omitting '0:59.999' (not enough seconds)\n"},
    {"BadClockTime",
     {"in.mp3", "0.0", "1:00", "1:60", "2:00"},
     0,
     1,
     {0.0f, 60.0f},
     1,
     "Warning: omitting '1:60' (bad time format)\n'1:60' is not a time: times are min.sec[.hh], mm:ss[.fff], h:mm:ss[.fff] or seconds[.fff]s\n"},
    {"NothingButTheInput", {"in.mp3"}, 111, 0, {}, 0, ""},
    // A time-looking first word is still an input name.
    {"FirstWordIsAlwaysAnInput", {"1.00", "2.00"}, 112, 0, {}, 0, ""},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lists, ReadSplitpoints, testing::ValuesIn(list_cases),
                         [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(ReadSplitpointsLimit, StopsSilentlyAtAThousand)
{
    // Filled completely before any c_str() is taken, because growth of the vector moves the
    // strings and would leave the pointers in words dangling.
    std::vector<std::string> texts;
    for (int i = 0; i < 1005; ++i)
        texts.push_back(std::to_string(i) + ".00");
    std::vector<const char*> words{"in.mp3"};
    for (const auto& t : texts)
        words.push_back(t.c_str());
    words.push_back("bad");  // never reached: the list is full before it
    auto state = std::make_unique<SplitState>();
    testing::internal::CaptureStderr();
    SplitpointList list = read_splitpoints(static_cast<int>(words.size()), words.data(), *state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A thousand splitpoints, "0.00" to "999.00", bound 999 tracks.
    EXPECT_EQ(list.track_count, 999);
    EXPECT_FLOAT_EQ(state->splitpoints[999], 999.0f * 60.0f);
    // "1000.00" would have put 60000 here, so zero shows that nothing was written past the limit.
    EXPECT_FLOAT_EQ(state->splitpoints[1000], 0.0f);
    // "1000.00" has four digits of minutes; a width of 3 shows that words past the limit do not
    // widen the labels either.
    EXPECT_EQ(list.minutes_width, 3);
}

}  // namespace
