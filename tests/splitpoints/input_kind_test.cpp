/*
 * Checks how an input name alone decides between standard input, Ogg and wrapped mp3, and the
 * warnings that go with it. classify_input must stay silent in the table's cases; the warnings
 * come from separate functions, which the second test calls directly.
 */
#include "splitpoints/input_kind.h"

#include <gtest/gtest.h>

namespace {

TEST(ClassifyInput, TellsKindsByName)
{
    // ".ogg" counts anywhere in the name and in mixed case, so "x.Ogg.mp3" is Ogg. The quiet flag
    // turns off only the wrapped result: "best_albw.ogg" is still Ogg. Wrap mode skips the name
    // checks, yet "o-" keeps both its standard input and its Ogg result.
    const struct {
        const char* name;
        bool wrap_mode;
        bool quiet;
        bool standard_input;
        bool ogg;
        bool wrapped;
    } cases[] = {
        {"-", false, false, true, false, false},
        {"o-", false, false, true, true, false},
        {"song.mp3", false, false, false, false, false},
        {"song.OGG", false, false, false, true, false},
        {"Song.ogg", false, false, false, true, false},
        {"x.Ogg.mp3", false, false, false, true, false},
        {"MyCatenixAlbum.mp3", false, false, false, false, true},
        {"MyCatenixAlbum.mp3", false, true, false, false, false},
        {"best_albw.mp3", false, false, false, false, true},
        {"best_albw.ogg", false, true, false, true, false},
        {"song.ogg", true, false, false, false, false},  // wrap mode looks at no name
        {"MyCatenixAlbum.mp3", true, false, false, false, false},
        {"o-", true, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        InputKind kind = classify_input(c.name, c.wrap_mode, c.quiet);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(kind.standard_input, c.standard_input);
        EXPECT_EQ(kind.ogg, c.ogg);
        EXPECT_EQ(kind.wrapped, c.wrapped);
    }
}

TEST(ClassifyInput, Warnings)
{
    // One capture spans the three calls, so the expected text depends on their order: false gives
    // the mp3 warning, true the Ogg one.
    testing::internal::CaptureStderr();
    print_standard_input_warning(false);
    print_standard_input_warning(true);
    print_wrapped_name_warning();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: stdin \"-\" is supposed to be mp3 stream. Use \"o-\" for ogg.\n"
              "Warning: stdin \"o-\" is supposed to be ogg stream. Use \"-\" for mp3.\n"
              "\nWARNING: CATENIX or ALBW string found in filename. Switching to wrap mode...\n"
              "\t Remove string if program gives errors or if you want standard mode.\n\n");
}

}  // namespace
