/*
 * Two loopback TCP peers: a relay that copies bytes between its clients and a list of target
 * ports, and a listener that never answers. The relay opens its listener and stop pipe, then
 * starts a thread that alone handles the connections until a byte in the pipe ends it. The silent
 * listener has no thread: it leaves handshakes to the kernel and can fill its own queue so that
 * further connects hang.
 */
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <support/local_sshd.h>
#include <support/loopback_tcp.h>

namespace nerim::test {
namespace {

int loopbackSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

// Lives on the heap because the thread holds a plain pointer to it, which stays valid until the
// destructor has joined the thread.
struct TCPRelay::State {
    std::vector<std::uint16_t> targets;
    int listener = -1;
    std::uint16_t port = 0;
    // The thread polls the read end [0]; the destructor writes to [1].
    int stopPipe[2] = {-1, -1};
    std::thread thread;

    // One thread relays every pair: each pair is (client, server) and copies both ways.
    void run() {
        std::vector<std::pair<int, int>> pairs;
        std::size_t accepted = 0;
        char buffer[65536];
        for (;;) {
            // Rebuilt each round to match `pairs`: the stop pipe is 0, the listener 1, and pair i
            // has 2 + 2i for its client and 3 + 2i for its server, so pair 1 is at 4 and 5.
            std::vector<pollfd> fds{{stopPipe[0], POLLIN, 0}, {listener, POLLIN, 0}};
            for (auto [a, b] : pairs) {
                fds.push_back({a, POLLIN, 0});
                fds.push_back({b, POLLIN, 0});
            }
            // After a failed poll, such as one interrupted by a signal, revents mean nothing, so
            // the round starts over.
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                continue;
            }
            if (fds[0].revents) {
                break;
            }
            const std::size_t polled = pairs.size(); // fds covers these; a new pair waits
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    const int server = loopbackSocket();
                    // Targets take turns: with two of them, clients 0, 1, 2 go to targets 0, 1, 0.
                    // The count moves on even when the connect fails, so the next client tries the
                    // next target. The list must not be empty, as its size is the divisor.
                    auto address = loopbackAddress(targets[accepted++ % targets.size()]);
                    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
                        0) {
                        pairs.emplace_back(client, server);
                    } else {
                        ::close(client);
                        ::close(server);
                    }
                }
            }
            std::vector<std::pair<int, int>> alive;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                // A pair accepted in this round has no entry in `fds`, and indexing it would run
                // past the end.
                if (i >= polled) {
                    alive.push_back(pairs[i]);
                    continue;
                }
                auto [a, b] = pairs[i];
                bool open = true;
                for (auto [from, to, revents] : {std::tuple{a, b, fds[2 + 2 * i].revents},
                                                 std::tuple{b, a, fds[3 + 2 * i].revents}}) {
                    // Any event leads to the read, hang-ups and errors too: the read then returns
                    // 0 or -1 and ends the pair. Once one direction has failed, the other is
                    // skipped.
                    if (!open || revents == 0) {
                        continue;
                    }
                    const ssize_t n = ::read(from, buffer, sizeof buffer);
                    // The sockets block, so a send that takes fewer than n bytes has failed.
                    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that
                    // would end the test process. End of stream one way closes both ways;
                    // half-open connections are not kept.
                    if (n <= 0 ||
                        ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                        open = false;
                    }
                }
                if (open) {
                    alive.emplace_back(a, b);
                } else {
                    ::close(a);
                    ::close(b);
                }
            }
            pairs.swap(alive);
        }
        for (auto [a, b] : pairs) {
            ::close(a);
            ::close(b);
        }
    }
};

TCPRelay::TCPRelay(std::vector<std::uint16_t> targets) : state_(std::make_unique<State>()) {
    state_->targets = std::move(targets);
    state_->listener = loopback::listenOn(state_->port, 16);
    if (::pipe2(state_->stopPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create a pipe");
    }
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

// The byte wakes the thread from its endless poll. The join must come before the closes, because
// the thread uses these descriptors until it ends.
TCPRelay::~TCPRelay() {
    const char stop = 1;
    [[maybe_unused]] auto n = ::write(state_->stopPipe[1], &stop, 1);
    state_->thread.join();
    ::close(state_->listener);
    ::close(state_->stopPipe[0]);
    ::close(state_->stopPipe[1]);
}

std::uint16_t TCPRelay::port() const {
    return state_->port;
}

SilentListener::SilentListener(Queue queue) {
    // Connections complete in the kernel's queue; nobody ever accepts or writes.
    fd_ = loopback::listenOn(port_, queue == Queue::full ? 0 : 16);
    if (queue == Queue::full) {
        // A backlog of 0 queues one connection; past it the kernel drops new SYNs.
        for (int i = 0; i < 2; ++i) {
            // The first filler takes the only place in the queue; the second finds it full and
            // stays in progress.
            const int filler = loopbackSocket();
            auto address = loopbackAddress(port_);
            ::fcntl(filler, F_SETFL, O_NONBLOCK);
            // Non-blocking: the handshake that the full queue holds up stays in progress.
            if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                errno != EINPROGRESS) {
                ::close(filler);
                throw std::runtime_error("cannot queue a connection on 127.0.0.1");
            }
            fillers_.push_back(filler);
        }
    }
}

SilentListener::~SilentListener() {
    for (int filler : fillers_) {
        ::close(filler);
    }
    ::close(fd_);
}

} // namespace nerim::test
