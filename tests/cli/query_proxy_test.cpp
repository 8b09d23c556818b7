// End-to-end runs of -c query through a real HTTP proxy (tinyproxy on loopback, with and without
// Basic authentication) and of the proxy dialogue that creates segmora.ini. A recording relay in
// front of the proxy sees the client's own bytes, since the proxy rewrites what it forwards.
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

const std::string search_tail = "&allfields=NO&fields=artist&fields=title&allcats=YES&grouping=none HTTP/1.0\n";

// base64 of "tester:s3cret.pass" (tinyproxy takes letters, digits, ".", "-" and "_")
constexpr char credential[] = "dGVzdGVyOnMzY3JldC5wYXNz";
constexpr char password[] = "s3cret.pass";

std::string http_ok(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body;
}

const std::string page = search_page({{"rock", "0123abcd", "Pink Floyd / The Wall"}});

// The stand-in web server behind the proxy: the search page, then the cddb.cgi answer.
std::vector<ServerScript> web_scripts()
{
    return {http_server(http_ok(page)), http_server(http_ok(read_answer_for(sample_entry)))};
}

std::string search_request(int web_port, const std::string& words, const std::string& authorization = "")
{
    return "GET http://127.0.0.1:" + std::to_string(web_port) + "/freedb_search.php?words=" + words + search_tail +
           "UserAgent: Segmora/" SEGMORA_VERSION "\n" + authorization + "\n";
}

std::string read_request(int web_port, const std::string& authorization = "")
{
    return "GET http://127.0.0.1:" + std::to_string(web_port) +
           "/~cddb/cddb.cgi?cmd=cddb+read+rock+0123abcd&hello=nouser+tester.example+Segmora+" SEGMORA_VERSION "&proto=5 HTTP/1.0\n"
           "UserAgent: Segmora/" SEGMORA_VERSION "\n" +
           authorization + "\n";
}

std::string authorization_line()
{
    return std::string("Proxy-Authorization: Basic ") + credential + "\n";
}

std::string proxy_config(int port, const std::string& rest = "")
{
    return "PROXYADDR=127.0.0.1\nPROXYPORT=" + std::to_string(port) + "\n" + rest;
}

// The direct database is a port nothing listens on: every request must go through the proxy.
RunSetup setup_for(int web_port, const std::string& work_dir = "")
{
    RunSetup setup;
    const int nowhere = refusing_port();
    setup.environment = {"SEGMORA_DATABASE_HOST=127.0.0.1", "SEGMORA_HTTP_PORT=" + std::to_string(nowhere),
                         "SEGMORA_CDDB_PORT=" + std::to_string(nowhere), "SEGMORA_HELLO_HOST=tester.example",
                         "SEGMORA_WEB_HOST=127.0.0.1:" + std::to_string(web_port), "SEGMORA_NET_TIMEOUT=5"};
    setup.files = {{"album.mp3", read_file(fixture("cbr128_plain.mp3"))}};
    setup.work_dir = work_dir;
    return setup;
}

// The credential must never reach the screen, in the clear or encoded.
void expect_secret_kept(const ProgramRun& run)
{
    for (const std::string* text : {&run.out, &run.err}) {
        EXPECT_EQ(text->find(password), std::string::npos);
        EXPECT_EQ(text->find(credential), std::string::npos);
    }
}

TEST(QueryProxyTest, ThroughTinyproxyWithoutAuthentication)
{
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.running()) << proxy.failure();
    RecordingRelay relay(proxy.port());
    StandInServer web(web_scripts());
    RunSetup setup = setup_for(web.port());
    setup.files[config_name] = proxy_config(relay.port());
    ProgramRun run = run_query("Pink Floyd\n0\n", setup);

    EXPECT_EQ(entry_file(run), sample_entry) << run.err;
    EXPECT_NE(run.err.find("Using Proxy: 127.0.0.1 on Port " + std::to_string(relay.port()) + "\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("\nConnecting to 127.0.0.1...\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nContacting 127.0.0.1 to query selected cd...\n"), std::string::npos);
    std::vector<std::string> sent = relay.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], search_request(web.port(), "Pink+Floyd"));
    EXPECT_EQ(sent[1], read_request(web.port()));
    // The proxy passed the requests on to the web server.
    std::vector<std::string> forwarded = web.requests();
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_NE(forwarded[1].find("/~cddb/cddb.cgi?cmd=cddb+read+rock+0123abcd&"), std::string::npos);
}

TEST(QueryProxyTest, SavedCredentialIsSentAndNeverShown)
{
    Tinyproxy proxy("tester", password);
    ASSERT_TRUE(proxy.running()) << proxy.failure();
    RecordingRelay relay(proxy.port());
    StandInServer web(web_scripts());
    RunSetup setup = setup_for(web.port());
    setup.files[config_name] = proxy_config(relay.port(), std::string("PROXYAUTH=1\n") + credential + "\n");
    ProgramRun run = run_query("Pink Floyd\n0\n", setup);

    EXPECT_EQ(entry_file(run), sample_entry) << run.out << run.err;
    std::vector<std::string> sent = relay.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], search_request(web.port(), "Pink+Floyd", authorization_line()));
    EXPECT_EQ(sent[1], read_request(web.port(), authorization_line()));
    expect_secret_kept(run);
}

// Without a credential the proxy answers 407: its status line is shown and nothing is found.
TEST(QueryProxyTest, ProxyAsking407IsShown)
{
    Tinyproxy proxy("tester", password);
    ASSERT_TRUE(proxy.running()) << proxy.failure();
    StandInServer web(web_scripts());
    RunSetup setup = setup_for(web.port());
    setup.files[config_name] = proxy_config(proxy.port(), "PROXYAUTH=0\n");
    ProgramRun run = run_query("Pink Floyd\n0\n", setup);

    EXPECT_EQ(run.status, 104) << run.err;
    EXPECT_NE(run.out.find("Proxy Reply: HTTP/1.0 407 Proxy Authentication Required\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("Error: No cd found in this search!\n"), std::string::npos);
    EXPECT_TRUE(web.requests().empty());
}

// A proxy that cannot reach the database answers 502: at the search it is the proxy's reply, at
// the read an invalid server answer.
TEST(QueryProxyTest, ProxyAnswering502)
{
    const std::string bad_gateway = "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n<html>down</html>\n";
    StandInServer at_search({http_server(bad_gateway, "\n\n")});
    RunSetup setup = setup_for(refusing_port());
    setup.files[config_name] = proxy_config(at_search.port());
    ProgramRun run = run_query("Pink Floyd\n0\n", setup);
    EXPECT_EQ(run.status, 104);
    EXPECT_NE(run.out.find("Proxy Reply: HTTP/1.0 502 Bad Gateway\n"), std::string::npos) << run.out;

    StandInServer at_read({http_server(http_ok(page), "\n\n"), http_server(bad_gateway, "\n\n")});
    setup.files[config_name] = proxy_config(at_read.port());
    run = run_query("Pink Floyd\n0\n", setup);
    EXPECT_EQ(run.status, 108);
    EXPECT_NE(run.err.find("Invalid server answer: HTTP/1.0 502 Bad Gateway\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.files.count("query.cddb"), 0u);
}

std::string config_of(const std::string& work_dir)
{
    return read_file(work_dir + "/" + config_name);
}

fs::perms permissions(const std::string& path)
{
    return fs::status(path).permissions() & fs::perms::all;
}

// No segmora.ini: the dialogue asks, writes the file owner-only, and this run uses the answers.
TEST(QueryProxyTest, DialogueWithoutProxyLeavesAnEmptyFile)
{
    StandInServer server({search_page_server(page), cddb_server("201 ready\r\n", "200 hello\r\n", read_answer_for(sample_entry))});
    TempDir temp;
    const std::string work_dir = temp.path().string();
    RunSetup setup = setup_for(refusing_port(), work_dir);
    setup.environment.push_back("SEGMORA_HTTP_PORT=" + std::to_string(server.port()));
    setup.environment.push_back("SEGMORA_CDDB_PORT=" + std::to_string(server.port()));
    ProgramRun run = run_query("n\nPink Floyd\n0\n", setup);

    EXPECT_NE(run.err.find("Will you use a proxy? (y/n): "), std::string::npos);
    EXPECT_EQ(entry_file(run), sample_entry) << run.err;
    EXPECT_EQ(config_of(work_dir), "");
    EXPECT_EQ(permissions(work_dir + "/" + config_name), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(permissions(work_dir + "/.config/segmora"), fs::perms::owner_all);
    EXPECT_EQ(permissions(work_dir + "/.config"), fs::perms::owner_all);

    // The empty file means: no proxy, and ask nothing.
    StandInServer again({search_page_server(page), cddb_server("201 ready\r\n", "200 hello\r\n", read_answer_for(sample_entry))});
    setup.environment.push_back("SEGMORA_HTTP_PORT=" + std::to_string(again.port()));
    setup.environment.push_back("SEGMORA_CDDB_PORT=" + std::to_string(again.port()));
    run = run_query("Pink Floyd\n0\n", setup);
    EXPECT_EQ(run.err.find("Will you use a proxy?"), std::string::npos);
    EXPECT_EQ(again.requests().size(), 2u);
}

// tinyproxy asking for the tests' credential, a recording relay in front of it, a web server for
// two queries, and a run directory kept from one run to the next, without segmora.ini at first.
struct AuthenticatedChain {
    Tinyproxy proxy{"tester", password};
    RecordingRelay relay{proxy.port()};
    StandInServer web{{http_server(http_ok(page)), http_server(http_ok(read_answer_for(sample_entry))),
                       http_server(http_ok(page)), http_server(http_ok(read_answer_for(sample_entry)))}};
    TempDir temp;
    std::string work_dir = temp.path().string();
    RunSetup setup = setup_for(web.port(), work_dir);

    // The dialogue's answers up to the proxy port, then the rest.
    std::string proxy_answers(const std::string& rest) const
    {
        return "y\n127.0.0.1\n" + std::to_string(relay.port()) + "\n" + rest;
    }
};

// The answers y, host, port, y, y, user and password: four lines, the credential used at once;
// a later run asks nothing.
TEST(QueryProxyTest, DialogueSavingThePassword)
{
    AuthenticatedChain chain;
    ASSERT_TRUE(chain.proxy.running()) << chain.proxy.failure();
    ProgramRun run = run_query(chain.proxy_answers("y\ny\ntester\n" + std::string(password) + "\nPink Floyd\n0\n"),
                               chain.setup);

    EXPECT_EQ(run.err.find("Will you use a proxy? (y/n): Proxy Address: Proxy Port: Need authentication? (y/n): "
                           "Would you like to save password (insecure)? (y/n): "),
              run.err.find("Will you use a proxy?"))
        << run.err;
    EXPECT_NE(run.out.find("Username: "), std::string::npos);
    EXPECT_EQ(config_of(chain.work_dir),
              proxy_config(chain.relay.port(), std::string("PROXYAUTH=1\n") + credential + "\n"));
    EXPECT_EQ(permissions(chain.work_dir + "/" + config_name), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entry_file(run), sample_entry) << run.err;
    expect_secret_kept(run);

    run = run_query("Pink Floyd\n0\n", chain.setup);
    EXPECT_EQ(run.out.find("Username: "), std::string::npos);
    EXPECT_EQ(run.err.find("Will you use a proxy?"), std::string::npos);
    std::vector<std::string> sent = chain.relay.requests();
    ASSERT_EQ(sent.size(), 4u);
    for (const std::string& request : sent)
        EXPECT_NE(request.find("\n" + authorization_line() + "\n"), std::string::npos) << request;
    EXPECT_EQ(sent[3], read_request(chain.web.port(), authorization_line()));
}

// The answers y, host, port, y and n: three lines; this run and every later one asks the user
// name and password.
TEST(QueryProxyTest, DialogueWithoutSavingAsksEveryTime)
{
    AuthenticatedChain chain;
    ASSERT_TRUE(chain.proxy.running()) << chain.proxy.failure();
    ProgramRun run = run_query(chain.proxy_answers("y\nn\ntester\n" + std::string(password) + "\nPink Floyd\n0\n"),
                               chain.setup);
    EXPECT_EQ(config_of(chain.work_dir), proxy_config(chain.relay.port(), "PROXYAUTH=1\n"));
    EXPECT_EQ(entry_file(run), sample_entry) << run.err;
    expect_secret_kept(run);

    run = run_query(std::string("tester\n") + password + "\nPink Floyd\n0\n", chain.setup);
    EXPECT_NE(run.out.find("Username: "), std::string::npos);
    EXPECT_EQ(entry_file(run), sample_entry) << run.err;
    expect_secret_kept(run);
    EXPECT_EQ(chain.relay.requests().size(), 4u);

    // An answer that ends at the user name question ends the query; the file stays.
    run = run_query("", chain.setup);
    EXPECT_EQ(run.status, 109);
    EXPECT_EQ(config_of(chain.work_dir), proxy_config(chain.relay.port(), "PROXYAUTH=1\n"));
}

// An empty password is accepted: the credential is the user name and the colon.
TEST(QueryProxyTest, EmptyPasswordGivesUserAndColon)
{
    StandInServer proxy({http_server(http_ok(page), "\n\n"), http_server(http_ok(read_answer_for(sample_entry)), "\n\n")});
    RunSetup setup = setup_for(refusing_port());
    setup.files[config_name] = proxy_config(proxy.port(), "PROXYAUTH=1\n");
    ProgramRun run = run_query("tester\n\nPink Floyd\n0\n", setup);
    EXPECT_EQ(entry_file(run), sample_entry) << run.err;
    std::vector<std::string> sent = proxy.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("\nProxy-Authorization: Basic dGVzdGVyOg==\n\n"), std::string::npos) << sent[0];
}

// A configuration folder that cannot be made: a warning with the system's reason, and the query
// goes on straight to the database without asking.
TEST(QueryProxyTest, UnwritableConfigurationGivesTheDirectSettings)
{
    StandInServer server({search_page_server(page), cddb_server("201 ready\r\n", "200 hello\r\n", read_answer_for(sample_entry))});
    TempDir temp;
    RunSetup setup = setup_for(refusing_port(), temp.path().string());
    setup.environment.push_back("SEGMORA_HTTP_PORT=" + std::to_string(server.port()));
    setup.environment.push_back("SEGMORA_CDDB_PORT=" + std::to_string(server.port()));
    setup.environment.push_back("XDG_CONFIG_HOME=" + temp.path().string() + "/blocked");
    setup.files["blocked"] = "a file where the folder would be";
    ProgramRun run = run_query("Pink Floyd\n0\n", setup);
    EXPECT_NE(run.err.find("\nWARNING Can't open config file " + temp.path().string() +
                           "/blocked/segmora/segmora.ini: Not a directory\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Will you use a proxy?"), std::string::npos);
    EXPECT_EQ(entry_file(run), sample_entry) << run.err;
}

// Input that ends inside the dialogue ends the query and leaves no half-written file, so that
// the next run asks again.
TEST(QueryProxyTest, DialogueCutShortLeavesNoFile)
{
    for (const char* answers : {"", "y\n", "y\n127.0.0.1\n", "y\n127.0.0.1\n3128\n", "y\n127.0.0.1\n3128\ny\n",
                                "y\n127.0.0.1\n3128\ny\ny\n", "y\n127.0.0.1\n3128\ny\ny\ntester\n"}) {
        SCOPED_TRACE(answers);
        RunSetup setup = setup_for(refusing_port());
        ProgramRun run = run_query(answers, setup);
        EXPECT_EQ(run.status, 109) << run.err;
        EXPECT_NE(run.err.find("Error: the input ended before the query was answered.\n"), std::string::npos);
        EXPECT_EQ(run.files.count(config_name), 0u);
    }
}

}  // namespace
