#include "cddb/net_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cddb/freedb_settings.h"
#include "common/exit.h"
#include "common/exit_status.h"

namespace {

int timeout_milliseconds()
{
    return net_timeout_seconds() * 1000;
}

// Waits until the descriptor is ready for the events or the idle limit passes. Returns false on
// the limit (errno ETIMEDOUT) or a failed poll.
bool wait_ready(int descriptor, short events)
{
    pollfd entry{descriptor, events, 0};
    while (true) {
        // An interrupted poll starts again with the full limit. Error and hang-up conditions also
        // count as ready, so the caller learns of them from its next socket call.
        int ready = poll(&entry, 1, timeout_milliseconds());
        if (ready > 0)
            return true;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

bool set_port(sockaddr_storage& storage, int port)
{
    if (port < 1 || port > 65535)
        return false;
    if (storage.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(storage).sin_port = htons(static_cast<std::uint16_t>(port));
    else if (storage.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(storage).sin6_port = htons(static_cast<std::uint16_t>(port));
    else
        return false;
    return true;
}

// One connect attempt under the idle limit. Returns the connected descriptor, or -1 with errno
// set: a failed socket call is reported at once, as it is not a matter of this address.
int try_connect(const NetAddress& address, int port)
{
    // The port goes into a copy, so the caller's address stays free of it and can serve another
    // port later.
    NetAddress target = address;
    if (!set_port(target.storage, port)) {
        errno = EINVAL;
        return -1;
    }
    int descriptor = socket(target.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        system_error_exit("socket");
    // owner closes the descriptor on each early return below; release at the end hands it to the
    // caller.
    NetSocket owner(descriptor);
    if (connect(descriptor, reinterpret_cast<const sockaddr*>(&target.storage), target.length) != 0) {
        if (errno != EINPROGRESS)
            return -1;
        if (!wait_ready(descriptor, POLLOUT))
            return -1;
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return -1;
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    // Blocking from here on; sends and receives wait through poll.
    int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    // Limits a blocking send: one that times out with nothing sent fails with EAGAIN, which
    // send_all reports as ETIMEDOUT.
    timeval limit{net_timeout_seconds(), 0};
    setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return owner.release();
}

}  // namespace

NetSocket& NetSocket::operator=(NetSocket&& other) noexcept
{
    if (this != &other) {
        // The old connection must be closed before its number is overwritten, or it would leak;
        // the self-move test keeps a socket from closing itself.
        close();
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

void NetSocket::close()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
}

NetSocket connect_to_host(const char* host, int port, NetAddress& used)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int status = getaddrinfo(host, nullptr, &hints, &found);
    if (status != 0) {
        const char* reason = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
        std::fprintf(stderr, "%s: %s\n", host, reason);
        error_exit("", exit_status::failure);
    }
    int last_error = ECONNREFUSED;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof used.storage)
            continue;
        NetAddress candidate;
        std::memcpy(&candidate.storage, entry->ai_addr, entry->ai_addrlen);
        candidate.length = entry->ai_addrlen;
        int descriptor = try_connect(candidate, port);
        if (descriptor >= 0) {
            freeaddrinfo(found);
            used = candidate;
            return NetSocket(descriptor);
        }
        last_error = errno;
    }
    freeaddrinfo(found);
    errno = last_error;
    system_error_exit("connect");
}

NetSocket connect_to_address(const NetAddress& address, int port)
{
    int descriptor = try_connect(address, port);
    if (descriptor < 0)
        system_error_exit("connect");
    return NetSocket(descriptor);
}

void send_all(NetSocket& socket, const char* bytes, std::size_t count)
{
    std::size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL: a server that went away is a failed send, not a silent end by SIGPIPE.
        ssize_t result = send(socket.descriptor(), bytes + sent, count - sent, MSG_NOSIGNAL);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                errno = ETIMEDOUT;
            system_error_exit("send");
        }
        // send may take fewer bytes than offered; the loop goes on from the first unsent one.
        sent += static_cast<std::size_t>(result);
    }
}

long receive_some(NetSocket& socket, char* buffer, std::size_t count)
{
    // Data, a close by the peer and a socket error each end this wait; recv then tells them apart.
    if (!wait_ready(socket.descriptor(), POLLIN))
        return -1;
    while (true) {
        ssize_t result = recv(socket.descriptor(), buffer, count, 0);
        if (result >= 0 || errno != EINTR)
            return static_cast<long>(result);
    }
}
