/*
 * Lets a test thread drive a datagram router whose work runs on the core's executor. RouterDriver
 * sends registrations, baseline updates and removals there through runSync, and pullOutcome turns
 * one stream read into a plain PullOutcome value. A pull can be run straight to its end, or be
 * started in the background, checked for still waiting and finished later.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nerim/v1/terminal_viewport.pb.h>

#include <core/platform/cancellation.h>
#include <core/platform/core_context.h>
#include <core/platform/task.h>
#include <core/streaming/streaming_diagnostics.h>
#include <core/streaming/terminal_datagram_router.h>

#include "../platform/run_sync.h"
#include "streaming_fixtures.h"

namespace nerim::testing {

using Router = NerimTerminalDatagramRouter;

// What one pull gave, with errors turned into their text on the core thread, so the test
// thread never shares an exception object with it.
struct PullOutcome {
    std::optional<v1::TerminalViewportDatagram> datagram;
    std::string error; // empty when the pull did not throw; "cancelled" for the cancellation

    // A cancelled or failed pull has no datagram either, so only the empty error text tells a
    // normal end from those two.
    bool ended() const { return !datagram && error.empty(); }
    // Zero also stands for a pull without a datagram, so a test about generation 0 has to look at
    // datagram itself.
    std::uint64_t target() const { return datagram ? datagram->diff().target_generation() : 0; }
    std::uint64_t base() const { return datagram ? datagram->diff().base_generation() : 0; }
};

// The stream is taken by value so that the coroutine frame owns its copy while next() is
// suspended, whatever happens to the caller's variable.
inline asio::awaitable<PullOutcome> pullOutcome(Router::DatagramStream stream) {
    PullOutcome outcome;
    try {
        outcome.datagram = co_await stream.next();
    } catch (const CancellationError&) {
        outcome.error = "cancelled";
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    co_return outcome;
}

// A whole (version 2) update of terminal "term", attachment "att".
inline v1::TerminalViewportDatagram wholeDatagram(std::string epoch, std::uint64_t base,
                                                  std::uint64_t target,
                                                  std::string attachment = "att") {
    v1::TerminalViewportDatagram datagram;
    datagram.set_terminal_id("term");
    datagram.set_attachment_id(std::move(attachment));
    auto* diff = datagram.mutable_diff();
    diff->set_epoch(std::move(epoch));
    diff->set_base_generation(base);
    diff->set_target_generation(target);
    diff->mutable_target_metadata()->set_title("update " + std::to_string(target));
    return datagram;
}

// Registrations and pulls on one router, from the test thread.
class RouterDriver {
public:
    RouterDriver(CoreContext& core, std::shared_ptr<Router> router)
        : core_(core), router_(std::move(router)) {}

    Router& router() { return *router_; }

    template <class F>
    auto run(F body) {
        return runSync(core_.executor(), std::move(body), std::chrono::seconds(10));
    }

    Router::Registration
    registerRoute(std::string attachment, std::uint32_t version,
                  std::shared_ptr<NerimStreamingDiagnosticCounters> counters = nullptr) {
        // The lambda copies the shared pointer and the arguments instead of capturing this, so
        // nothing it uses on the executor depends on the driver or on the caller's stack.
        auto router = router_;
        return run([router, attachment, version, counters] {
            return router->registerRoute("term", attachment, version, counters);
        });
    }

    void updateBaseline(const Router::Registration& registration, std::string epoch,
                        std::uint64_t generation) {
        auto router = router_;
        run([router, registration, epoch, generation] {
            return router->updateBaseline(registration, epoch, generation);
        });
    }

    void unregister(const Router::Route& route, const UUID& id, std::exception_ptr error) {
        auto router = router_;
        run([router, route, id, error] { return router->unregister(route, id, error); });
    }

    void unregister(const Router::Registration& registration) {
        auto router = router_;
        run([router, registration] { return router->unregister(registration); });
    }

    PullOutcome pull(const Router::Registration& registration) {
        auto stream = registration.stream;
        return run([stream] { return pullOutcome(stream); });
    }

    // A pull that goes on in the background.
    Task<PullOutcome> startPull(const Router::Registration& registration) {
        auto stream = registration.stream;
        // The task has its own copy of the stream, so the pull does not need the registration
        // object to stay in scope.
        return Task<PullOutcome>::spawn(core_.executor(), [stream] { return pullOutcome(stream); });
    }

    // A pull that failed or was cancelled in next() comes back as an outcome with an error text
    // and not as a throw, because pullOutcome has already caught it.
    PullOutcome finishPull(const Task<PullOutcome>& pending) {
        return run([pending] { return pending.value(); });
    }

    // True when the pull is still waiting after a while: nothing was delivered to it.
    static bool stillWaiting(const Task<PullOutcome>& pending) {
        // The answer covers just these 50 ms: a delivery that comes later does not show here.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !pending.isFinished();
    }

private:
    // Held by reference, so the core context has to outlive the driver.
    CoreContext& core_;
    std::shared_ptr<Router> router_;
};

inline bool receivedReaches(const NerimStreamingDiagnosticCounters& counters, std::uint64_t count) {
    // At least, not exactly: the counter may step past the wanted count between two looks at it.
    return eventually([&] { return counters.value().datagramsReceived >= count; });
}

} // namespace nerim::testing
