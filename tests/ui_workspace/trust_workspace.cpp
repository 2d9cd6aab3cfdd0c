/*
 * Connects a real client to a loopback server and turns a trust request thrown by the strict
 * connect into published state. Client and store work goes through runOn to the core executor, on
 * captured copies, while request_, client_ and errorMessage_ are set by the coroutines around it.
 */
#include "trust_workspace.h"

#include <chrono>
#include <thread>

#include <core/platform/task.h>

namespace nerim::test {

TrustWorkspace::TrustWorkspace(CoreContext& core, std::filesystem::path knownHostsFile,
                               std::uint16_t port, NerimIdentity identity)
    : core_(core),
      knownHosts_(std::make_shared<NerimKnownHosts>(core.executor(), std::move(knownHostsFile))),
      port_(port), identity_(std::move(identity)) {}

// A destructor cannot co_await, so it polls every 5 ms for at most 10 seconds. The task's own copy
// keeps the client alive if that time runs out.
TrustWorkspace::~TrustWorkspace() {
    if (client_) {
        auto client = client_;
        auto done = Task<void>::spawn(core_.executor(), [client] { return client->disconnect(); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done.isFinished() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

void TrustWorkspace::publish(std::optional<NerimHostTrustRequest> request) {
    // Stored before the call, so a callback that reads hostTrustRequest() sees the value it was
    // given.
    request_ = std::move(request);
    if (published_) {
        published_(request_);
    }
}

asio::awaitable<void> TrustWorkspace::ensureConnected() {
    if (client_) {
        co_return;
    }
    // Clears what an earlier attempt left, so the state afterwards describes this attempt alone.
    publish(std::nullopt);
    errorMessage_.reset();
    NerimConnectionProfile profile{"127.0.0.1", port_, "tester", NerimHostTrustPolicy::strict};
    NerimClientEnvironment environment{core_.executor(), &core_.continuousClock(), nullptr};
    auto knownHosts = knownHosts_;
    auto identity = identity_;
    auto connect = [profile, identity, knownHosts, environment] {
        return NerimClient::connect(profile, identity, knownHosts, NerimTransportBackends::current,
                                    NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off,
                                    environment);
    };
    try {
        client_ = co_await runOn(core_.executor(), std::move(connect));
    } catch (const NerimHostTrustRequest& request) {
        // Handled ahead of the general case, which would reduce the request to an error text that
        // cannot be accepted.
        publish(request);
    } catch (const std::exception& error) {
        errorMessage_ = error.what();
    }
}

asio::awaitable<void> TrustWorkspace::acceptHostTrust(NerimHostTrustRequest request) {
    // The request is a parameter by value, so clearing request_ here cannot empty it before the
    // store confirms it.
    publish(std::nullopt);
    auto knownHosts = knownHosts_;
    auto confirm = [knownHosts, request] { return knownHosts->confirmTrustRequest(request); };
    try {
        co_await runOn(core_.executor(), std::move(confirm));
    } catch (const std::exception& error) {
        errorMessage_ = error.what();
        co_return;
    }
    co_await ensureConnected();
}

asio::awaitable<void> TrustWorkspace::rejectHostTrust() {
    if (!request_) {
        co_return;
    }
    // Copied before publish() clears request_. Unlike in acceptHostTrust, an error from the store
    // reaches the caller.
    auto request = *request_;
    publish(std::nullopt);
    auto knownHosts = knownHosts_;
    auto discard = [knownHosts, request] { return knownHosts->discardTrustRequest(request); };
    co_await runOn(core_.executor(), std::move(discard));
}

} // namespace nerim::test
