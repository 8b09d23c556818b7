// The small socket layer of the freedb client: a name lookup, TCP connections that close
// themselves, and sends and receives that give up after the idle limit of net_timeout_seconds().
// System failures end the run as the client's callers expect: the call's name and the system's
// text on standard error, status 1.
#pragma once

#include <sys/socket.h>

#include <cstddef>

// An address found by the lookup, kept so that a second connection to the same server (the read
// after the search) does not look the name up again.
struct NetAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// A connected TCP socket; closes itself.
class NetSocket {
public:
    NetSocket() = default;
    explicit NetSocket(int descriptor) : descriptor_(descriptor) {}
    NetSocket(NetSocket&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
    NetSocket& operator=(NetSocket&& other) noexcept;
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;
    ~NetSocket() { close(); }

    void close();
    // Gives the descriptor up without closing it.
    [[nodiscard]] int release()
    {
        int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    [[nodiscard]] int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
};

// Looks the host up (getaddrinfo) and connects to the first of its addresses that accepts, on
// the port. Stores that address in used. A failed lookup prints "host: reason" and ends the run
// (status 1); when no address accepts, perror("connect") and status 1; a failed socket call,
// perror("socket") and status 1. A port outside 1 to 65535 fails as a connect does.
NetSocket connect_to_host(const char* host, int port, NetAddress& used);

// Connects to a known address on the port, with the same failures.
NetSocket connect_to_address(const NetAddress& address, int port);

// Sends all bytes. A failure (or the idle limit) prints perror("send") and ends the run, status 1.
void send_all(NetSocket& socket, const char* bytes, std::size_t count);

// Receives at most count bytes. Returns the number received, 0 when the peer closed, or -1 when
// the receive failed or nothing came within the idle limit.
[[nodiscard]] long receive_some(NetSocket& socket, char* buffer, std::size_t count);
