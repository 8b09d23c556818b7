/*
 * Plays the far end of a connection for the tests, on loopback ports: scripted servers, a
 * recording relay, a listener with a full queue, a port that refuses, and a tinyproxy process.
 * Server and relay run serve() in a LoopbackService thread, which takes one connection at a time
 * from next_connection() and must finish it with record(). requests() waits until that thread is
 * idle and then copies what was recorded; the mutex guards the list and the serving_ flag. stop()
 * wakes the thread through a pipe and joins it.
 */
#include "cddb/stand_in_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/files.h"

namespace {

using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 at a port the system picks; stores the port.
int listen_on_loopback(int& port)
{
    // Close-on-exec keeps the socket out of programs the test process starts; a child holding a
    // copy would keep the port open after close().
    int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    int one = 1;
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 at bind, which makes the system choose one; getsockname then overwrites
    // address with the port chosen. If a step fails, port keeps its old value.
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(descriptor, 16) != 0 ||
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(descriptor);
        return -1;
    }
    port = ntohs(address.sin_port);
    return descriptor;
}

int connect_to_loopback(int port)
{
    int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// Whether a connection waits in the listener's queue.
bool connection_waiting(int listener)
{
    // A timeout of 0 only looks and does not wait, and the connection stays in the queue. poll
    // skips a negative descriptor, so a listener that failed to open counts as having none
    // waiting.
    pollfd entry{listener, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

int milliseconds_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting without end.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// consumed_ marks the end of the last match, so successive calls for "\n" step through the lines:
// with "a\nb\n" received, the first call leaves it at 2 and the second at 4. The deadline covers
// the whole call, not each recv. On failure the bytes read so far stay in received_.
bool PeerConnection::read_until(std::string_view text, int seconds)
{
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (true) {
        // Searched before waiting, since one recv may have brought several lines. The whole
        // unconsumed part is searched again each time, so a text split over two recv calls is
        // found.
        std::size_t found = received_.find(text, consumed_);
        if (found != std::string::npos) {
            consumed_ = found + text.size();
            return true;
        }
        if (descriptor_ < 0)
            return false;
        pollfd entry{descriptor_, POLLIN, 0};
        int ready = poll(&entry, 1, milliseconds_left(deadline));
        if (ready <= 0)
            return false;
        char buffer[4096];
        ssize_t got = recv(descriptor_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        received_.append(buffer, static_cast<std::size_t>(got));
    }
}

// Collects the rest until the client closes, the time is up or an error comes. It leaves consumed_
// alone, and returns at once if the script has already closed the connection.
void PeerConnection::read_to_end(int seconds)
{
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (descriptor_ >= 0) {
        pollfd entry{descriptor_, POLLIN, 0};
        if (poll(&entry, 1, milliseconds_left(deadline)) <= 0)
            return;
        char buffer[4096];
        ssize_t got = recv(descriptor_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        received_.append(buffer, static_cast<std::size_t>(got));
    }
}

void PeerConnection::send(std::string_view bytes)
{
    std::size_t sent = 0;
    while (descriptor_ >= 0 && sent < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
        // that has gone away into an error result; otherwise SIGPIPE would end the test process.
        ssize_t result = ::send(descriptor_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0)
            return;
        sent += static_cast<std::size_t>(result);
    }
}

void PeerConnection::close()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    // Lets a script close the connection and serve() close it again: a second close of the same
    // number could hit a descriptor opened in the meantime.
    descriptor_ = -1;
}

LoopbackService::LoopbackService()
{
    listener_ = listen_on_loopback(port_);
    // Accepts only what poll announced; a client that went away meanwhile must not block it.
    if (listener_ >= 0)
        fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) | O_NONBLOCK);
    // Without the pipe the thread could not be told to end, so start() then starts none.
    if (listener_ >= 0 && pipe2(stop_pipe_, O_CLOEXEC) != 0)
        stop_pipe_[0] = stop_pipe_[1] = -1;
}

// Called from the derived constructors, once their members are set: the thread runs the derived
// serve(), which uses those members at once.
void LoopbackService::start()
{
    if (listener_ >= 0 && stop_pipe_[0] >= 0)
        thread_ = std::thread([this] { serve(); });
}

void LoopbackService::stop()
{
    // The byte is never read back, so the pipe stays readable: it first breaks the relay out of a
    // connection in progress and then makes next_connection() return -1.
    if (stop_pipe_[1] >= 0) {
        char byte = 0;
        (void)!write(stop_pipe_[1], &byte, 1);
    }
    if (thread_.joinable())
        thread_.join();
}

// Closes the descriptors but does not join. The thread must have been stopped before, as it polls
// them and as destroying a joinable std::thread ends the program.
LoopbackService::~LoopbackService()
{
    for (int* descriptor : {&stop_pipe_[0], &stop_pipe_[1], &listener_}) {
        if (*descriptor >= 0)
            close(*descriptor);
        *descriptor = -1;
    }
}

std::vector<std::string> LoopbackService::requests()
{
    // The client may have ended before its last connection was served to its end: wait until
    // no connection is being served or waits to be accepted.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (true) {
        {
            // The lock is released before the sleep, or record() could not get in to finish the
            // connection. After ten seconds the list is returned as it stands.
            std::lock_guard<std::mutex> lock(mutex_);
            if ((!serving_ && !connection_waiting(listener_)) || Clock::now() > deadline)
                return requests_;
        }
        usleep(2000);
    }
}

// Returns a connection the caller must close and record, or -1 when the service is to stop or poll
// fails.
int LoopbackService::next_connection()
{
    while (true) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Looked at before the listener, so connections still queued when stop() is called are not
        // served.
        if ((entries[1].revents & POLLIN) != 0)
            return -1;
        if ((entries[0].revents & POLLIN) != 0) {
            // Accepted and marked as served in one step, as requests() sees it.
            std::lock_guard<std::mutex> lock(mutex_);
            // If the client has gone, the non-blocking listener gives -1 here and the loop polls
            // again. On Linux the accepted socket does not inherit O_NONBLOCK.
            int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                serving_ = true;
                return connection;
            }
        }
    }
}

// Storing the bytes and clearing serving_ under one lock keeps requests() from seeing an idle
// service whose last request is missing. A connection never recorded would make it wait out its
// deadline.
void LoopbackService::record(std::string bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(bytes));
    serving_ = false;
}

StandInServer::StandInServer(std::vector<ServerScript> scripts) : scripts_(std::move(scripts))
{
    start();
}

void StandInServer::serve()
{
    // The first connection gets the first script and so on, which makes requests()[i] what
    // connection i sent. Connections beyond the last script are closed without being read, but
    // still recorded.
    for (std::size_t index = 0;; ++index) {
        int descriptor = next_connection();
        if (descriptor < 0)
            return;
        PeerConnection connection(descriptor);
        if (index < scripts_.size()) {
            scripts_[index](connection);
            // Takes in what the script did not wait for, so that the record holds all the client
            // sent.
            connection.read_to_end();
        }
        connection.close();
        record(connection.received());
    }
}

RecordingRelay::RecordingRelay(int target_port) : target_port_(target_port)
{
    start();
}

// Only the client's bytes are recorded; the target's answers are just passed on. If the target
// cannot be reached, the client's bytes are still recorded until it closes.
void RecordingRelay::serve()
{
    while (true) {
        int client = next_connection();
        if (client < 0)
            return;
        int target = connect_to_loopback(target_port_);
        std::string recorded;
        // Pump both ways until both sides have closed; a side that closes has its write half of
        // the other connection shut, as a proxy's client would see it.
        bool client_open = true;
        bool target_open = target >= 0;
        while (client_open || target_open) {
            // A side that has ended is entered as -1, which poll skips. Its socket would otherwise
            // stay readable and the loop would spin.
            pollfd entries[3] = {{client_open ? client : -1, POLLIN, 0},
                                 {target_open ? target : -1, POLLIN, 0},
                                 {stop_descriptor(), POLLIN, 0}};
            // Also gives up after 30 seconds in which neither side sends anything.
            if (poll(entries, 3, 30000) <= 0 || (entries[2].revents & POLLIN) != 0)
                break;
            char buffer[4096];
            // poll reports POLLHUP and POLLERR unasked; recv then returns the remaining bytes or
            // the end. Left out, they would wake poll again and again with nothing done.
            if (client_open && (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ssize_t got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    client_open = false;
                    // Only the sending half is shut, so the target learns that the request is over
                    // while its answer can still come back.
                    if (target_open)
                        shutdown(target, SHUT_WR);
                } else {
                    recorded.append(buffer, static_cast<std::size_t>(got));
                    if (target_open)
                        (void)!::send(target, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
                }
            }
            if (target_open && (entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ssize_t got = recv(target, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    target_open = false;
                    shutdown(client, SHUT_WR);
                } else {
                    (void)!::send(client, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
                }
            }
        }
        close(client);
        if (target >= 0)
            close(target);
        record(std::move(recorded));
    }
}

FullListener::FullListener()
{
    listener_ = listen_on_loopback(port_);
    // A second listen call on the same socket shrinks the queue to the smallest size. Nothing is
    // ever accepted, so once it is full Linux drops further attempts and a client waits instead of
    // being refused.
    if (listener_ < 0 || listen(listener_, 0) != 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    // More connections than the queue holds. They are non-blocking, because those that find no
    // room would hold up the constructor, and they stay open until the destructor so that the
    // queue stays full.
    for (int i = 0; i < 4; ++i) {
        int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0)
            break;
        (void)connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        waiting_.push_back(descriptor);
    }
    // Let the handshakes that fit the queue complete, so that the next one is the one dropped.
    usleep(100000);
}

FullListener::~FullListener()
{
    for (int descriptor : waiting_)
        close(descriptor);
    if (listener_ >= 0)
        close(listener_);
}

// The port is free only at this moment, since the socket is closed again and nothing reserves it.
// Gives 0 if none could be opened.
int unused_port()
{
    int port = 0;
    int descriptor = listen_on_loopback(port);
    if (descriptor >= 0)
        close(descriptor);
    return port;
}

int refusing_port()
{
    // Bound without SO_REUSEADDR, so that the system gives no other socket this port; kept open
    // until the test's process ends.
    static const int port = [] {
        // Bound but never put into listening, so a connection to it is refused. The descriptor is
        // not kept anywhere, and each call in the process gets the same port, or 0 if binding
        // failed.
        const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0)
            return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(descriptor);
            return 0;
        }
        return static_cast<int>(ntohs(address.sin_port));
    }();
    return port;
}

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password)
{
    directory_ = make_temp_dir();
    if (directory_.empty()) {
        failure_ = "no temporary directory";
        return;
    }
    // The proxy drops to an unprivileged user when started as root; it must be able to read its
    // configuration then.
    chmod(directory_.c_str(), 0755);
    // The port is free when picked, but a test running beside this one may bind it before the
    // proxy does: then the proxy ends at once and is started again on another port.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // True means no further attempt is worthwhile, not that the proxy runs: failure_ is empty
        // only if it does. After five lost ports it holds the last message.
        if (start(user, password))
            return;
    }
}

// The proxy's log as far as it is written; empty before the child has created it.
static std::string log_so_far(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts the proxy on a port free at the moment; true once it listens or failed for good.
bool Tinyproxy::start(const std::string& user, const std::string& password)
{
    port_ = unused_port();
    const std::string config = directory_ + "/tinyproxy.conf";
    {
        // The inner block closes the stream before the fork, so the proxy finds the whole
        // configuration on disk.
        std::ofstream out(config);
        out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n"
            << "LogLevel Info\nDisableViaHeader Yes\n";
        if (geteuid() == 0)
            out << "User nobody\nGroup nogroup\n";
        if (!user.empty())
            out << "BasicAuth " << user << " " << password << "\n";
    }
    const std::string log = directory_ + "/tinyproxy.log";
    pid_t pid = fork();
    if (pid == 0) {
        // The child's output goes to the log the parent searches below. It leaves by _exit, so
        // that it neither runs the test process's exit handlers nor flushes its copied buffers.
        int null = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null < 0 || out < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        // With -d the proxy stays in the foreground, so pid_ is the proxy itself and the
        // destructor's signal reaches it.
        execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) {
        failure_ = std::string("fork: ") + std::strerror(errno);
        return true;
    }
    pid_ = pid;
    // A connection alone proves nothing: whoever took the port would answer it. The proxy's own
    // log says when its socket is bound and it accepts.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (log_so_far(log).find("Accepting connections") != std::string::npos) {
            // Tried as well as the log line; if it fails, the loop goes on waiting. Success clears
            // the message an earlier attempt may have left.
            int probe = connect_to_loopback(port_);
            if (probe >= 0) {
                close(probe);
                failure_.clear();
                return true;
            }
        }
        int status = 0;
        // WNOHANG returns at once while the child runs. Once it is reaped, pid_ must be reset, or
        // the destructor would signal a number the system may have given to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            const std::string said = read_file(log);
            failure_ = "tinyproxy ended at once: " + said;
            // Another listener took the port first: try again elsewhere.
            return said.find("Could not create listening sockets") == std::string::npos;
        }
        usleep(20000);
    }
    // The process still runs here, so pid_ is kept for the destructor to end it.
    failure_ = "tinyproxy did not listen: " + read_file(log);
    return true;
}

Tinyproxy::~Tinyproxy()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits until the proxy has ended, so that no zombie is left and it no longer writes to
        // the directory removed next.
        waitpid(pid_, &status, 0);
    }
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

// The server speaks first, then gives one answer for each line received. If a line does not come,
// the script ends there and the remaining answers are not sent. The strings are captured by copy,
// as the script runs later in the service's thread.
ServerScript cddb_server(std::string greeting, std::string hello_answer, std::string read_answer)
{
    return [=](PeerConnection& connection) {
        connection.send(greeting);
        if (!connection.read_until("\n"))
            return;
        connection.send(hello_answer);
        if (!connection.read_until("\n"))
            return;
        connection.send(read_answer);
    };
}

// Answers after the first line, without waiting for the rest of the request. The page goes out as
// given, with no head added, and closing marks its end.
ServerScript search_page_server(std::string page)
{
    return [=](PeerConnection& connection) {
        if (connection.read_until("\n"))
            connection.send(page);
        connection.close();
    };
}

// Waits for head_end, so the record holds the request's head before the answer goes out. If it
// does not come, the connection is closed without an answer.
ServerScript http_server(std::string answer, std::string head_end)
{
    return [=](PeerConnection& connection) {
        if (connection.read_until(head_end))
            connection.send(answer);
        connection.close();
    };
}
