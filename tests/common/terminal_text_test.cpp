#include "common/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TerminalText, ControlBytesShowAsQuestionMarksAndTheRestPasses)
{
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "Artist - Title", "Artist - Title"},
        {"escape sequence", "\x1b[2J\x1b]0;owned\x07", "?[2J?]0;owned?"},
        {"carriage return and newline", "a\rb\nc\t", "a?b?c?"},
        {"delete", "x\x7fy", "x?y"},
        {"UTF-8 passes", "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac", "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac"},
        {"nul inside", std::string("a\0b", 3), "a?b"},
        {"empty", "", ""},
        // C1 controls: as code points in UTF-8 text, one '?' each; as raw bytes in text that is
        // not UTF-8, which an 8-bit terminal reads as C1. The other characters pass.
        {"UTF-8 CSI", "a\xc2\x9b" "2Jb", "a?2Jb"},
        {"UTF-8 C1 edges", "\xc2\x80\xc2\x9f\xc2\xa0\xc2\xbf", "??\xc2\xa0\xc2\xbf"},
        {"raw CSI in Windows-1252", "Caf\xe9 \x9b" "2J \x80\x9f\xa0\xff", "Caf\xe9 ?2J ??\xa0\xff"},
        {"broken UTF-8 is no UTF-8", "\xc3\xa9\x9b\xc3", "\xc3\xa9?\xc3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_text(c.text), c.shown) << c.name;
}

}  // namespace
