// Text into fixed-size fields: cut at the size, but never inside a UTF-8 character; bytes of
// another encoding are cut where the size falls.
#include "common/text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// A field of size n keeps at most n - 1 bytes, since the terminator takes one. Where that limit
// falls inside a character of valid UTF-8, the whole character is dropped: ten 3-byte characters
// in a field of 30 have 29 bytes of room, and nine of them, 27 bytes, are kept. A text that is not
// UTF-8 as a whole is cut at n - 1 bytes exactly, even behind a lead byte.
TEST(CopyText, CutsNeverSplitAUtf8Character)
{
    const std::string e_acute = "\xc3\xa9";            // 2 bytes
    const std::string sun = "\xe6\x97\xa5";            // 3 bytes
    const std::string clef = "\xf0\x9d\x84\x9e";       // 4 bytes
    const struct {
        const char* name;
        std::string text;
        std::size_t size;  // of the field, terminator included
        std::string kept;
    } cases[] = {
        {"ASCII", "abcdef", 4, "abc"},
        {"fits", "ab" + e_acute, 5, "ab" + e_acute},
        {"field of one byte", "abc", 1, ""},
        {"2-byte character at the cut", "ab" + e_acute, 4, "ab"},
        {"2-byte character ends at the cut", "a" + e_acute + "b", 4, "a" + e_acute},
        {"3-byte character, cut after its first byte", "ab" + sun, 4, "ab"},
        {"3-byte character, cut after its second byte", "ab" + sun, 5, "ab"},
        {"3-byte character whole", "ab" + sun + "c", 6, "ab" + sun},
        {"4-byte character, cut after its first byte", "a" + clef, 3, "a"},
        {"4-byte character, cut after 2 bytes", "a" + clef, 4, "a"},
        {"4-byte character, cut after 3 bytes", "a" + clef, 5, "a"},
        {"4-byte character whole", "a" + clef + "b", 6, "a" + clef},
        {"only a character that does not fit", sun, 3, ""},
        {"Japanese performer cut at 29", std::string(sun) + sun + sun + sun + sun + sun + sun + sun + sun + sun, 30,
         std::string(sun) + sun + sun + sun + sun + sun + sun + sun + sun},
        // Not UTF-8: cut by bytes.
        {"ISO-8859-1", "Fin\xe9 caf\xe9", 5, "Fin\xe9"},
        {"ISO-8859-1 pair that is no character", "ab\xe9\xe9", 4, "ab\xe9"},
        {"lone continuation bytes", "ab\x80\x80\x80\x80", 5, "ab\x80\x80"},
        {"overlong form", "ab\xc0\x80", 4, "ab\xc0"},
        {"surrogate", "ab\xed\xa0\x80", 4, "ab\xed"},
        {"beyond U+10FFFF", "ab\xf4\x90\x80\x80", 4, "ab\xf4"},
        {"lead without its last byte in the text", "ab\xe6\x97", 4, "ab\xe6"},
    };
    for (const auto& c : cases) {
        std::array<char, 64> field{};
        // Filling over the zeros leaves the terminator to copy_text: without one, the x bytes
        // behind the text would show up in the comparison.
        field.fill('x');
        copy_text(field.data(), c.size, c.text);
        EXPECT_EQ(std::string(field.data()), c.kept) << c.name;
    }
}

TEST(AppendText, CutsNeverSplitAUtf8Character)
{
    // Seven bytes of text fit beside the terminator. The room for an append is what the text
    // already there leaves: 7 - 4 = 3 after the copy, then 1 after the 2-byte character.
    std::array<char, 8> field{};
    copy_text(field, "abcd");
    append_text(field, "\xc3\xa9\xe6\x97\xa5");  // room for 3 more bytes: the 2-byte character only
    EXPECT_EQ(std::string(field.data()), "abcd\xc3\xa9");
    append_text(field, "\xc3\xa9");  // room for 1 byte: nothing
    EXPECT_EQ(std::string(field.data()), "abcd\xc3\xa9");
    // A refused character does not close the field: the byte it could not use still takes a
    // one-byte character.
    append_text(field, "z");
    EXPECT_EQ(std::string(field.data()), "abcd\xc3\xa9z");
    append_text(field, "y");  // full
    EXPECT_EQ(std::string(field.data()), "abcd\xc3\xa9z");
}

}  // namespace
