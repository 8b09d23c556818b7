// Network peers for the freedb client's tests, all on loopback at ports the system picks: a
// stand-in freedb server that plays a script per connection and records every byte it receives,
// a recording relay to put in front of a real proxy, and a real tinyproxy.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One accepted connection, as a server script sees it.
class PeerConnection {
public:
    explicit PeerConnection(int descriptor) : descriptor_(descriptor) {}
    // Reads until what this connection received contains the text, the peer closes, or the
    // seconds pass. Returns whether the text came.
    bool read_until(std::string_view text, int seconds = 10);
    // Reads until the peer closes or the seconds pass.
    void read_to_end(int seconds = 10);
    void send(std::string_view bytes);
    // Closes now; what the peer sends afterwards is not recorded.
    void close();
    [[nodiscard]] bool closed() const { return descriptor_ < 0; }
    [[nodiscard]] const std::string& received() const { return received_; }
    [[nodiscard]] int descriptor() const { return descriptor_; }

private:
    int descriptor_;
    std::string received_;
    std::size_t consumed_ = 0;  // read_until looks behind what it has matched before
};

using ServerScript = std::function<void(PeerConnection&)>;

// A listener on 127.0.0.1 with a thread that serves one connection after the other and keeps
// a record of the bytes each connection brought.
class LoopbackService {
public:
    LoopbackService(const LoopbackService&) = delete;
    LoopbackService& operator=(const LoopbackService&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // The bytes received on each connection, in the order the connections came, once every
    // connection made so far has been served to its end (at most 10 s).
    [[nodiscard]] std::vector<std::string> requests();

protected:
    LoopbackService();
    // Stops the thread; called by the destructor of the derived class, before its members go.
    void stop();
    // Starts the thread; serve() runs there.
    void start();
    // Waits for the next connection; -1 once the service stops.
    int next_connection();
    void record(std::string bytes);
    [[nodiscard]] int stop_descriptor() const { return stop_pipe_[0]; }
    virtual void serve() = 0;
    virtual ~LoopbackService();

private:
    int listener_ = -1;
    int port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    bool serving_ = false;  // a connection is accepted and not yet recorded
    std::thread thread_;
};

// Accepts connections one after the other; the n-th runs the n-th script (later ones are closed
// at once). After a script returns, the connection is read to its end (so that the client's last
// words are recorded) unless the script closed it.
class StandInServer : public LoopbackService {
public:
    explicit StandInServer(std::vector<ServerScript> scripts);
    ~StandInServer() override { stop(); }

private:
    void serve() override;
    std::vector<ServerScript> scripts_;
};

// Forwards each connection to 127.0.0.1:target_port and records what the client sent.
class RecordingRelay : public LoopbackService {
public:
    explicit RecordingRelay(int target_port);
    ~RecordingRelay() override { stop(); }

private:
    void serve() override;
    int target_port_;
};

// A tinyproxy process listening on loopback, with Basic authentication when a user is given.
class Tinyproxy {
public:
    explicit Tinyproxy(const std::string& user = "", const std::string& password = "");
    ~Tinyproxy();
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    // False when tinyproxy could not be started (the test then fails with the reason).
    [[nodiscard]] bool running() const { return pid_ > 0; }
    [[nodiscard]] const std::string& failure() const { return failure_; }
    [[nodiscard]] int port() const { return port_; }

private:
    bool start(const std::string& user, const std::string& password);

    pid_t pid_ = -1;
    int port_ = 0;
    std::string directory_;
    std::string failure_;
};

// A listener whose queue of waiting connections is full and never accepted: a connect to it
// waits until the client gives up, as with a server that has gone silent.
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    [[nodiscard]] int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> waiting_;
};

// A port on 127.0.0.1 that nothing listens on at the moment of the call (a test beside this one
// may take it a moment later: only for a server that is about to bind it).
int unused_port();

// A port on 127.0.0.1 that refuses every connection for as long as the test runs: bound and never
// listening, so that no other socket is given it.
int refusing_port();

// The answer of a CDDB protocol server: greeting, hello answer, then the entry for the read,
// with the protocol's CRLF line ends; the read's answer is given as it is sent.
ServerScript cddb_server(std::string greeting, std::string hello_answer, std::string read_answer);

// An HTTP/0.9 search page server: the bare page after the one-line request.
ServerScript search_page_server(std::string page);

// An HTTP server: reads the request head up to its end (CRLF lines as a proxy forwards them; a
// stand-in proxy reads the client's LF lines), then sends the answer as it is and closes.
ServerScript http_server(std::string answer, std::string head_end = "\r\n\r\n");
