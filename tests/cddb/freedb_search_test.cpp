// The search listing read from chunks of the web search page, the search word check and the
// category genres. The chunks come as the server sends them, hostile ones included: every read
// must stay inside the chunk.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cddb/freedb_search.h"
#include "cddb/query_samples.h"
#include "support/files.h"

namespace {

// What one call gave: its return value and what it printed. The entries it found are in the
// SearchResultList the caller passed in.
struct Listing {
    int result;
    std::string out;
};

// Runs the listing over a copy of the chunk held in a buffer of exactly its size plus the zero
// byte, so that the sanitizer build sees any read beyond it; page prompts read the answers.
Listing list(const std::string& chunk, SearchResultList& results, const std::string& answers = "")
{
    std::unique_ptr<char[]> exact(new char[chunk.size() + 1]);
    // Copied by size and not as a C string, since a chunk may hold zero bytes in front of its
    // entries.
    std::copy(chunk.begin(), chunk.end(), exact.get());
    exact[chunk.size()] = '\0';
    // No answers means a null file, which the tests use for input that has ended. The stream is
    // opened for reading only, so the const_cast lets nothing write to the answers.
    FileOwner file(answers.empty() ? nullptr : fmemopen(const_cast<char*>(answers.data()), answers.size(), "r"));
    DialogueInput input = dialogue_from(file.get());
    testing::internal::CaptureStdout();
    int result = list_search_results(exact.get(), static_cast<int>(chunk.size()), results, input);
    return {result, testing::internal::GetCapturedStdout()};
}

std::string link(const std::string& category, const std::string& id, const std::string& text)
{
    return "<a href=\"http://www.example.org/freedb_search_fmt.php?cat=" + category + "&id=" + id + "\">" + text +
           "</a><br>\n";
}

// An entry that begins within the last 30 bytes of a chunk is not listed. A short one such as
// cat=jazz&id=11111111">two< has 26 bytes, so rows that want their last entry listed put these 40
// blanks behind it.
const std::string padding(40, ' ');

TEST(ListSearchResultsTest, ListsEntriesOfAChunk)
{
    // result is the number of entries in the list or a listing_ code, so listed checks the stored
    // count separately. A malformed entry still leaves the heading printed, and a skipped one uses
    // up no number: the entry kept after it is shown as 0.
    struct Case {
        const char* name;
        std::string chunk;
        int result;
        const char* out;
        int listed;
    } cases[] = {
        {"29 bytes", std::string("cat=rock&id=01234567\">x</a>xx").substr(0, 29), 0, "", 0},
        {"no cat=", "<html>" + std::string(100, 'x') + "</html>", 0, "", 0},
        {"two entries", link("rock", "0123abcd", "Pink Floyd / The Wall") + link("jazz", "89abcdef", "Miles") + padding,
         2, "List of found cd:\n  0) Pink Floyd / The Wall\n  1) Miles\n", 2},
        {"revision", "cat=misc&id=0123abcd\"><font size=-1>Old / Take</font>" + padding, 1,
         "List of found cd:\n  |\\=>  0) Revision: Old / Take\n", 1},
        {"no & after cat=", "cat=rock" + padding, listing_malformed, "List of found cd:\n", 0},
        {"no < after the text", "cat=rock&id=0123abcd\">" + padding, listing_malformed, "List of found cd:\n", 0},
        {"revision without >", "cat=rock&id=0123abcd\"><font" + padding, listing_malformed, "List of found cd:\n", 0},
        {"revision without closing <", "cat=rock&id=0123abcd\"><b>text" + padding, listing_malformed,
         "List of found cd:\n", 0},
        {"empty category skipped", "cat=&id=0123abcd\">x</a>" + link("rock", "0123abcd", "kept") + padding, 1,
         "List of found cd:\n  0) kept\n", 1},
        {"200-byte category skipped", link(std::string(200, 'c'), "0123abcd", "long") + link("rock", "0123abcd", "kept") + padding, 1,
         "List of found cd:\n  0) kept\n", 1},
        {"category of 19 kept", link(std::string(19, 'c'), "0123abcd", "kept") + padding, 1,
         "List of found cd:\n  0) kept\n", 1},
        {"category with a blank skipped", link("ro ck", "0123abcd", "x") + link("rock", "0123abcd", "kept") + padding, 1,
         "List of found cd:\n  0) kept\n", 1},
        {"short disc id skipped", link("rock", "0123", "x") + link("rock", "0123abcd", "kept") + padding, 1,
         "List of found cd:\n  0) kept\n", 1},
        {"zero bytes before the entries", std::string(50, '\0') + link("rock", "0123abcd", "kept") + padding, 1,
         "List of found cd:\n  0) kept\n", 1},
        {"control bytes shown as ?", link("rock", "0123abcd", "a\x1b[31mb\rc") + padding, 1,
         "List of found cd:\n  0) a?[31mb?c\n", 1},
        {"entry in the last 30 bytes ends the chunk", padding + "cat=rock&id=0123abcd\">one<cat=jazz&id=11111111\">two<", 1,
         "List of found cd:\n  0) one\n", 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SearchResultList results;
        Listing listing = list(test.chunk, results);
        EXPECT_EQ(listing.result, test.result);
        EXPECT_EQ(listing.out, test.out);
        EXPECT_EQ(results.count, test.listed);
    }
}

// The id and the link text begin at fixed distances behind the '&': a chunk that ends first must
// not be read beyond, at every place it could end.
TEST(ListSearchResultsTest, ChunkCutAnywhereInAnEntry)
{
    // The 30 blanks make even the shortest cut 30 bytes long, as a 29-byte chunk already yields
    // nothing. The first round holds no byte of the link, the last one the whole of it.
    const std::string entry = std::string(30, ' ') + link("rock", "0123abcd", "Pink Floyd / The Wall");
    for (std::size_t end = 30; end <= entry.size(); ++end) {
        SearchResultList results;
        Listing listing = list(entry.substr(0, end), results);
        // Depending on the cut, the entry may be absent, malformed or listed. The bounds allow
        // each of these but not a second entry.
        EXPECT_LE(listing.result, 1) << end;
        EXPECT_GE(listing.result, listing_malformed) << end;
    }
    SearchResultList results;
    EXPECT_EQ(list(std::string(8191, 'x'), results).result, 0);
}

TEST(ListSearchResultsTest, StoresCategoryAndDiscId)
{
    SearchResultList results;
    // A list that already holds entries is continued: the new one is numbered 5 and stored at
    // index 5, the heading is not printed again, and the result is the new total of 6, not the one
    // entry added.
    results.count = 5;
    Listing listing = list(link("classical", "fedc0123", "Bach") + padding, results);
    EXPECT_EQ(listing.result, 6);
    EXPECT_EQ(listing.out, "  5) Bach\n");
    EXPECT_STREQ(results.entries[5].category.data(), "classical");
    EXPECT_STREQ(results.entries[5].disc_id.data(), "fedc0123");
}

// Entry n has the text "Artist n / Album n", so in a list that starts empty the printed number and
// the text must agree.
std::string many_links(int count)
{
    std::string chunk;
    for (const SampleCd& cd : numbered_cds(count))
        chunk += link(cd.category, cd.disc_id, cd.text);
    return chunk + padding;
}

TEST(ListSearchResultsTest, PagePromptEveryTwentyTwoEntries)
{
    // Entries 0 to 21 fill the first page and 22 to 43 the second, so 50 entries ask twice and the
    // two newlines answer both. The last six bring no further prompt.
    const std::string prompt = "\n-- 'q' to select cd, Enter for more: ";
    SearchResultList all;
    Listing listing = list(many_links(50), all, "\n\n");
    EXPECT_EQ(listing.result, 50);
    EXPECT_NE(listing.out.find(" 21) Artist 21 / Album 21" + prompt + " 22) "), std::string::npos);
    EXPECT_NE(listing.out.find(" 43) Artist 43 / Album 43" + prompt + " 44) "), std::string::npos);

    // An answer beginning with 'q' ends the listing but keeps the 22 entries already shown, so
    // that one of them can be selected.
    SearchResultList stopped;
    listing = list(many_links(50), stopped, "quit\n");
    EXPECT_EQ(listing.result, listing_stopped);
    EXPECT_EQ(stopped.count, 22);

    // Input that ends at the prompt has a result of its own, apart from a typed 'q', and keeps the
    // same 22 entries.
    SearchResultList ended;
    listing = list(many_links(50), ended, "");
    EXPECT_EQ(listing.result, listing_input_ended);
    EXPECT_EQ(ended.count, 22);
}

TEST(ListSearchResultsTest, StopsAtTheListSize)
{
    SearchResultList results;
    // Two places are left for five links, so the last three must be dropped. The answers are there
    // for page prompts that may fall in between.
    results.count = max_search_results - 2;
    Listing listing = list(many_links(5), results, "\n\n\n");
    EXPECT_EQ(listing.result, max_search_results);
    // A list that is already full takes nothing more and gives the same total again.
    EXPECT_EQ(list(many_links(5), results, "\n").result, max_search_results);
}

TEST(CheckSearchWordsTest, LettersDigitsAndBlanksOnly)
{
    // err is all of stderr, so only the first refused byte may be named: after the ESC in
    // "a\x1b[2Jb" the '[' is not reported. The check goes byte by byte, hence '\xc3' alone for a
    // two-byte letter. The literals with \x9b are split because a hex escape would otherwise take
    // in the '2' behind it.
    struct Case {
        const char* words;
        int result;
        const char* err;
    } cases[] = {
        {"Pink Floyd", 0, ""},   {"", 0, ""}, {"ABBA 1979", 0, ""},
        {"AC/DC", -1, " Error: '/' is not allowed!\n"}, {"a&b", -1, " Error: '&' is not allowed!\n"},
        {"tab\there", -1, " Error: '?' is not allowed!\n"}, {"Bj\xc3\xb6rk", -1, " Error: '\xc3' is not allowed!\n"},
        // A typed escape sequence, an 8-bit CSI and a UTF-8 one: none reaches the terminal.
        {"a\x1b[2Jb", -1, " Error: '?' is not allowed!\n"}, {"a\x9b" "2Jb", -1, " Error: '?' is not allowed!\n"},
        {"a\xc2\x9b" "2Jb", -1, " Error: '\xc2' is not allowed!\n"},
    };
    for (const Case& test : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_search_words(test.words), test.result) << test.words;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), test.err);
    }
}

TEST(CategoryToGenreTest, TableAndPrefixes)
{
    // A category matches a name that begins with it, and the first match counts: "c" fits
    // classical and country and gives 32, and the empty string gives 0 as blues does. A longer
    // word such as "rocks" or another case such as "Rock" matches nothing and gives 255.
    struct Case {
        const char* category;
        int genre;
    } cases[] = {
        {"blues", 0},   {"classical", 32}, {"country", 2}, {"data", 255}, {"folk", 80},        {"jazz", 8},
        {"newage", 10}, {"reggae", 16},    {"rock", 17},   {"soundtrack", 24}, {"misc", 255}, {"roc", 17},
        {"c", 32},      {"rocks", 255},    {"Rock", 255},  {"", 0},           {"metal", 255},
    };
    for (const Case& test : cases)
        EXPECT_EQ(category_to_genre(test.category), test.genre) << test.category;
}

}  // namespace
