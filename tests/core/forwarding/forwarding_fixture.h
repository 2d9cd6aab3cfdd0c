#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/strand.hpp>

#include <core/forwarding/nerim_tcp_forward_listener.h>
#include <support/loopback_tcp.h>

#include "../client/client_fixture.h"

namespace nerim::testing {

using test::LoopbackTarget;
namespace loopback = test::loopback;

// The test server fails the forward's open request with `fault`.
inline test::FaultPlan openFault(test::FrameFault fault) {
    return {fault, test::FaultPoint::request, v1::Request::kOpenTcpForward};
}

// What a listener told its owner. The callbacks run on the owner's strand; errors are kept as
// their kind and text, read by the test thread.
class ListenerEvents {
public:
    struct Error {
        std::string text;
        std::optional<NerimTransportError::Kind> transport;
        std::optional<NerimProtocolError::Kind> protocol;
    };

    void attach(NerimTCPForwardListener& listener);
    int changes() const;
    std::vector<Error> flowErrors() const;
    std::vector<Error> listenerErrors() const;
    bool waitForFlowErrors(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForChanges(int count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    static Error describe(const std::exception_ptr& error);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int changes_ = 0;
    std::vector<Error> flowErrors_;
    std::vector<Error> listenerErrors_;
};

// A connected client on the Nerim test server, listeners whose owner is a strand of the core
// context, and their events.
class ForwardingFixture : public ClientFixture {
protected:
    void TearDown() override;

    // Starts the server (forwarding to loopback targets) and connects the client.
    void serve(test::NerimTestServerConfig config = {});

    static NerimTCPForwardRule rule(std::uint16_t targetPort,
                                    std::optional<std::uint16_t> localPort = std::nullopt);
    // A listener for `rule` whose flows open forwards through the client, on `clock` (the
    // core's continuous clock by default).
    std::shared_ptr<NerimTCPForwardListener> listener(NerimTCPForwardRule forwardRule,
                                                      const ContinuousClock* clock = nullptr);
    // start and stop on the owner's strand.
    void start(const std::shared_ptr<NerimTCPForwardListener>& forward);
    void stop(const std::shared_ptr<NerimTCPForwardListener>& forward);
    // The text of start's error, "<no error>" when it succeeded.
    std::string startError(const std::shared_ptr<NerimTCPForwardListener>& forward);
    // Waits until the listener has `count` flows.
    bool waitForConnections(const std::shared_ptr<NerimTCPForwardListener>& forward, int count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

    asio::strand<asio::any_io_executor> owner = asio::make_strand(core.executor());
    ListenerEvents events;
    std::vector<std::shared_ptr<NerimTCPForwardListener>> listeners;
};

} // namespace nerim::testing
