/*
 * Runs TCP forward listeners against a test server and makes what they report readable from the
 * test thread. Listener callbacks store counts and error descriptions under a mutex and wake the
 * threads waiting on a condition variable. Starting and stopping go through the owner strand,
 * while the test thread blocks until they finish. A test calls serve() before listener(), because
 * the opener copies the connected client.
 */
#include "forwarding_fixture.h"

namespace nerim::testing {

// The callbacks capture this object, so it must outlive the listener's use of them. Each one
// releases the mutex before notifying, so a woken thread can take it at once.
void ListenerEvents::attach(NerimTCPForwardListener& listener) {
    listener.setOnChange([this] {
        {
            std::lock_guard lock(mutex_);
            ++changes_;
        }
        changed_.notify_all();
    });
    listener.setOnFlowError([this](std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            flowErrors_.push_back(describe(error));
        }
        changed_.notify_all();
    });
    listener.setOnListenerError([this](std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            listenerErrors_.push_back(describe(error));
        }
        changed_.notify_all();
    });
}

// The specific types are caught before std::exception, which would otherwise hide their kind. Any
// other standard error keeps only its text.
ListenerEvents::Error ListenerEvents::describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NerimTransportError& failure) {
        return {failure.what(), failure.kind(), std::nullopt};
    } catch (const NerimProtocolError& failure) {
        return {failure.what(), std::nullopt, failure.kind()};
    } catch (const std::exception& failure) {
        return {failure.what(), std::nullopt, std::nullopt};
    }
}

int ListenerEvents::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

std::vector<ListenerEvents::Error> ListenerEvents::flowErrors() const {
    std::lock_guard lock(mutex_);
    return flowErrors_;
}

std::vector<ListenerEvents::Error> ListenerEvents::listenerErrors() const {
    std::lock_guard lock(mutex_);
    return listenerErrors_;
}

bool ListenerEvents::waitForFlowErrors(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so earlier events count too: the count is a total
    // since the start, not a number of new errors.
    return changed_.wait_for(lock, timeout, [&] { return flowErrors_.size() >= count; });
}

bool ListenerEvents::waitForChanges(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return changes_ >= count; });
}

// Listeners are stopped while the client and the core context still exist, because stop() has to
// run on the owner strand.
void ForwardingFixture::TearDown() {
    for (auto& forward : listeners) {
        stop(forward);
    }
    listeners.clear();
    ClientFixture::TearDown();
}

void ForwardingFixture::serve(test::NerimTestServerConfig config) {
    startServer(std::move(config));
    connect();
}

NerimTCPForwardRule ForwardingFixture::rule(std::uint16_t targetPort,
                                            std::optional<std::uint16_t> localPort) {
    return NerimTCPForwardRule{UUID::random(), "",    "127.0.0.1", targetPort,
                               localPort,      false, std::nullopt};
}

std::shared_ptr<NerimTCPForwardListener>
ForwardingFixture::listener(NerimTCPForwardRule forwardRule, const ContinuousClock* clock) {
    // The opener holds its own reference to the client, so it doesn't reach back into the fixture.
    auto opener = client;
    auto open = [opener, forwardRule] { return opener->openTCPForward(forwardRule); };
    auto made = NerimTCPForwardListener::make(
        forwardRule, std::move(open),
        {core.executor(), owner, clock ? clock : &core.continuousClock()});
    // Attached before the listener is handed out, so nothing that start() reports is missed.
    events.attach(*made);
    listeners.push_back(made);
    return made;
}

void ForwardingFixture::start(const std::shared_ptr<NerimTCPForwardListener>& forward) {
    runSync(owner, [forward] { return forward->start(); });
}

void ForwardingFixture::stop(const std::shared_ptr<NerimTCPForwardListener>& forward) {
    // stop() is an ordinary function, so a small coroutine carries it onto the strand.
    runSync(owner, [forward]() -> asio::awaitable<void> {
        forward->stop();
        co_return;
    });
}

std::string ForwardingFixture::startError(const std::shared_ptr<NerimTCPForwardListener>& forward) {
    try {
        // Cancellation gets a fixed name, so tests don't depend on its text.
        start(forward);
    } catch (const CancellationError&) {
        return "CancellationError";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no error>";
}

bool ForwardingFixture::waitForConnections(const std::shared_ptr<NerimTCPForwardListener>& forward,
                                           int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Waits for the exact number, so it also serves to wait for flows to end, with a count of 0.
    while (forward->activeConnections() != count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace nerim::testing
