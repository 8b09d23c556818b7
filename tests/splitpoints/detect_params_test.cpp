/*
 * Feeds option text to the parser and hand-set values to the range check, and compares fields,
 * return values and exact stderr text. The two stages are tested apart: parsing fills a
 * DetectParams and warns about values it can't use, while the range check throws an ExitRequest
 * whose status names the failed rule. A rejected value leaves its field as it was, so the defaults
 * tested first are also the expected values in the parsing tables.
 */
#include "splitpoints/detect_params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/exit.h"

namespace {

TEST(DetectParams, DefaultsBeforeAnyOption)
{
    DetectParams params;
    EXPECT_FLOAT_EQ(params.th, -48.0f);
    EXPECT_EQ(params.gap, 30);
    EXPECT_EQ(params.nt, 0);
    EXPECT_FLOAT_EQ(params.off, 0.8f);
    EXPECT_FALSE(params.rm);
    EXPECT_FLOAT_EQ(params.min, 0.0f);
}

// Each row gives the full expected state, not only the keys in the text, so a key that disturbs
// another field fails too. A changed default has to be changed in these rows as well.
struct ParseCase {
    const char* text;
    // Counts keys whose value was accepted. A key with no value after it and a key with a bad
    // value both add nothing, but only the bad value warns.
    int recognised;
    float th;
    int gap;
    int nt;
    float off;
    bool rm;
    float min;
    const char* warnings;
};

TEST(DetectParams, ParsesKeysAsSubstrings)
{
    // A key matches inside a longer word, so "threshold=-20" sets th. Its value follows the next
    // equals sign, even past another key: "th,off=0.5" gives 0.5 to both and counts 2. An int key
    // stops at the point, so "gap=2.5" gives 2, while 99999999999 doesn't fit an int and leaves
    // gap at 30.
    const ParseCase cases[] = {
        {"th=-30", 1, -30.0f, 30, 0, 0.8f, false, 0.0f, ""},
        {"rm", 1, -48.0f, 30, 0, 0.8f, true, 0.0f, ""},
        {"th=-30,nt=10,off=0.5,min=1.5,rm,gap=20", 6, -30.0f, 20, 10, 0.5f, true, 1.5f, ""},
        {"gap=2.5", 1, -48.0f, 2, 0, 0.8f, false, 0.0f, ""},
        {"threshold=-20", 1, -20.0f, 30, 0, 0.8f, false, 0.0f, ""},
        {"th,off=0.5", 2, 0.5f, 30, 0, 0.5f, false, 0.0f, ""},
        {"offset=-0.25", 1, -48.0f, 30, 0, -0.25f, false, 0.0f, ""},
        {"th=-3e1 min=+2", 2, -30.0f, 30, 0, 0.8f, false, 2.0f, ""},
        {"gap", 0, -48.0f, 30, 0, 0.8f, false, 0.0f, ""},
        {"", 0, -48.0f, 30, 0, 0.8f, false, 0.0f, ""},
        {"th=abc", 0, -48.0f, 30, 0, 0.8f, false, 0.0f, "Warning: bad threshold argument. It will be ignored!\n"},
        {"gap=x,nt=y,off=z,min=w", 0, -48.0f, 30, 0, 0.8f, false, 0.0f,
         "Warning: bad gap argument. It will be ignored!\n"
         "Warning: bad tracknumber argument. It will be ignored!\n"
         "Warning: bad offset argument. It will be ignored!\n"
         "Warning: bad minimum silence length argument. It will be ignored!\n"},
        {"gap=99999999999", 0, -48.0f, 30, 0, 0.8f, false, 0.0f, "Warning: bad gap argument. It will be ignored!\n"},
        {"th=inf,min=nan", 0, -48.0f, 30, 0, 0.8f, false, 0.0f,
         "Warning: bad threshold argument. It will be ignored!\n"
         "Warning: bad minimum silence length argument. It will be ignored!\n"},
        {"th=1e99", 0, -48.0f, 30, 0, 0.8f, false, 0.0f, "Warning: bad threshold argument. It will be ignored!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh for each row, since parsing leaves unnamed fields alone and values from the row
        // before would show through.
        DetectParams params;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_detect_params(c.text, params), c.recognised);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
        EXPECT_FLOAT_EQ(params.th, c.th);
        EXPECT_EQ(params.gap, c.gap);
        EXPECT_EQ(params.nt, c.nt);
        EXPECT_FLOAT_EQ(params.off, c.off);
        EXPECT_EQ(params.rm, c.rm);
        EXPECT_FLOAT_EQ(params.min, c.min);
    }
}

// shortest takes a time of any form; the word ends where a time's characters do.
TEST(DetectParams, ShortestPieceIsATime)
{
    const struct {
        const char* text;
        int recognised;
        // In milliseconds: 1:02:03.5 is 3600000 + 120000 + 3500 = 3723500. A point between two
        // plain numbers parts minutes from seconds, so 0.30 is 30000; with an s the number is
        // seconds, so 90.250s is 90250. A bare 300 is refused.
        std::int64_t shortest;
        const char* warnings;
    } cases[] = {
        {"shortest=5:00", 1, 300000, ""},
        {"shortest=5.00", 1, 300000, ""},
        {"shortest=300s,th=-40", 2, 300000, ""},
        {"shortest=1:02:03.5", 1, 3723500, ""},
        {"nt=5,shortest=90.250s", 2, 90250, ""},
        {"shortest=0.30,rm", 2, 30000, ""},
        {"shortest=0s", 1, 0, ""},
        {"shortest", 0, 0, ""},
        {"shortest=300", 0, 0, "Warning: bad shortest piece argument. It will be ignored!\n"},
        {"shortest=abc", 0, 0, "Warning: bad shortest piece argument. It will be ignored!\n"},
        {"shortest=1.5s..", 0, 0, "Warning: bad shortest piece argument. It will be ignored!\n"},
        {"shortest=-5:00", 0, 0, "Warning: bad shortest piece argument. It will be ignored!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DetectParams params;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_detect_params(c.text, params), c.recognised);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
        EXPECT_EQ(params.shortest, c.shortest);
    }
    // Shows that the 0 in the refused rows is the untouched default. For "shortest=0s" only the
    // count of 1 tells an accepted zero from it.
    DetectParams params;
    EXPECT_EQ(params.shortest, 0);
}

TEST(DetectParams, RangeChecks)
{
    // The limits themselves pass: -96 and 0 for th, 0 for gap, -1 and 1 for off, 0 for min. The
    // NaN row matters because NaN compares false with everything, so a plain "less than zero" test
    // would let it through.
    const struct {
        float th;
        int gap;
        float off;
        float min;
        int status;  // 0 = passes
    } cases[] = {
        {-96.0f, 0, -1.0f, 0.0f, 0},
        {0.0f, 30, 1.0f, 0.0f, 0},
        {-96.5f, 30, 0.8f, 0.0f, 116},
        {0.5f, 30, 0.8f, 0.0f, 116},
        {-48.0f, -1, 0.8f, 0.0f, 116},
        {-48.0f, 30, 1.5f, 0.0f, 117},
        {-48.0f, 30, -1.01f, 0.0f, 117},
        {-48.0f, 30, 0.8f, -0.1f, 118},
        {0.5f, 30, 1.5f, -1.0f, 116},  // the first failing check decides
        {-48.0f, 30, 0.8f, __builtin_nanf(""), 118},
    };
    // Indexed by status - 116, so the order must follow the status numbers; threshold and gap
    // share the first.
    const char* messages[] = {"bad threshold (float between -96 and 0 dB) or gap (positive int)",
                              "bad offset value (float between -1 and 1)",
                              "bad minimum silence value (positive float)"};
    for (const auto& c : cases) {
        DetectParams params;
        params.th = c.th;
        params.gap = c.gap;
        params.off = c.off;
        params.min = c.min;
        // Stays 0 when nothing is thrown, which is how a passing row is recognised.
        int status = 0;
        testing::internal::CaptureStderr();
        try {
            check_detect_params(params, nullptr);
        } catch (const ExitRequest& exit) {
            status = exit.status;
        }
        // Fetched after the catch so that the capture ends on both paths; googletest allows only
        // one stderr capture at a time.
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.th << " " << c.gap << " " << c.off << " " << c.min;
        if (c.status == 0)
            EXPECT_EQ(err, "");
        else
            EXPECT_EQ(err, std::string("Error: ") + messages[c.status - 116] + "\n");
    }
}

}  // namespace
