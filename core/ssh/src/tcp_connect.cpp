/*
 * Resolves a host name and opens a TCP connection to it while the calling thread stays responsive.
 * The lookup runs on a detached thread that leaves its result in shared state and signals the wake
 * event; the caller sleeps in the supplied wait until then. The addresses are tried one after
 * another, and the first that connects is configured and returned. A single deadline spans both
 * phases, and an exception from the wait ends the whole attempt.
 */
#include "tcp_connect.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <core/ssh/nerim_ssh_error.h>

namespace nerim::detail {
namespace {

struct AddressListDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// A lookup on a thread of its own, which keeps only this state (and the wake event) alive, so
// that a connection closed during a slow lookup does not wait for it.
struct Lookup {
    std::mutex lock;
    bool done = false;
    int status = 0;
    AddressList addresses;
};

AddressList lookUp(const std::string& host, std::uint16_t port, SteadyTime deadline,
                   const std::shared_ptr<WakeEvent>& wake, const WaitForSocket& wait) {
    auto lookup = std::make_shared<Lookup>();
    // The captures are copies, so the thread can finish its lookup even after the caller has left
    // by an exception.
    std::thread([lookup, wake, host, service = std::to_string(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* list = nullptr;
        const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        {
            std::lock_guard guard(lookup->lock);
            lookup->done = true;
            lookup->status = status;
            lookup->addresses.reset(list);
        }
        // Signalled after the result is stored, so a woken caller finds done set. The eventfd
        // keeps its count, so a signal landing between the caller's check and its wait is not
        // lost.
        wake->signal();
    }).detach();
    for (;;) {
        {
            std::lock_guard guard(lookup->lock);
            if (lookup->done) {
                if (lookup->status != 0) {
                    throw NerimSSHTransportError(::gai_strerror(lookup->status));
                }
                return std::move(lookup->addresses);
            }
        }
        wait(-1, 0, deadline);
    }
}

void setOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

void configure(int fd, const TCPOptions& options) {
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // The cast truncates to whole seconds, and the option rejects 0: 500 ms becomes 0 and is
    // raised to 1, while 15500 ms becomes 15.
    const auto idle = std::max<long>(
        1, std::chrono::duration_cast<std::chrono::seconds>(options.keepaliveIdle).count());
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(idle));
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(idle));
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(options.userTimeout.count()));
}

// Returns the connected socket, or -1 with errno set.
int connectOne(const addrinfo& address, SteadyTime deadline, const WaitForSocket& wait) {
    const int fd =
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    try {
        if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                // close may overwrite errno, which the caller reads as the reason for the -1.
                const int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            // A false return means a wake without readiness, so waiting resumes; only readiness or
            // an exception leaves the loop.
            while (!wait(fd, POLLOUT, deadline)) {
            }
            // Writability says only that the connect has finished; SO_ERROR tells whether it
            // succeeded.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                ::close(fd);
                errno = error;
                return -1;
            }
        }
    } catch (...) {
        ::close(fd);
        // The descriptor has no owner object yet, so it is closed before the exception leaves.
        throw;
    }
    return fd;
}

} // namespace

int connectTCP(const std::string& host, std::uint16_t port, SteadyTime deadline,
               const std::shared_ptr<WakeEvent>& wake, const WaitForSocket& wait,
               const TCPOptions& options) {
    const auto addresses = lookUp(host, port, deadline, wake, wait);
    int lastError = EHOSTUNREACH;
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        const int fd = connectOne(*address, deadline, wait);
        if (fd >= 0) {
            configure(fd, options);
            return fd;
        }
        // Only the last address's failure is reported; EHOSTUNREACH stands if there was none to
        // try.
        lastError = errno;
    }
    throw NerimSSHTransportError(std::strerror(lastError));
}

} // namespace nerim::detail
