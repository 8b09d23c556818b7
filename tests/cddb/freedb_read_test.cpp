// What the client takes from the answer to its read: the entry from its first '#' to the line
// that begins with '.', or the reason there is none.
#include <gtest/gtest.h>

#include <string>

#include "cddb/freedb_read.h"

namespace {

// Rows run from the plain protocol answer to ones with an HTTP head in front, no end line or no
// entry at all. The row with a zero byte gives its length by hand: 27 bytes of status line, 5 of
// entry and the '.' make 33, so its end line has no newline after it.
TEST(ParseReadAnswerTest, EntryOrReason)
{
    // When invalid is set, invalid_line is the answer's first line without its '\n' but with its
    // '\r'. Other rows still need invalid_line empty, because the loop compares it for each row.
    struct Case {
        const char* name;
        std::string answer;
        int result;
        std::string entry;
        bool invalid;
        std::string invalid_line;
    } cases[] = {
        {"nothing received", "", read_refused, "", false, ""},
        {"CDDB entry", "210 rock 0123abcd CD database entry follows\r\n# xmcd\r\nDTITLE=A / B\r\n.\r\n", read_written,
         "# xmcd\r\nDTITLE=A / B\r\n", false, ""},
        {"text after the end line", "210 database entry follows\n# a\n.\nquit\n#more\n", read_written, "# a\n", false,
         ""},
        {"through a proxy", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n210 misc 1 database entry follows\r\n#x\r\n.\r\n",
         read_written, "#x\r\n", false, ""},
        {"percent kept", "210 database entry follows\n# 100% %s %n\n.\n", read_written, "# 100% %s %n\n", false, ""},
        {"no end line", "210 database entry follows\n# cut", read_written, "# cut", false, ""},
        {"error line", "401 rock 0123abcd No such CD entry in database.\r\n", read_no_entry, "", true,
         "401 rock 0123abcd No such CD entry in database.\r"},
        {"one line without newline", "garbage", read_no_entry, "", true, "garbage"},
        {"empty first line", "\nsomething", read_no_entry, "", true, ""},
        {"no #", "210 rock 0123abcd CD database entry follows\r\nDTITLE=x\r\n.\r\n", read_no_entry, "", false, ""},
        {"# only after the end line", "210 database entry follows\nDTITLE=x\n.\n# late\n", read_no_entry, "", false, ""},
        {"text only after the end line", "401 error\n.\ndatabase entry follows\n#\n", read_no_entry, "", true,
         "401 error"},
        {"zero bytes kept", std::string("210 database entry follows\n#a\0b\n.\n", 33), read_written,
         std::string("#a\0b\n", 5), false, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ReadAnswer answer = parse_read_answer(test.answer);
        EXPECT_EQ(answer.result, test.result);
        EXPECT_EQ(answer.invalid, test.invalid);
        EXPECT_EQ(answer.invalid_line, test.invalid_line);
        // entry_begin and entry_length are offsets into the answer passed in, so the entry is cut
        // from test.answer. Without an entry their values are left unchecked.
        if (test.result == read_written) {
            EXPECT_EQ(test.answer.substr(answer.entry_begin, answer.entry_length), test.entry);
        }
    }
    // Whether the line that ends an entry came: without it the server may have stopped half-way.
    EXPECT_TRUE(parse_read_answer("210 database entry follows\n# a\n.\n").ended);
    // A cut entry still counts as read_written, as the row without an end line shows; only ended
    // tells it from a whole one.
    EXPECT_FALSE(parse_read_answer("210 database entry follows\n# cut").ended);
}

}  // namespace
