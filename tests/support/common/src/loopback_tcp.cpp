/*
 * Wraps blocking IPv4 sockets for loopback use and runs a small threaded server on them. The
 * server's accept thread records each connection and starts a thread that serves it. Shutting
 * sockets down is what wakes blocked threads, and descriptors are closed only after the threads
 * are joined.
 */
#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <support/loopback_tcp.h>

namespace nerim::test {

namespace loopback {

namespace {

// When the limit passes, a blocked recv or send fails, which ends the loops below.
void setTimeouts(int fd) {
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

} // namespace

// The address keeps port 0, so bind lets the kernel choose; getsockname then reads the choice
// back.
int listenOn(std::uint16_t& port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int connectTo(std::uint16_t port, const char* address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &peer.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        // close may change errno, which the caller reads for the reason of the failure.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    setTimeouts(fd);
    return fd;
}

// send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a closed
// peer into an error instead of a SIGPIPE that would end the test program. An error ends the write
// without a report.
void writeAll(int fd, const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t wrote =
            ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
        if (wrote <= 0) {
            return;
        }
        offset += static_cast<std::size_t>(wrote);
    }
}

std::string readToEnd(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

bool closedByPeer(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            // A timeout leaves another errno (EAGAIN), so a connection that is merely silent gives
            // false.
            return errno == ECONNRESET || errno == EPIPE;
        }
    }
}

} // namespace loopback

LoopbackTarget::LoopbackTarget(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    listener_ = loopback::listenOn(port_, 64);
    acceptor_ = std::thread([this] {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // The destructor's shutdown of the listener makes accept4 fail, which ends this
            // thread.
            if (fd < 0) {
                return;
            }
            timeval limit{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            // Counted before the serving thread starts, so serve_ already sees its own connection
            // in accepted().
            ++accepted_;
            std::lock_guard lock(mutex_);
            connections_.push_back(fd);
            threads_.emplace_back([this, fd] {
                serve_(fd);
                ::shutdown(fd, SHUT_RDWR);
            });
        }
    });
}

LoopbackTarget::~LoopbackTarget() {
    ::shutdown(listener_, SHUT_RDWR);
    // Once the accept thread has ended, no connection or thread can be added behind the loops
    // below.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (const int fd : connections_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        threads.swap(threads_);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Closing earlier could let the kernel give the same number to another file while a serving
    // thread still uses it.
    for (const int fd : connections_) {
        ::close(fd);
    }
    ::close(listener_);
}

} // namespace nerim::test
