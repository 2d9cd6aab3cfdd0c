#pragma once
// Plain TCP on loopback for tests and benchmarks: blocking client sockets with 10-second
// timeouts, and a small server whose every connection runs a function on a thread of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nerim::test {

// Every socket has a 10-second receive and send timeout, so a fault fails a test instead of
// hanging.
namespace loopback {

// A socket listening on 127.0.0.1 at a port the kernel picks, which it stores in `port`;
// throws std::runtime_error when the kernel refuses.
int listenOn(std::uint16_t& port, int backlog);
// A connected socket, or -1 with errno set.
int connectTo(std::uint16_t port, const char* address = "127.0.0.1");
void writeAll(int fd, const std::string& bytes);
// Reads until the end of file, an error or the timeout.
std::string readToEnd(int fd);
// True once the peer closed or reset the connection within the timeout (bytes before are
// dropped).
bool closedByPeer(int fd);

} // namespace loopback

// A TCP server on 127.0.0.1 at a port of its own; every connection is served by `serve` on a
// thread of its own, given the socket (shut down when `serve` returns, closed with the object).
// Threads: the accept thread and one per connection; the destructor wakes and joins them.
class LoopbackTarget {
public:
    explicit LoopbackTarget(std::function<void(int fd)> serve);
    ~LoopbackTarget();
    LoopbackTarget(const LoopbackTarget&) = delete;
    LoopbackTarget& operator=(const LoopbackTarget&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t accepted() const { return accepted_.load(); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::function<void(int)> serve_;
    std::atomic<std::size_t> accepted_{0};
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace nerim::test
