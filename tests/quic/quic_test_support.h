/*
 * Turns the library's callback answers into values a test can wait for, and sets up the conditions
 * tests run under. A test passes the handler of an Expected to an asynchronous call and then
 * blocks in get(); the connect, open, write and read helpers wrap that pattern, and a failed
 * connect or open is recorded as a test failure. The runtime options are shared by the whole
 * process, so the scoped classes must be in place before the connect they should affect and must
 * end in reverse order.
 */
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <quic/quic_client.h>
#include <quic/testing.h>
#include <support/quic_test_server.h>

namespace nerim::quic::test {

using namespace std::chrono_literals;

// A result that a library thread hands to the test thread.
class Expected {
public:
    Expected() : promise_(std::make_shared<std::promise<QuicResult>>()) {
        future_ = promise_->get_future();
    }
    // The handler shares ownership of the promise, so a result that comes after the Expected is
    // gone still has somewhere to go. It serves one operation, as setting a promise twice throws.
    QuicHandler handler() {
        return [promise = promise_](QuicResult result) { promise->set_value(std::move(result)); };
    }
    // Can be called once, because the future is empty after its result is taken. On a timeout it
    // records a failure and returns code -100, so a caller's check for 0 fails as well instead of
    // the test hanging.
    QuicResult get(std::chrono::milliseconds timeout = 10s) {
        if (future_.wait_for(timeout) != std::future_status::ready) {
            ADD_FAILURE() << "no result in time";
            return {-100, 0, {}};
        }
        return future_.get();
    }
    // Leaves the result in place, so get() can still follow.
    bool ready(std::chrono::milliseconds within = 0ms) const {
        return future_.wait_for(within) == std::future_status::ready;
    }

private:
    std::shared_ptr<std::promise<QuicResult>> promise_;
    std::future<QuicResult> future_;
};

inline std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Connects to 127.0.0.1:port and accepts the connection.
inline QuicConnection connect_accepted(std::uint16_t port, std::string_view alpn = "nerim/1",
                                       std::vector<std::uint8_t>* certificate = nullptr) {
    Expected done;
    QuicConnection::connect("127.0.0.1", port, "localhost", alpn, done.handler());
    auto result = done.get();
    EXPECT_EQ(result.code, 0) << result.text();
    // ASSERT macros need a function that returns void, so the failure is recorded above and an
    // empty connection is returned.
    if (result.code != 0) {
        return {};
    }
    if (certificate != nullptr) {
        *certificate = result.data;
    }
    QuicConnection connection(result.value);
    EXPECT_EQ(connection.accept(), 0);
    return connection;
}

inline QuicStream open_stream(const QuicConnection& connection) {
    Expected opened;
    connection.open_stream(opened.handler());
    auto result = opened.get();
    EXPECT_EQ(result.code, 0) << result.text();
    // Id 0 stands for no stream, matching what the C interface returns when an open is refused.
    return QuicStream(result.code == 0 ? result.value : 0);
}

// Makes a single write and checks nothing itself; the caller looks at the code and at the byte
// count in value.
inline QuicResult write_all(const QuicStream& stream, std::span<const std::uint8_t> data,
                            std::chrono::milliseconds timeout = 10s) {
    Expected written;
    stream.write(data, written.handler());
    return written.get(timeout);
}

// Reads until the end of the stream (or a failure), returning the bytes.
inline std::vector<std::uint8_t> read_to_end(const QuicStream& stream, QuicResult* last = nullptr,
                                             std::chrono::milliseconds timeout = 10s) {
    // Any code other than 0 ends the loop, an ordinary end as well as a failure or a timeout, so a
    // caller that must tell them apart passes last. The timeout applies to each read and not to
    // the whole stream.
    std::vector<std::uint8_t> all;
    for (;;) {
        Expected read;
        stream.read(65'536, read.handler());
        auto result = read.get(timeout);
        if (result.code != 0) {
            if (last != nullptr) {
                *last = result;
            }
            return all;
        }
        all.insert(all.end(), result.data.begin(), result.data.end());
    }
}

// Changes the runtime's test options for one scope and restores the ones before; connects
// started meanwhile keep what they took.
class ScopedRuntimeOptions {
public:
    // Setting empty options is the way to learn the current ones, which the call returns. The edit
    // is applied to a copy of those, so scopes add up: a lookup set inside a time scale of 0.2
    // keeps the 0.2.
    explicit ScopedRuntimeOptions(const std::function<void(testing::RuntimeTestOptions&)>& edit)
        : previous_(testing::configure_runtime({})) {
        testing::RuntimeTestOptions changed = previous_;
        edit(changed);
        testing::configure_runtime(std::move(changed));
    }
    ~ScopedRuntimeOptions() { testing::configure_runtime(previous_); }
    // A copy would restore the same earlier options a second time, at the end of its own scope.
    ScopedRuntimeOptions(const ScopedRuntimeOptions&) = delete;
    ScopedRuntimeOptions& operator=(const ScopedRuntimeOptions&) = delete;

private:
    testing::RuntimeTestOptions previous_;
};

// The time scale for one scope.
class ScopedTimeScale : public ScopedRuntimeOptions {
public:
    explicit ScopedTimeScale(double factor)
        : ScopedRuntimeOptions([factor](auto& options) { options.time_scale = factor; }) {}
};

// A test lookup for one scope.
class ScopedLookup : public ScopedRuntimeOptions {
public:
    // Moving from the reference works because the base constructor runs the edit while the
    // parameter is still alive.
    explicit ScopedLookup(testing::TestLookup lookup)
        : ScopedRuntimeOptions([&lookup](auto& options) { options.lookup = std::move(lookup); }) {}
};

// A UDP socket bound to an unused loopback port, which answers nothing: a silent peer while
// open, and, once closed, a port the kernel answers as unreachable.
class LoopbackUdpPort {
public:
    LoopbackUdpPort() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in the address is 0, which makes the kernel pick a free one; getsockname then
        // reads back which it was.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback UDP port";
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackUdpPort() { close(); }
    LoopbackUdpPort(const LoopbackUdpPort&) = delete;
    LoopbackUdpPort& operator=(const LoopbackUdpPort&) = delete;

    std::uint16_t port() const { return port_; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            // Marks the socket as closed, so the destructor does not close the same number again
            // after an early close().
            fd_ = -1;
        }
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

} // namespace nerim::quic::test
