// -c query with standard input carrying the audio ("-"): the answers come from the terminal.
// The program runs on a pseudo-terminal of its own, with the MP3 on standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "cddb/query_samples.h"
#include "cddb/stand_in_server.h"
#include "cli/start_channel.h"
#include "support/files.h"

namespace {

struct TerminalRun {
    int status = -1;
    std::string terminal;  // what the program wrote to the terminal, echoed answers included
};

// What is typed on the terminal once the terminal (or standard output) shows a text; at once
// when the text is empty.
struct Typing {
    std::string after;
    std::string keys;
    bool on_output = false;
};

// Runs segmora in dir with the file stdin_name on standard input and stdout/stderr in out.txt and
// err.txt there; the answers are typed on its terminal.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::string& dir, const std::string& stdin_name,
                            const std::vector<std::string>& variables, const std::vector<Typing>& typing)
{
    std::vector<std::string> texts = {"segmora"};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + dir, "LC_ALL=C"};
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<char*> argv, envp;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    const std::string input = dir + "/" + stdin_name, out = dir + "/out.txt", err = dir + "/err.txt";

    TerminalRun run;
    // A failed step before exec is reported through the start channel: the program's statuses
    // all stay its own.
    StartChannel start;
    if (!start.open()) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const int in_fd = open(input.c_str(), O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) {
            start.report("open", errno);
            _exit(1);
        }
        start.run_program(in_fd, out_fd, err_fd, dir.c_str(), argv.data(), envp.data());
    }
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return run;
    }
    const std::string start_error = start.wait_for_start();
    if (!start_error.empty()) {
        ADD_FAILURE() << "cannot start " << SEGMORA_BINARY << ": " << start_error;
        waitpid(pid, nullptr, 0);
        close(master);
        return run;
    }
    std::size_t typed = 0;
    std::size_t seen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int wait_status = 0;
    while (true) {
        pollfd entry{master, POLLIN, 0};
        if (poll(&entry, 1, 50) > 0) {
            char buffer[4096];
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0)
                run.terminal.append(buffer, static_cast<std::size_t>(got));
        }
        // Typed only once the question stands there: the password question flushes what was
        // typed ahead, and its answer must come while the echo is off.
        while (typed < typing.size()) {
            const Typing& next = typing[typed];
            if (next.on_output) {
                if (read_file(out).find(next.after) == std::string::npos)
                    break;
            } else {
                std::size_t found = run.terminal.find(next.after, seen);
                if (found == std::string::npos)
                    break;
                seen = found + next.after.size();
            }
            (void)!write(master, next.keys.data(), next.keys.size());
            ++typed;
        }
        if (waitpid(pid, &wait_status, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "segmora ran longer than 30 s on the terminal";
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            break;
        }
    }
    close(master);
    if (WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    return run;
}

TEST(QueryTerminalTest, AnswersComeFromTheTerminalWhenStandardInputIsTheAudio)
{
    StandInServer server({search_page_server(search_page({{"rock", "0123abcd", "Pink Floyd / The Wall"}})),
                          cddb_server("201 ready\r\n", "200 hello\r\n", read_answer_for(sample_entry))});
    TempDir dir;
    write_file(dir / "album.mp3", read_file(fixture("cbr128_plain.mp3")));
    std::filesystem::create_directories(dir.path() / ".config/segmora");
    write_file(dir / ".config/segmora/segmora.ini", std::string());
    const std::string port = std::to_string(server.port());
    TerminalRun run = run_on_terminal({"-c", "query", "-"}, dir.path().string(), "album.mp3",
                                      {"SEGMORA_DATABASE_HOST=127.0.0.1", "SEGMORA_HTTP_PORT=" + port,
                                       "SEGMORA_CDDB_PORT=" + port, "SEGMORA_NET_TIMEOUT=5"},
                                      {{"", "Pink Floyd\n0\n"}});
    const std::string err = read_file(dir / "err.txt");
    EXPECT_EQ(run.status, 0) << err;
    EXPECT_EQ(read_file(dir / "query.cddb"), sample_entry) << err;
    std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("words=Pink+Floyd&"), std::string::npos);
    // The audio was still there for the split: the information line of the input follows.
    EXPECT_NE(err.find("MPEG 1 Layer 3"), std::string::npos) << err;
}

// The password question reads the terminal without echo: the password never shows there.
TEST(QueryTerminalTest, PasswordFromTheTerminalIsNotEchoed)
{
    const std::string page = search_page({{"rock", "0123abcd", "Pink Floyd / The Wall"}});
    StandInServer proxy({http_server("HTTP/1.0 200 OK\r\n\r\n" + page, "\n\n"),
                         http_server("HTTP/1.0 200 OK\r\n\r\n" + read_answer_for(sample_entry), "\n\n")});
    TempDir dir;
    write_file(dir / "album.mp3", read_file(fixture("cbr128_plain.mp3")));
    std::filesystem::create_directories(dir.path() / ".config/segmora");
    write_file(dir / ".config/segmora/segmora.ini",
               "PROXYADDR=127.0.0.1\nPROXYPORT=" + std::to_string(proxy.port()) + "\nPROXYAUTH=1\n");
    TerminalRun run = run_on_terminal({"-c", "query", "-"}, dir.path().string(), "album.mp3",
                                      {"SEGMORA_WEB_HOST=db.example", "SEGMORA_NET_TIMEOUT=5"},
                                      {{"", "tester\n"}, {"Password: ", "hidden.word\n"}, {"Search: [", "Pink Floyd\n0\n", true}});
    const std::string err = read_file(dir / "err.txt");
    EXPECT_EQ(run.status, 0) << err;
    EXPECT_EQ(read_file(dir / "query.cddb"), sample_entry) << err;
    std::vector<std::string> requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    // base64 of tester:hidden.word
    EXPECT_NE(requests[0].find("\nProxy-Authorization: Basic dGVzdGVyOmhpZGRlbi53b3Jk\n\n"), std::string::npos)
        << requests[0];
    EXPECT_NE(run.terminal.find("tester"), std::string::npos) << run.terminal;
    for (const std::string& shown : {run.terminal, err, read_file(dir / "out.txt")}) {
        EXPECT_EQ(shown.find("hidden.word"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("dGVzdGVyOmhpZGRlbi53b3Jk"), std::string::npos);
    }
}

}  // namespace
