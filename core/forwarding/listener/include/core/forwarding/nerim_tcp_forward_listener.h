#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <core/client/nerim_tcp_forward_stream.h>
#include <core/forwarding/nerim_tcp_forward_rule.h>
#include <core/platform/actor.h>
#include <core/platform/clock.h>
#include <core/platform/task.h>

namespace nerim {

// Where a listener runs: its strand over the core executor, the owner's executor (the GUI
// executor in the application) for the callbacks, and the continuous clock of its time limits
// (a fake one in tests). The owner's executor must stay usable until stop returned, or until the
// listener is gone when it is never stopped.
struct NerimTCPForwardEnvironment {
    asio::any_io_executor coreExecutor;
    asio::any_io_executor ownerExecutor;
    const ContinuousClock* clock = nullptr; // must outlive the listener
};

// One running forward rule: a TCP listener on 127.0.0.1 whose every accepted connection is a
// flow that opens its own forward with `open` and copies bytes both ways until both directions
// ended (each side may half-close first).
//
// Threads: an actor. The acceptor, the flow table and every flow run on its strand, so
// forwarded bytes never cross the owner's thread. The owner calls start (awaited), stop and the
// setters on its executor and gets the callbacks there; a callback is posted and dropped when the
// listener was stopped in the meantime, and nothing is posted to the owner's executor once stop
// returned (`ownerMutex_`). The counters are atomics, readable anywhere. Only the acceptor is
// also touched by stop, under `acceptorMutex_`, so that the port is free when stop returns.
class NerimTCPForwardListener final : public Actor,
                                      public std::enable_shared_from_this<NerimTCPForwardListener> {
    struct Private {};

public:
    using OpenForward = std::function<asio::awaitable<std::shared_ptr<NerimTCPForwardStream>>()>;
    using ErrorCallback = std::function<void(std::exception_ptr)>;

    static constexpr std::size_t maximumFlows = 32;
    static constexpr std::size_t maximumReceiveBytes = 32768;
    // Frames of one socket read sent together (the bytes a flow holds in flight each way).
    static constexpr std::size_t framesPerSend = 4;
    static constexpr std::chrono::seconds readyLimit{5};
    static constexpr std::chrono::seconds openLimit{12};
    // How long accepting rests when the process or the system is out of descriptors or memory.
    static constexpr std::chrono::milliseconds resourcePause{100};

    static std::shared_ptr<NerimTCPForwardListener> make(NerimTCPForwardRule rule, OpenForward open,
                                                         NerimTCPForwardEnvironment environment);
    NerimTCPForwardListener(Private, NerimTCPForwardRule rule, OpenForward open,
                            NerimTCPForwardEnvironment environment);
    // Without stop: accepting and every flow end; no callback is called.
    ~NerimTCPForwardListener();
    NerimTCPForwardListener(const NerimTCPForwardListener&) = delete;
    NerimTCPForwardListener& operator=(const NerimTCPForwardListener&) = delete;

    // Owner's executor. Validates the rule, binds and listens; on return `port` holds the port.
    // At most once, never after stop (CancellationError). An automatic rule whose target port
    // is taken binds a port the system chooses. Every failure after the rule was found valid
    // stops the listener first.
    asio::awaitable<void> start();
    // Owner's executor, synchronous: the port is free on return, every flow ends without an
    // error report, onChange is called, and no other callback comes afterwards.
    void stop();

    // Owner's executor; set before start.
    void setOnChange(std::function<void()> callback) { onChange_ = std::move(callback); }
    void setOnFlowError(ErrorCallback callback) { onFlowError_ = std::move(callback); }
    void setOnListenerError(ErrorCallback callback) { onListenerError_ = std::move(callback); }

    const NerimTCPForwardRule& rule() const { return rule_; }
    // 0 until start succeeded; kept after stop.
    std::uint16_t port() const { return port_.load(); }
    int activeConnections() const { return activeConnections_.load(); }
    std::uint64_t sentBytes() const { return sentBytes_.load(); }
    std::uint64_t receivedBytes() const { return receivedBytes_.load(); }

private:
    struct Flow {
        std::shared_ptr<asio::ip::tcp::socket> socket;
        Task<void> task;
    };
    using Weak = std::weak_ptr<NerimTCPForwardListener>;
    using Socket = std::shared_ptr<asio::ip::tcp::socket>;

    // Strand.
    asio::awaitable<void> listenIsolated();
    asio::awaitable<std::error_code> bindWithinReadyLimit(std::uint16_t port);
    std::error_code bindIsolated(std::uint16_t port);
    static asio::awaitable<void> acceptLoop(Weak weak);
    void acceptIsolated(asio::ip::tcp::socket socket);
    void removeFlowIsolated(const UUID& id);
    void stopIsolated();
    void closeAcceptor() noexcept;
    void reportFlowError(std::exception_ptr error);
    void reportListenerError(std::exception_ptr error);
    // Posts `call` to the owner's executor unless stopped; it runs only while the listener lives
    // and is not stopped.
    template <class F>
    void toOwner(F call);

    // The flow of one connection (nerim_tcp_forward_flow.cpp), on the strand.
    static asio::awaitable<void> runFlow(Weak weak, Socket socket, UUID id);
    static asio::awaitable<void> copyBothWays(Weak weak, Socket socket,
                                              std::shared_ptr<NerimTCPForwardStream> stream);
    static asio::awaitable<void> copyToRemote(Weak weak, Socket socket,
                                              std::shared_ptr<NerimTCPForwardStream> stream);
    static asio::awaitable<void> copyToLocal(Weak weak, Socket socket,
                                             std::shared_ptr<NerimTCPForwardStream> stream);

    // Fixed at creation.
    const NerimTCPForwardRule rule_;
    const OpenForward open_;
    const asio::any_io_executor ownerExecutor_;
    const ContinuousClock* const clock_;

    // Owner's executor.
    std::function<void()> onChange_;
    ErrorCallback onFlowError_;
    ErrorCallback onListenerError_;
    bool startRequested_ = false;

    // Any thread. `stopped_` is set, and a hand-off to the owner posted, under `ownerMutex_`:
    // stop waits for a post in progress, and none starts after it.
    std::mutex ownerMutex_;
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint16_t> port_{0};
    std::atomic<int> activeConnections_{0};
    std::atomic<std::uint64_t> sentBytes_{0};
    std::atomic<std::uint64_t> receivedBytes_{0};

    // Strand; the acceptor also under the mutex.
    std::mutex acceptorMutex_;
    asio::ip::tcp::acceptor acceptor_;
    Task<void> acceptTask_;
    std::map<UUID, Flow> flows_;
};

} // namespace nerim
