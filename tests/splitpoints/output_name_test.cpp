#include "splitpoints/output_name.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "common/output_format.h"
#include "common/text.h"

namespace {

TEST(CleanName, RemovesCharactersFilesCannotHoldAndTrailingBlanks)
{
    const struct {
        const char* text;
        const char* cleaned;
    } cases[] = {
        {"AC/DC", "ACDC"},
        {"a\\b?c*d:e\"f>g<h|i\rj", "abcdefghij"},
        {"Title   ", "Title"},
        {"  lead  and  inner  ", "  lead  and  inner"},
        {"name /", "name"},  // the blank before the removed '/' becomes trailing
        {"///", ""},
        {"", ""},
        // Controls go: C0 and DEL in any text, the C1 code points U+0080 to U+009F (CSI is C2 9B)
        // in UTF-8 text; the bytes of a text in another encoding are its characters and stay.
        {"a\x1b[2Jb\x7f", "a[2Jb"},
        {"Red\xc2\x9b" "31m \xc2\x80\xc2\x9f\xc2\xa0" "Caf\xc3\xa9", "Red31m \xc2\xa0" "Caf\xc3\xa9"},
        {"Caf\xe9 \x9b" "31m \x80", "Caf\xe9 \x9b" "31m \x80"},
        {"broken \xc2", "broken \xc2"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_STREQ(clean_name(text.data()), c.cleaned) << c.text;
    }
}

class OutputNames : public testing::Test {
protected:
    int compile(const char* pattern, bool names_known)
    {
        std::string text = pattern;
        return compile_output_format(text.data(), format, names_known);
    }

    // Tracks 1 and 12 have titles (or all of them long_title, when it is set), track 1 a
    // performer of its own.
    std::string name(int track, int number_width, bool names_known)
    {
        const std::string title = !long_title.empty() ? long_title
                                  : track == 1        ? "Title One"
                                  : track == 12       ? "Title Twelve"
                                                      : "";
        const NameTexts texts{"Artist", "Album", track == 1 ? "Singer" : "", title, "live.2004"};
        char buffer[output_name_size];
        std::memset(buffer, 'x', sizeof buffer);
        build_output_name(format, texts, buffer, track, number_width, names_known);
        return buffer;
    }

    OutputFormat format{};
    std::string long_title;
};

TEST_F(OutputNames, ExpandsPatterns)
{
    const struct {
        const char* pattern;
        bool names_known;
        int track;
        int number_width;
        int result;
        const char* name;
    } cases[] = {
        {"@n+-+@t", true, 1, 2, 0, "01 - Title One"},
        {"@n+-+@t", true, 12, 2, 0, "12 - Title Twelve"},
        {"@a/@b", true, 1, 3, 1, "ArtistAlbum"},   // '/' never makes a directory
        {"@n+-+", true, 12, 2, 0, "12 -"},         // the trailing '+' is lost
        {"song_@n", false, 3, 1, 0, "song_3"},
        {"@t", false, 1, 3, 1, ""},                // title unknown: ambiguous and empty
        {"@t", true, 1, 3, 0, "Title One"},
        {"@p-@t", true, 1, 3, 0, "Singer-Title One"},
        {"@a_@n", false, 2, 3, 0, "002"},          // an unknown variable drops its tail too
        {"@a_@n", true, 2, 3, 0, "Artist_002"},
        {"-", false, 1, 3, 1, "-"},
        {"plain", true, 1, 3, 1, "plain"},
        {"100%n", false, 7, 1, 0, "1007"},         // a typed '%' also starts a variable
        {"@n@n@n@n@n@n@n@n@n@n@n", false, 1, 1, 0, "1111111111"},
        {"x@n@n@n@n@n@n@n@n@n@n", false, 1, 1, 0, "x111111111"},
        {"@a@a@a@a@a@a@a@a@a@a@n", false, 1, 1, 1, ""},  // the @n past ten is dropped
        {"@n@n@n@n@n@n@n@n@n@n@x", false, 1, 1, 0, "1111111111"},  // dropped, never checked
        {"@t", true, 2000, 3, 0, ""},              // a track outside the tables names nothing
        // The input's name is known in every mode, but tells no two pieces apart.
        {"@f_@n", false, 2, 3, 0, "live.2004_002"},
        {"@f_@n", true, 2, 2, 0, "live.2004_02"},
        {"@f", false, 1, 3, 1, "live.2004"},
        {"@n+@f+@t", true, 1, 1, 0, "1 live.2004 Title One"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(compile(c.pattern, c.names_known), c.result);
        EXPECT_EQ(name(c.track, c.number_width, c.names_known), c.name);
    }
}

TEST_F(OutputNames, RefusesIllegalVariables)
{
    const struct {
        const char* pattern;
        const char* message;
    } cases[] = {
        {"@x", "Error: illegal variable '@x' in output format. Allowed are: abtnpf\n"},
        {"@n_@A", "Error: illegal variable '@A' in output format. Allowed are: abtnpf\n"},
        {"name@", "Error: illegal variable '@' in output format. Allowed are: abtnpf\n"},
        {"@@n", "Error: illegal variable '@' in output format. Allowed are: abtnpf\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(compile(c.pattern, true), -1) << c.pattern;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

// @f: the name without its folder and last extension, cleaned as a title is; standard input
// has a name of its own.
TEST(InputFileTitle, DropsFolderAndLastExtension)
{
    const struct {
        const char* input;
        bool standard_input;
        const char* title;
    } cases[] = {
        {"a.b.mp3", false, "a.b"},
        {"book.mp3", false, "book"},
        {"music/2004/Live Set.MP3", false, "Live Set"},
        {"./talk", false, "talk"},
        {"dir.d/noext", false, "noext"},
        {".mp3", false, ".mp3"},        // a leading dot starts no extension
        {"..mp3", false, "."},
        {"in:te*rv?ie|w.mp3", false, "interview"},
        {"tabbed\tname .mp3", false, "tabbedname"},
        {"trail.", false, "trail"},
        {"-", true, "stdin"},
        {"", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(input_file_title(c.input, c.standard_input), c.title) << c.input;
}

TEST_F(OutputNames, CutsElementsPiecesAndTheWholeName)
{
    std::string long_literal(300, 'l');
    EXPECT_EQ(compile(long_literal.c_str(), false), 1);
    EXPECT_EQ(std::strlen(format.elements[0].data()), 254u);

    const std::string title(255, 't');
    long_title = title;
    // A full title leaves no room for the tail inside its piece.
    EXPECT_EQ(compile("@t_tail", true), 0);
    EXPECT_EQ(name(1, 3, true), title);

    EXPECT_EQ(compile("@t@t@t", true), 0);
    EXPECT_EQ(name(1, 3, true).size(), 511u);

    EXPECT_EQ(compile("@n", false), 0);
    EXPECT_EQ(name(5, 400, false).size(), 255u);
}

TEST(TimeLabels, FromTypedText)
{
    // The width pads only the minutes. Hundredths are read as a fraction, so "5" becomes 50 and
    // "05" stays 05; an empty last field is dropped, and "EOF" passes through unpadded.
    const struct {
        const char* text;
        int width;
        const char* label;
    } cases[] = {
        {"1.30", 2, "01.30"},
        {"12.5.5", 2, "12.05.50"},
        {"0.0", 1, "0.00"},
        {"1.30.05", 1, "1.30.05"},
        {"1.30.", 3, "001.30"},
        {"120.00.99", 1, "120.00.99"},
        {"EOF", 3, "EOF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_label_from_text(c.text, c.width), c.label) << c.text;
}

TEST(TimeLabels, FromSeconds)
{
    // Minutes take three digits and hundredths appear only when not zero: 3725.25 s is 62 minutes,
    // 5 seconds and 25 hundredths. Negative times count as zero, and huge ones stop at the largest
    // 32-bit int instead of overflowing.
    const struct {
        float seconds;
        const char* label;
    } cases[] = {
        {90.5f, "001.30.50"}, {600.0f, "010.00"}, {0.0f, "000.00"},   {59.99f, "000.59.99"},
        {3725.25f, "062.05.25"}, {-1.0f, "000.00"}, {1e30f, "2147483647.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_label_from_seconds(c.seconds), c.label) << c.seconds;
}

TEST(DefaultNames, StemAndLabels)
{
    // "Album.mp3.bak" loses its last four characters, yet "SONG.MP3" keeps its ending. Where the
    // stem still contains the extension, as in both of these, add_output_extension finds it there
    // and appends nothing after the labels.
    const struct {
        const char* input;
        bool standard_input;
        bool ogg;
        const char* name;
    } cases[] = {
        {"Album.mp3.bak", false, false, "Album.mp3_0.00_1.30"},
        {"SONG.MP3", false, false, "SONG.MP3_0.00_1.30"},
        {"music/album.mp3", false, false, "album_0.00_1.30.mp3"},
        {"dir/x.mp3", false, false, "x_0.00_1.30.mp3"},
        {"dir/.mp3", false, false, ".mp3_0.00_1.30"},  // not longer than four: kept whole
        {"noext", false, false, "noext_0.00_1.30.mp3"},
        {"live.ogg", false, true, "live_0.00_1.30.ogg"},
        {"-", true, false, "0.00_1.30.mp3"},
    };
    for (const auto& c : cases) {
        char buffer[output_name_size];
        build_default_name(buffer, c.input, "0.00", "1.30", c.standard_input, c.ogg);
        add_output_extension(buffer, c.ogg);
        EXPECT_STREQ(buffer, c.name) << c.input;
    }
}

TEST(DefaultNames, LongStemStaysInsideTheBuffer)
{
    std::string input(700, 's');
    char buffer[output_name_size];
    build_default_name(buffer, input.c_str(), "0.00", "1.30", false, false);
    // Only the length is checked: the stem alone is longer than the buffer.
    EXPECT_EQ(std::strlen(buffer), 511u);
}

TEST(OutputExtension, AddedOnlyWhereMissing)
{
    // Only all-lower and all-upper spellings count as present, so "piece.Mp3" gets a second
    // extension. "-" stays as it is.
    const struct {
        const char* name;
        bool ogg;
        const char* result;
    } cases[] = {
        {"piece", false, "piece.mp3"},
        {"piece.mp3", false, "piece.mp3"},
        {"piece.MP3", false, "piece.MP3"},
        {"a.mp3.b", false, "a.mp3.b"},     // found anywhere, not only at the end
        {"piece.Mp3", false, "piece.Mp3.mp3"},
        {"piece.ogg", false, "piece.ogg.mp3"},
        {"piece", true, "piece.ogg"},
        {"piece.OGG", true, "piece.OGG"},
        {"-", false, "-"},
        {"-", true, "-"},
    };
    for (const auto& c : cases) {
        char buffer[output_name_size];
        copy_text(buffer, sizeof buffer, c.name);
        EXPECT_STREQ(add_output_extension(buffer, c.ogg), c.result) << c.name;
    }
    // A full buffer is one part longer than a directory entry holds: it is fitted, extension kept.
    char full[output_name_size];
    std::memset(full, 'n', sizeof full);
    full[sizeof full - 1] = '\0';
    add_output_extension(full, false);
    EXPECT_EQ(std::strlen(full), name_component_limit);
    // Points at the last four characters of the fitted name.
    EXPECT_STREQ(full + name_component_limit - 4, ".mp3");
}

}  // namespace

namespace {

// A name is never cut: one that would pass 511 characters is refused whole, so that two pieces
// whose names differ only past the limit cannot be given the same name.
TEST(OutputPath, JoinedWholeOrNotAtAll)
{
    // The slash counts too: 501 + 1 + 9 characters make 511 and fit, while 502 + 1 + 9 make 512
    // and do not.
    const struct {
        const char* what;
        std::string directory;
        bool has_directory;
        std::string name;
        bool fits;
    } cases[] = {
        {"no directory", "", false, "piece.mp3", true},
        {"directory", "out", true, "piece.mp3", true},
        {"exactly 511 characters", std::string(501, 'd'), true, "piece.mp3", true},
        {"512 characters", std::string(502, 'd'), true, "piece.mp3", false},
        {"a name of 512 characters alone", "", false, std::string(512, 'n'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<char, output_name_size> path{};
        // Known contents show that a refused join leaves the caller's buffer as it was.
        copy_text(path, "untouched");
        const bool fits = join_output_path(path, c.has_directory ? c.directory.c_str() : nullptr, c.name);
        EXPECT_EQ(fits, c.fits);
        const std::string expected = c.fits ? (c.has_directory ? c.directory + "/" : "") + c.name : "untouched";
        EXPECT_EQ(std::string(path.data()), expected);
    }
}

TEST(OutputPath, DefaultNameAndExtensionAreBuiltUncut)
{
    std::string name = default_output_name(std::string(700, 's') + ".mp3", "0.00", "1.30", false, false);
    EXPECT_EQ(name, std::string(700, 's') + "_0.00_1.30");
    // The extension step then fits the part to a directory entry, labels and extension kept.
    add_output_extension(name, false);
    EXPECT_EQ(name.size(), name_component_limit);
    // The two labels take five characters each and the extension four, which makes 14.
    EXPECT_EQ(name.substr(name.size() - 14), "_0.00_1.30.mp3");
}

}  // namespace
