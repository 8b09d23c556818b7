// End-to-end runs of -c query against a stand-in freedb server on loopback (and a real tinyproxy
// in front of it), with the user's answers on standard input. The program runs without a
// controlling terminal, so its password question reads standard input too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cddb/query_samples.h"
#include "cddb/stand_in_server.h"
#include "cli/query_runs.h"

namespace {

namespace fs = std::filesystem;

constexpr char search_request_tail[] = "&allfields=NO&fields=artist&fields=title&allcats=YES&grouping=none";

std::string direct_search_request(const std::string& words)
{
    return "GET /freedb_search.php?words=" + words + search_request_tail + "\n";
}

std::string cddb_conversation(const std::string& category, const std::string& disc_id)
{
    return "CDDB HELLO nouser tester.example Segmora " SEGMORA_VERSION "\nCDDB READ " + category + " " + disc_id + "\nquit\n";
}

const std::string greeting = "201 stand-in CDDBP server v1.5PL3 ready at Wed Dec 23 19:00:00 2026\r\n";
const std::string welcome = "200 Hello and welcome nouser@tester.example running Segmora 2.1.\r\n";

// The environment that points the client at the stand-in server: search and CDDB protocol on
// the same port, one connection after the other.
RunSetup setup_for(int port, const std::string& config = "")
{
    RunSetup setup;
    setup.environment = {"SEGMORA_DATABASE_HOST=127.0.0.1", "SEGMORA_HTTP_PORT=" + std::to_string(port),
                         "SEGMORA_CDDB_PORT=" + std::to_string(port), "SEGMORA_HELLO_HOST=tester.example",
                         "SEGMORA_NET_TIMEOUT=1"};
    setup.files = {{"album.mp3", read_file(fixture("cbr128_plain.mp3"))}};
    setup.files[config_name] = config;
    return setup;
}

TEST(QueryTest, DirectSearchListsChoosesAndWritesTheEntry)
{
    std::vector<SampleCd> cds = numbered_cds(3);
    cds[1] = {"rock", "0123abcd", "Pink Floyd / The Wall"};
    StandInServer server({search_page_server(search_page(cds)), cddb_server(greeting, welcome, read_answer_for(sample_entry))});
    ProgramRun run = run_query("Pink Floyd\n1\n", setup_for(server.port()));

    EXPECT_EQ(entry_file(run), sample_entry);
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], direct_search_request("Pink+Floyd"));
    EXPECT_EQ(requests[1], cddb_conversation("rock", "0123abcd"));

    const std::string bar = "\n\t" + std::string(60, '_') + "]\r Search: [";
    EXPECT_EQ(run.out, bar +
                           "\nConnecting to 127.0.0.1...\nHost contacted. Waiting for answer...\n"
                           "List of found cd:\n  0) Artist 0 / Album 0\n  1) Pink Floyd / The Wall\n"
                           "  2) Artist 2 / Album 2\n\nSelect cd #: "
                           "\nContacting 127.0.0.1 to query selected cd...\nHost contacted. Waiting for answer...\n"
                           "OK, query.cddb has been written.\n");
    EXPECT_NE(run.err.find("CDDB QUERY. Insert album and artist informations to find cd.\n"), std::string::npos);
    EXPECT_NE(run.err.find("Now starting to split file...\n\n"), std::string::npos);
}

// Answers that are refused ask again: words with a character outside letters, digits and
// blanks, an empty line, a selection with a non-digit ("Please " in front of the next prompt),
// and a number not below the count (asked again without "Please").
TEST(QueryTest, RefusedAnswersAskAgain)
{
    StandInServer server({search_page_server(search_page(numbered_cds(3))),
                          cddb_server(greeting, welcome, read_answer_for(sample_entry))});
    ProgramRun run = run_query("AC/DC\n\nACDC\n3a\n3\n\n2\n", setup_for(server.port()));

    EXPECT_NE(run.err.find(" Error: '/' is not allowed!\n"), std::string::npos);
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], direct_search_request("ACDC"));
    EXPECT_EQ(requests[1], cddb_conversation("rock", "00000002"));
    EXPECT_NE(run.out.find("\nSelect cd #: Please Select cd #: Select cd #: Select cd #: \nContacting"),
              std::string::npos)
        << run.out;
    const std::string prompt = "\r Search: [";
    std::size_t prompts = 0;
    for (std::size_t at = run.out.find(prompt); at != std::string::npos; at = run.out.find(prompt, at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 3u);
}

// 50 results: the page prompt stands behind the entries numbered 21 and 43; 'q' at the first one
// ends the listing with 22 entries, so 22 is not a choice.
TEST(QueryTest, PagePromptEveryTwentyTwoEntries)
{
    StandInServer server({search_page_server(search_page(numbered_cds(50))),
                          cddb_server(greeting, welcome, read_answer_for(sample_entry))});
    ProgramRun full = run_query("many\n\n\n49\n", setup_for(server.port()));
    const std::string page_prompt = "\n-- 'q' to select cd, Enter for more: ";
    EXPECT_NE(full.out.find(" 21) Artist 21 / Album 21" + page_prompt + " 22) "), std::string::npos) << full.out;
    EXPECT_NE(full.out.find(" 43) Artist 43 / Album 43" + page_prompt + " 44) "), std::string::npos);
    EXPECT_NE(full.out.find(" 49) Artist 49 / Album 49\n\nSelect cd #: "), std::string::npos);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1], cddb_conversation("rock", "00000031"));

    StandInServer stopped({search_page_server(search_page(numbered_cds(50))),
                           cddb_server(greeting, welcome, read_answer_for(sample_entry))});
    ProgramRun run = run_query("many\nq\n22\n21\n", setup_for(stopped.port()));
    EXPECT_EQ(run.out.find(" 22) "), std::string::npos);
    EXPECT_NE(run.out.find(page_prompt + "\nSelect cd #: Select cd #: "), std::string::npos) << run.out;
    ASSERT_EQ(stopped.requests().size(), 2u);
    EXPECT_EQ(stopped.requests()[1], cddb_conversation("rock", "00000015"));
}

struct FailureCase {
    const char* name;
    std::vector<ServerScript> scripts;
    int status;
    const char* message;       // on standard error
    const char* not_expected;  // must not be on standard error
};

ServerScript closes_at_once()
{
    return [](PeerConnection& connection) { connection.close(); };
}

ServerScript never_answers()
{
    return [](PeerConnection&) {};
}

const std::string entry_page = search_page({{"rock", "0123abcd", "Pink Floyd / The Wall"}});

// Every way the conversation can fail, with the message and the status the run ends with.
TEST(QueryTest, FailuresEndWithTheirMessageAndStatus)
{
    const char* no_cd = "Error: No cd found in this search!\n";
    const char* refused = "Error: Bad communication or server cowardly refused to give informations!\n";
    const char* unreadable = "Error: An error occurred while trying to read server answer.\n";
    std::vector<FailureCase> cases;
    cases.push_back({"page of 29 bytes", {search_page_server(std::string(29, 'x'))}, 104, no_cd, nullptr});
    cases.push_back({"page without cat=", {search_page_server("<html><body>No match found</body></html>\n")}, 104,
                     no_cd, nullptr});
    cases.push_back({"search server closes at once", {closes_at_once()}, 104, no_cd, nullptr});
    cases.push_back({"search server never answers", {never_answers()}, 104, no_cd, nullptr});
    cases.push_back({"greeting 200", {search_page_server(entry_page), cddb_server("200 ready\r\n", welcome, "")},
                     107, refused, nullptr});
    cases.push_back({"greeting garbage",
                     {search_page_server(entry_page), cddb_server("HTTP/1.1 400 Bad Request\r\n", welcome, "")},
                     107, refused, nullptr});
    cases.push_back({"hello refused",
                     {search_page_server(entry_page), cddb_server(greeting, "431 Handshake not successful\r\n", "")},
                     107, refused, nullptr});
    cases.push_back({"read server closes at once", {search_page_server(entry_page), closes_at_once()}, 107, refused,
                     nullptr});
    cases.push_back({"read server never greets", {search_page_server(entry_page), never_answers()}, 107, refused,
                     nullptr});
    cases.push_back({"no such entry",
                     {search_page_server(entry_page),
                      [](PeerConnection& connection) {
                          cddb_server(greeting, welcome, "401 rock 0123abcd No such CD entry in database.\r\n")(
                              connection);
                          connection.close();
                      }},
                     108, "Invalid server answer: 401 rock 0123abcd No such CD entry in database.\n" , nullptr});
    cases.push_back({"entry without #",
                     {search_page_server(entry_page),
                      cddb_server(greeting, welcome, "210 rock 0123abcd CD database entry follows\r\nDTITLE=x\r\n.\r\n")},
                     108, unreadable, "Invalid server answer"});
    cases.push_back({"escape bytes in the answer",
                     {search_page_server(entry_page),
                      [](PeerConnection& connection) {
                          cddb_server(greeting, welcome, "402 \x1b[2J\x07gone\tnow\r\n")(connection);
                          connection.close();
                      }},
                     108, "Invalid server answer: 402 ?[2J?gone?now\n", "\x1b"});
    for (FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        StandInServer server(failure.scripts);
        ProgramRun run = run_query("Pink Floyd\n0\n", setup_for(server.port()));
        EXPECT_EQ(run.status, failure.status) << run.err;
        EXPECT_NE(run.err.find(failure.message), std::string::npos) << run.err;
        if (failure.not_expected != nullptr) {
            EXPECT_EQ(run.err.find(failure.not_expected), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.files.count("query.cddb"), 0u);
        // The run ends before any input file is opened.
        EXPECT_EQ(run.err.find("MPEG 1 Layer 3"), std::string::npos);
    }
}

// A server that stops in the middle of an entry leaves no query.cddb, not even half of one, and
// the entry an earlier query left stays as it was; the run ends as for an answer without an entry.
TEST(QueryTest, EntryCutShortByTheServerIsNotWritten)
{
    const std::string answer = read_answer_for(sample_entry);
    const std::string cut = answer.substr(0, answer.find("TTITLE1"));
    const std::string earlier = "# the entry of an earlier query\n";
    for (const bool had_entry : {false, true}) {
        SCOPED_TRACE(had_entry ? "an earlier query.cddb" : "no query.cddb yet");
        StandInServer server({search_page_server(entry_page), [&cut](PeerConnection& connection) {
                                  cddb_server(greeting, welcome, cut)(connection);
                                  connection.close();
                              }});
        RunSetup setup = setup_for(server.port());
        if (had_entry)
            setup.files["query.cddb"] = earlier;
        ProgramRun run = run_query("Pink Floyd\n0\n", setup);
        EXPECT_EQ(run.status, 108) << run.err;
        EXPECT_NE(run.err.find("The server closed the connection before the end of the entry: query.cddb has not "
                               "been written.\nError: An error occurred while trying to read server answer.\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("query.cddb has been written"), std::string::npos) << run.out;
        EXPECT_EQ(entry_file(run), had_entry ? earlier : "<no query.cddb>");
        for (const auto& [name, bytes] : run.files)
            EXPECT_TRUE(!name.starts_with("query.cddb.") && !name.starts_with(".segmora-")) << "left behind: " << name;
    }

    // A whole entry takes the earlier one's place, and nothing else is left beside it.
    StandInServer server({search_page_server(entry_page), cddb_server(greeting, welcome, answer)});
    RunSetup setup = setup_for(server.port());
    setup.files["query.cddb"] = earlier;
    ProgramRun run = run_query("Pink Floyd\n0\n", setup);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(entry_file(run), sample_entry);
    for (const auto& [name, bytes] : run.files)
        EXPECT_TRUE(!name.starts_with("query.cddb.") && !name.starts_with(".segmora-")) << "left behind: " << name;
}

// A symbolic link at query.cddb is neither followed nor replaced: the entry is not written, the
// system says why, and the file the link leads to stays as it was.
TEST(QueryTest, LinkAtTheEntrysNameIsNotWrittenThrough)
{
    StandInServer server({search_page_server(entry_page), cddb_server(greeting, welcome, read_answer_for(sample_entry))});
    const TempDir dir;
    RunSetup setup = setup_for(server.port());
    setup.work_dir = dir.path();
    write_file(dir / "victim.txt", "mine");
    fs::create_symlink("victim.txt", dir / "query.cddb");
    ProgramRun run = run_query("Pink Floyd\n0\n", setup);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("query.cddb: Too many levels of symbolic links\n"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(dir / "victim.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(dir / "query.cddb"));
}

// A whole entry must fit the 8191 bytes of the receive buffer: a longer one is cut there.
TEST(QueryTest, EntryLongerThanTheBufferIsCut)
{
    std::string long_entry = sample_entry;
    while (long_entry.size() < 12000)
        long_entry += "EXTT0=padding padding padding padding padding padding\r\n";
    const std::string answer = read_answer_for(long_entry);
    StandInServer server({search_page_server(entry_page), cddb_server(greeting, welcome, answer)});
    ProgramRun run = run_query("Pink Floyd\n0\n", setup_for(server.port()));
    const std::size_t hash = answer.find('#');
    EXPECT_EQ(entry_file(run), answer.substr(hash, 8191 - hash));
}

// Standard input ending at any question ends the query with status 109 and a message, instead
// of asking for ever.
TEST(QueryTest, EndOfInputEndsTheQuery)
{
    struct Case {
        const char* name;
        const char* answers;
        int pages;
    } cases[] = {
        {"search words", "", 3},
        {"search words after a refused one", "AC/DC\n", 3},
        {"selection", "Pink Floyd\n", 3},
        {"selection after a refused one", "Pink Floyd\nx\n", 3},
        {"page prompt", "Pink Floyd\n", 30},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StandInServer server({search_page_server(search_page(numbered_cds(test.pages)))});
        ProgramRun run = run_query(test.answers, setup_for(server.port()));
        EXPECT_EQ(run.status, 109) << run.err;
        EXPECT_NE(run.err.find("Error: the input ended before the query was answered.\n"), std::string::npos)
            << run.err;
        EXPECT_LE(server.requests().size(), 1u);
    }
}

// With standard input carrying the audio, the answers come from the terminal; without one they
// meet the end of input at once, and the audio is not read as answers.
TEST(QueryTest, StandardInputAsInputLeavesItAlone)
{
    StandInServer server({search_page_server(entry_page), cddb_server(greeting, welcome, read_answer_for(sample_entry))});
    RunSetup setup = setup_for(server.port());
    ProgramRun run = run_program({"-c", "query", "-"}, "Pink Floyd\n0\n", setup);
    EXPECT_EQ(run.status, 109) << run.err;
    EXPECT_NE(run.err.find("Error: the input ended before the query was answered.\n"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

TEST(QueryTest, NetworkSystemFailuresEndWithStatusOne)
{
    RunSetup refused = setup_for(refusing_port());
    ProgramRun run = run_query("Pink Floyd\n", refused);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("connect: Connection refused\n"), std::string::npos) << run.err;

    FullListener silent;
    run = run_query("Pink Floyd\n", setup_for(silent.port()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("connect: Connection timed out\n"), std::string::npos) << run.err;

    RunSetup unknown = setup_for(refusing_port());
    unknown.environment.push_back("SEGMORA_DATABASE_HOST=no-such-host.invalid");
    run = run_query("Pink Floyd\n", unknown);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("no-such-host.invalid: "), run.err.find("no-such-host.invalid")) << run.err;
    EXPECT_NE(run.err.find("no-such-host.invalid: "), std::string::npos) << run.err;
}

// The chosen entry splits the input as any CDDB file does: named and tagged from it, the genre
// from the chosen category unless the entry names its own; a second run from query.cddb asks
// nothing and cuts the same pieces.
TEST(QueryTest, SplitsFromTheFetchedEntry)
{
    std::string entry = sample_entry;
    entry.replace(entry.find("EXTD= YEAR: 1999 ID3G: 17"), 25, "EXTD= YEAR: 1999");
    StandInServer server({search_page_server(search_page({{"jazz", "0123abcd", "Pink Elephants"}})),
                          cddb_server(greeting, welcome, read_answer_for(entry))});
    TempDir temp;
    RunSetup setup = setup_for(server.port());
    setup.work_dir = temp.path().string();
    ProgramRun run = run_query("Pink Elephants\n0\n", setup);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Now starting to split file...\n\nMPEG 1 Layer 3"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Reading informations from query.cddb...\nTracks: 2 \nArtist: Pink Elephants\n"),
              std::string::npos)
        << run.err;
    const std::string first = "Pink Elephants - 01 - First Song.mp3";
    const std::string second = "Pink Elephants - 02 - Second Song.mp3";
    ASSERT_EQ(run.files.count(first), 1u) << run.err;
    ASSERT_EQ(run.files.count(second), 1u);
    const std::string input = read_file(fixture("cbr128_plain.mp3"));
    const std::string& one = run.files.at(first);
    const std::string& two = run.files.at(second);
    ASSERT_GT(one.size(), 128u);
    ASSERT_GT(two.size(), 128u);
    // The pieces less their tags are the input, and the tags carry the entry's data.
    EXPECT_EQ(one.substr(0, one.size() - 128) + two.substr(0, two.size() - 128), input);
    const std::string tag = two.substr(two.size() - 128);
    EXPECT_EQ(tag.substr(0, 3), "TAG");
    EXPECT_EQ(tag.substr(3, 11), "Second Song");
    EXPECT_EQ(tag.substr(93, 4), "1999");
    EXPECT_EQ(static_cast<unsigned char>(tag[127]), 8u);  // jazz

    ProgramRun again = run_program({"-c", "query.cddb", "album.mp3"}, "", setup);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("CDDB QUERY"), std::string::npos);
    EXPECT_EQ(again.files.at(first).substr(0, one.size() - 128), one.substr(0, one.size() - 128));
    EXPECT_EQ(again.files.at(second).substr(0, two.size() - 128), two.substr(0, two.size() - 128));
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace

namespace {

// The dry run of a query asks and fetches as a real run does, writes query.cddb and no piece, and
// plans the pieces the real run then cuts.
TEST(QueryTest, DryRunPlansThePiecesOfTheFetchedEntry)
{
    const auto serve = [] {
        return std::vector<ServerScript>{search_page_server(search_page({{"jazz", "0123abcd", "Pink Elephants"}})),
                                         cddb_server(greeting, welcome, read_answer_for(sample_entry))};
    };
    StandInServer dry_server(serve());
    const ProgramRun dry =
        run_program({"-P", "-c", "query", "album.mp3"}, "Pink Elephants\n0\n", setup_for(dry_server.port()));
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(entry_file(dry), sample_entry);

    StandInServer real_server(serve());
    const ProgramRun real = run_query("Pink Elephants\n0\n", setup_for(real_server.port()));
    ASSERT_EQ(real.status, 0) << real.err;
    std::string planned;
    for (const auto& [name, bytes] : real.files)
        if (name.ends_with(".mp3") && name != "album.mp3")
            planned += name + "\n";
    std::string printed;
    std::size_t start = 0;
    while (start < dry.out.size()) {
        const std::size_t end = dry.out.find('\n', start);
        const std::string line = dry.out.substr(start, end - start);
        // The query's own dialogue goes to standard output too; the plan's lines are the ones
        // with tabs.
        if (line.find('\t') != std::string::npos && line.ends_with(".mp3"))
            printed += line.substr(line.rfind('\t') + 1) + "\n";
        start = end + 1;
    }
    EXPECT_EQ(printed, planned);
    for (const auto& [name, bytes] : dry.files)
        EXPECT_TRUE(name == "album.mp3" || name == "query.cddb" || name == config_name) << name;
}

}  // namespace
