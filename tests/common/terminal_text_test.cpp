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
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_text(c.text), c.shown) << c.name;
}

}  // namespace
