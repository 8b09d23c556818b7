/*
 * Starts a program in a child process, feeds its standard input, gathers both outputs and turns
 * its end into a ProgramRun. run_program places the files, builds the argument and environment
 * arrays, then forks; the child execs through a StartChannel, and the parent reads from that
 * channel whether the start succeeded. A single poll loop then serves the three pipes, the time
 * limit, the paced input and the planned stop until both outputs are closed. Only after that is
 * the child waited for and its directory read, so the order of these stages matters. run_on_input
 * is a thin wrapper that chooses between a file and standard input.
 */
#include "cli/run_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/start_channel.h"

namespace fs = std::filesystem;

namespace {

// Both ends close on exec; the child's dup2 copies are the only ones that survive it.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    // On failure both ends stay -1 and errno still holds the reason for the caller's message.
    bool open()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read_end = ends[0];
        write_end = ends[1];
        return true;
    }
};

// Resets the caller's variable, so closing twice is harmless and -1 can serve as the mark of a
// closed end in the poll loop.
void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Starts from three defaults and inherits nothing from the test's own environment. An entry whose
// name is already present replaces that value in place, so no name appears twice.
std::vector<std::string> build_environment(const std::string& work_dir, const RunSetup& setup)
{
    std::string binary_dir = fs::path(SEGMORA_BINARY).parent_path().string();
    std::vector<std::pair<std::string, std::string>> variables = {
        {"PATH", binary_dir + ":/usr/bin:/bin"},
        {"HOME", work_dir},
        {"LC_ALL", "C"},
    };
    for (const std::string& entry : setup.environment) {
        std::size_t equals = entry.find('=');
        // The split is at the first "=": "A=b=c" gives name "A" and value "b=c". Without one,
        // substr takes the whole entry as the name, and "A" ends up as "A=".
        std::string name = entry.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : entry.substr(equals + 1);
        bool replaced = false;
        for (auto& variable : variables) {
            if (variable.first == name) {
                variable.second = value;
                replaced = true;
            }
        }
        if (!replaced)
            variables.emplace_back(name, value);
    }
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    return environment;
}

// The pointers refer into the given strings, so the vector must outlive them and stay unchanged
// while they are used. The closing null is the end mark that exec requires.
std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::map<std::string, std::string> collect_files(const std::string& work_dir)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    // The error_code forms end the walk instead of throwing, so an unreadable directory yields the
    // files found so far.
    for (fs::recursive_directory_iterator it(work_dir, error), end; !error && it != end; it.increment(error)) {
        // is_regular_file follows links, hence the separate symlink test. FIFOs are skipped too;
        // opening one to read could block.
        if (it->is_regular_file(error) && !it->is_symlink(error))
            files[fs::relative(it->path(), work_dir).generic_string()] = read_file(it->path().string());
    }
    return files;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& args, const std::string& stdin_data, const RunSetup& setup)
{
    // Status -1 stands until the program's end has been decoded, so the early returns below carry
    // it.
    ProgramRun run{-1, {}, {}, {}, false, {}};
    bool own_dir = setup.work_dir.empty();
    std::string work_dir = own_dir ? make_temp_dir() : setup.work_dir;
    if (work_dir.empty())
        return run;

    for (const auto& [name, content] : setup.files) {
        fs::path path = fs::path(work_dir) / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    std::vector<std::string> argv_texts = {"segmora"};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> environment = build_environment(work_dir, setup);
    std::vector<char*> argv = pointers_to(argv_texts);
    std::vector<char*> envp = pointers_to(environment);

    // A program that stops reading its input must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);

    // A failed step before exec is reported through the start channel: the program's statuses all
    // stay its own.
    Pipe in, out, err;
    StartChannel start;
    if (!in.open() || !out.open() || !err.open() || !start.open()) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }

    // The terminal's input is typed before the program starts; it waits in the line queue. The
    // test keeps the terminal's own side open so that nothing typed is lost.
    int terminal = -1;
    int terminal_side = -1;
    std::string terminal_name;
    if (setup.terminal_input) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The chain stops at the first step that fails, leaving errno from that step for the
        // message.
        const char* name = terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0 ? ptsname(terminal) : nullptr;
        if (name == nullptr) {
            ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
            close_fd(terminal);
            return run;
        }
        terminal_name = name;
        terminal_side = open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Text that does not fit the terminal's queue then gives a short or failed write, reported
        // below, where a blocking write would hang the test.
        fcntl(terminal, F_SETFL, O_NONBLOCK);
        if (write(terminal, setup.terminal_input->data(), setup.terminal_input->size()) !=
            static_cast<ssize_t>(setup.terminal_input->size()))
            ADD_FAILURE() << "typing on the pseudo-terminal: " << std::strerror(errno);
    }

    // Everything the child needs is prepared above: between fork and exec it only makes
    // async-signal-safe calls.
    pid_t pid = fork();
    if (pid == 0) {
        // The new session detaches the child from the test's terminal and makes it leader of a
        // process group numbered pid, which is what kill(-pid, ...) in the parent relies on.
        setsid();
        // Opened by a session leader that has none, the terminal becomes its controlling one.
        if (!terminal_name.empty()) {
            const int opened = open(terminal_name.c_str(), O_RDWR);
            if (opened < 0) {
                start.report("open the controlling terminal", errno);
                _exit(1);
            }
            close(opened);
        }
        signal(SIGPIPE, SIG_DFL);
        // An ignored SIGXFSZ would be inherited across exec and hide what the program does.
        signal(SIGXFSZ, SIG_DFL);
        if (setup.file_size_limit) {
            rlimit limit{};
            // Reading the limit first keeps the hard limit as it is; only the soft one changes.
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(*setup.file_size_limit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                start.report("set the file size limit", errno);
                _exit(1);
            }
        }
        start.run_program(in.read_end, out.write_end, err.write_end, work_dir.c_str(), argv.data(), envp.data());
    }
    // The parent must drop its copies of the child's ends: while it held a write end of an output
    // pipe, reading that pipe would not reach end of file.
    close_fd(in.read_end);
    close_fd(out.write_end);
    close_fd(err.write_end);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close_fd(terminal_side);
        close_fd(terminal);
        close_fd(in.write_end);
        close_fd(out.read_end);
        close_fd(err.read_end);
        return run;
    }
    run.start_error = start.wait_for_start();
    if (!run.start_error.empty()) {
        ADD_FAILURE() << "cannot start " << SEGMORA_BINARY << ": " << run.start_error;
        // The child that failed to start is collected here so that it does not remain a zombie.
        waitpid(pid, nullptr, 0);
        close_fd(terminal_side);
        close_fd(terminal);
        close_fd(in.write_end);
        close_fd(out.read_end);
        close_fd(err.read_end);
        if (own_dir) {
            std::error_code ignored;
            fs::remove_all(work_dir, ignored);
        }
        return run;
    }

    // A blocking write of a large input could deadlock: the program stuck on a full output pipe,
    // the parent stuck on a full input pipe.
    fcntl(in.write_end, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (stdin_data.empty())
        close_fd(in.write_end);

    const auto started = std::chrono::steady_clock::now();
    auto deadline = started + std::chrono::seconds(run_time_limit);
    // The slow pipe's next part may go once this instant has come; the stop comes at its own.
    auto next_part = started;
    // Offset up to which input may be written now. Without a pace it is the whole input; with 10
    // bytes and parts of 4 it moves through 4, 8 and 10.
    std::size_t part_end = stdin_data.size();
    if (setup.stdin_pace)
        part_end = std::min(stdin_data.size(), setup.stdin_pace->part);
    bool stop_pending = setup.stop.has_value();
    bool reaped = false;
    int wait_status = 0;
    while (out.read_end >= 0 || err.read_end >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (stop_pending && now >= started + setup.stop->after) {
            stop_pending = false;
            // Frozen first, so that the signal finds it where the instant did, or finds it gone.
            kill(pid, SIGSTOP);
            // WUNTRACED makes this return for a freeze as well as for an end. If the program had
            // ended, its status is now in wait_status and must not be waited for again, hence
            // reaped.
            if (waitpid(pid, &wait_status, WUNTRACED) == pid && WIFSTOPPED(wait_status)) {
                kill(pid, setup.stop->signal_number);
                // A signal other than SIGKILL stays pending while the process is frozen and takes
                // effect once it continues.
                kill(pid, SIGCONT);
            } else {
                reaped = true;
                run.stop_missed = true;
            }
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (left.count() <= 0) {
            run.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        auto wait = left;
        // The cast drops fractions, so one millisecond is added: with 400 microseconds left the
        // wait is 1 ms, where 0 would make the loop spin until the instant came.
        if (stop_pending)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(started + setup.stop->after - now) +
                                      std::chrono::milliseconds(1));
        const bool part_due = now >= next_part;
        if (!part_due)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(next_part - now) +
                                      std::chrono::milliseconds(1));
        // poll ignores negative descriptors and clears their revents, so closed pipes and a part
        // not yet due drop out while the positions in the array stay fixed.
        pollfd fds[3] = {{part_due ? in.write_end : -1, POLLOUT, 0}, {out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
        int ready = poll(fds, 3, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            kill(-pid, SIGKILL);
            break;
        }
        // POLLERR means the program closed its input; the write then fails with EPIPE and the end
        // is closed below.
        if (in.write_end >= 0 && part_due && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t count = write(in.write_end, stdin_data.data() + written, part_end - written);
            if (count > 0)
                written += static_cast<std::size_t>(count);
            // Closing after the last byte is what gives the program its end of file.
            if ((count < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_data.size())
                close_fd(in.write_end);
            else if (setup.stdin_pace && written == part_end) {
                part_end = std::min(stdin_data.size(), written + setup.stdin_pace->part);
                next_part = std::chrono::steady_clock::now() + setup.stdin_pace->pause;
            }
        }
        std::pair<int*, std::string*> readers[] = {{&out.read_end, &run.out}, {&err.read_end, &run.err}};
        for (int index = 0; index < 2; ++index) {
            auto [fd, text] = readers[index];
            // A hang-up can arrive with data still in the pipe, so reading goes on until read
            // returns 0.
            if (*fd < 0 || (fds[index + 1].revents & (POLLIN | POLLERR | POLLHUP)) == 0)
                continue;
            char buffer[65536];
            ssize_t count = read(*fd, buffer, sizeof buffer);
            if (count > 0)
                text->append(buffer, static_cast<std::size_t>(count));
            else if (count == 0 || (errno != EAGAIN && errno != EINTR))
                close_fd(*fd);
        }
    }
    // After a break the ends may still be open; closing the input also lets a program still
    // reading it see the end.
    close_fd(in.write_end);
    close_fd(out.read_end);
    close_fd(err.read_end);
    run.ran_for = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // The program closed its outputs (it ended) before the instant of its stop came.
    if (stop_pending)
        run.stop_missed = true;

    // The outputs are closed; a program still running past the limit was killed above, and one
    // that closed its outputs early is waited for under the same limit.
    while (!reaped) {
        // Polling with WNOHANG keeps the deadline enforceable. After the kill the loop goes on
        // until the child has been collected.
        pid_t done = waitpid(pid, &wait_status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline && !run.timed_out) {
            run.timed_out = true;
            kill(-pid, SIGKILL);
        }
        usleep(1000);
    }
    // Closed only now, because closing the controlling side earlier would hang up the terminal
    // under the running program.
    close_fd(terminal_side);
    close_fd(terminal);
    if (WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        run.status = 128 + WTERMSIG(wait_status);

    // Must come before the removal below, which deletes what is read here.
    run.files = collect_files(work_dir);
    if (own_dir) {
        if (std::getenv("SEGMORA_KEEP_TMP") != nullptr) {
            std::fprintf(stderr, "kept %s\n", work_dir.c_str());
        } else {
            std::error_code ignored;
            fs::remove_all(work_dir, ignored);
        }
    }
    EXPECT_FALSE(run.timed_out) << "segmora ran longer than " << run_time_limit << " s and was killed";
    return run;
}

// Options {"-q"} and after {"0.00", "EOF"} give "-q in.mp3 0.00 EOF", or "-q - 0.00 EOF" from a
// pipe. In the file case standard input is empty and closed at once.
ProgramRun run_on_input(const std::vector<std::string>& options, const std::string& input, bool from_pipe,
                        const std::vector<std::string>& after)
{
    std::vector<std::string> args = options;
    args.emplace_back(from_pipe ? "-" : "in.mp3");
    args.insert(args.end(), after.begin(), after.end());
    RunSetup setup;
    if (!from_pipe)
        setup.files["in.mp3"] = input;
    return run_program(args, from_pipe ? input : "", setup);
}
