// The listening side: which port a rule binds, loopback only, start and stop.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/require.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <support/loopback_port.h>

#include "forwarding_fixture.h"

namespace nerim {
namespace {

using testing::ForwardingFixture;
using testing::LoopbackTarget;
namespace loopback = testing::loopback;

// Checks how a listener gets its local port, where it can be reached, and what starting and
// stopping it leave behind. Tests build a rule, start the listener through the fixture and compare
// the port, the start error and the number of change callbacks. Helpers take up a port, read the
// system's table of listening sockets, and hold a callback at the moment it is posted. That gate
// sits in an executor wrapped around the owner's, so a test can stop the listener while a post is
// in progress.
class ForwardListener : public ForwardingFixture {};

// Holds a port of 127.0.0.1 by listening on it, as another program would.
class TakenPort {
public:
    // Port 0 lets the system choose. The socket listens for the object's whole life, so the port
    // stays taken until the destructor closes it.
    explicit TakenPort(std::uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        // Reads the bound address back, because with port 0 the number is known only after the
        // bind.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Holds the owner's hand-offs inside the post, where the posting thread still touches the
// owner's context, until released; counts the posts begun.
class HandOffGate {
public:
    // Affects only later posts; those that have already passed go through. Each hold needs a
    // release, as a held thread waits without a time limit.
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }
    // Returns true once a post has been held, and false on timeout. The held count never goes
    // down, so it also returns true after the release.
    bool waitUntilHeld(std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return held_ > 0; });
    }
    int posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    // The posting thread, before the post reaches the owner's context.
    void pass() {
        std::unique_lock lock(mutex_);
        // Counted before any waiting, so a post held at the gate is already part of posts().
        ++posts_;
        if (!holding_) {
            return;
        }
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holding_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int held_ = 0;
    int posts_ = 0;
};

// The owner's executor with a gate in front of each post.
class GatedExecutor {
public:
    GatedExecutor(asio::any_io_executor inner, std::shared_ptr<HandOffGate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}

    template <class F>
    void execute(F&& function) const {
        // The gate comes first and blocks the calling thread, so the function is not yet queued in
        // the owner's context while the post is held.
        gate_->pass();
        inner_.execute(std::forward<F>(function));
    }
    template <class P>
    auto query(const P& property) const
        -> decltype(asio::query(std::declval<const asio::any_io_executor&>(), property)) {
        return asio::query(inner_, property);
    }
    // Offered only for properties the inner executor supports, so asio sees the same abilities as
    // without the wrapper.
    template <class P>
    requires requires(const asio::any_io_executor& inner, const P& property) {
        asio::require(inner, property);
    }
    GatedExecutor require(const P& property) const {
        // The adapted executor is wrapped again with the same gate. Returning the bare inner one
        // would let later posts go around it.
        return {asio::require(inner_, property), gate_};
    }
    template <class P>
    requires requires(const asio::any_io_executor& inner, const P& property) {
        asio::prefer(inner, property);
    }
    GatedExecutor prefer(const P& property) const {
        return {asio::prefer(inner_, property), gate_};
    }
    bool operator==(const GatedExecutor& other) const noexcept {
        return inner_ == other.inner_ && gate_ == other.gate_;
    }

private:
    asio::any_io_executor inner_;
    std::shared_ptr<HandOffGate> gate_;
};

// The local addresses the system lists as listening on `port`, in /proc/net/tcp's hexadecimal.
std::vector<std::string> listeningAddresses(std::uint16_t port) {
    std::vector<std::string> addresses;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        // The first line of each table holds the column titles.
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.find(':');
            // State 0A is a listening socket, and the port after the colon is hexadecimal: 1F90
            // stands for 8080.
            if (state == "0A" && std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
                addresses.push_back(local.substr(0, colon));
            }
        }
    }
    return addresses;
}

// Without a local port in the rule, the target's number is only a preference: a free one is used,
// a taken one leads to another port instead of an error.
TEST_F(ForwardListener, AnAutomaticRuleTriesTheTargetsPortFirst) {
    serve();
    const std::uint16_t free = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    auto first = listener(rule(free));
    ASSERT_EQ(startError(first), "<no error>");
    EXPECT_EQ(first->port(), free);

    // The same target port again: taken now, so the system chooses one.
    auto second = listener(rule(free));
    ASSERT_EQ(startError(second), "<no error>");
    EXPECT_NE(second->port(), 0);
    EXPECT_NE(second->port(), free);
    const int fd = loopback::connectTo(second->port());
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST_F(ForwardListener, AFixedPortThatIsTakenFailsAndStopsTheListener) {
    serve();
    TakenPort taken;
    auto forward = listener(rule(80, taken.port()));
    EXPECT_EQ(startError(forward), "Address already in use");
    // A failed bind is announced as a change; the refused second start adds none.
    EXPECT_EQ(events.changes(), 1);
    EXPECT_EQ(forward->port(), 0);
    // Stopped: it never starts again.
    EXPECT_EQ(startError(forward), "CancellationError");
    EXPECT_EQ(events.changes(), 1);
}

TEST_F(ForwardListener, AnInvalidRuleBindsNothing) {
    serve();
    // The qualified call is needed because the new variable hides the fixture's function of the
    // same name, even in its own initializer.
    auto rule = ForwardingFixture::rule(8080);
    rule.webScheme = "HTTP";
    auto forward = listener(rule);
    EXPECT_EQ(startError(forward), "unexpected Nerim message: Invalid forwarding rule");
    EXPECT_EQ(forward->port(), 0);
    // An invalid rule is turned down without a change callback, unlike a failed bind.
    EXPECT_EQ(events.changes(), 0);
}

TEST_F(ForwardListener, StartsOnceAndNeverAfterStop) {
    serve();
    auto forward = listener(rule(test::freeLoopbackPort(test::LoopbackProtocol::tcp)));
    start(forward);
    EXPECT_EQ(startError(forward), "CancellationError");
    stop(forward);
    // The successful start, the refused one and the stop together make a single change.
    EXPECT_EQ(events.changes(), 1);
    auto stopped = listener(rule(8080));
    stop(stopped);
    EXPECT_EQ(startError(stopped), "CancellationError");
    EXPECT_EQ(stopped->port(), 0);
}

TEST_F(ForwardListener, ListensOnLoopbackOnly) {
    serve();
    auto forward = listener(rule(test::freeLoopbackPort(test::LoopbackProtocol::tcp)));
    start(forward);
    EXPECT_EQ(listeningAddresses(forward->port()), std::vector<std::string>{"0100007F"});
    EXPECT_LT(loopback::connectTo(forward->port(), "127.0.0.2"), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
}

// The owner may destroy its executor's context once stop returned, so stop waits for a
// hand-off the strand is posting, and none is posted after it.
TEST_F(ForwardListener, StopWaitsForAHandOffInProgressAndNoneFollows) {
    serve();
    LoopbackTarget target([](int fd) {
        loopback::writeAll(fd, "x");
        loopback::readToEnd(fd);
    });
    auto gate = std::make_shared<HandOffGate>();
    auto forwardRule = rule(target.port());
    auto open = [opener = client, forwardRule] { return opener->openTCPForward(forwardRule); };
    // Built directly instead of through listener(), so that the gated executor can stand in for
    // the owner's plain one.
    auto forward = NerimTCPForwardListener::make(
        forwardRule, std::move(open),
        {core.executor(), GatedExecutor(owner, gate), &core.continuousClock()});
    events.attach(*forward);
    listeners.push_back(forward);
    start(forward);

    // The accepted connection's change notice waits inside its post.
    gate->hold();
    const int connection = loopback::connectTo(forward->port());
    ASSERT_GE(connection, 0);
    ASSERT_TRUE(gate->waitUntilHeld());
    std::atomic<bool> returned = false;
    // A stop that waits cannot return before the gate opens, so it runs on its own thread; called
    // here, it would keep release() from being reached.
    std::thread stopping([&] {
        stop(forward);
        returned = true;
    });
    // Time for a stop that does not wait to return; a stop that waits passes whatever it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Read before the release, since afterwards stop may rightly return at any moment.
    const bool returnedDuringThePost = returned.load();
    gate->release();
    stopping.join();
    EXPECT_FALSE(returnedDuringThePost);

    // Taken once stop has returned. Closing the connection and waiting 100 ms must not add to it.
    const int posts = gate->posts();
    EXPECT_TRUE(loopback::closedByPeer(connection));
    ::close(connection);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gate->posts(), posts);
    EXPECT_TRUE(events.flowErrors().empty());
}

// Stops the listener with one flow in each phase. Both sockets close, no flow error is reported,
// and the two ended flows share one change notice.
TEST_F(ForwardListener, StopEndsOpeningAndCopyingFlowsWithoutErrors) {
    test::NerimTestServerConfig config;
    serve(config);
    LoopbackTarget target([](int fd) {
        loopback::writeAll(fd, "x");
        loopback::readToEnd(fd);
    });
    const std::uint16_t local = test::freeLoopbackPort(test::LoopbackProtocol::tcp);
    auto forward = listener(rule(target.port(), local));
    start(forward);

    // One flow copying (its first byte arrived), one opening (its ack withheld).
    const int copying = loopback::connectTo(local);
    ASSERT_GE(copying, 0);
    char byte = 0;
    ASSERT_EQ(::recv(copying, &byte, 1, 0), 1);
    // Set only after the first flow is copying, so it withholds the acknowledgment of the second
    // open alone.
    server->setFault(
        {test::FrameFault::silence, test::FaultPoint::request, v1::Request::kOpenTcpForward});
    const int opening = loopback::connectTo(local);
    ASSERT_GE(opening, 0);
    // The server has recorded two requests, one from each flow, so the second flow is now waiting
    // for its acknowledgment.
    ASSERT_TRUE(server->waitForFrames([](const auto& frames) {
        return std::count_if(frames.begin(), frames.end(),
                             [](const auto& frame) { return frame.message.has_request(); }) == 2;
    }));
    ASSERT_TRUE(waitForConnections(forward, 2));
    ASSERT_TRUE(events.waitForChanges(2));
    const int changesBefore = events.changes();

    stop(forward);
    EXPECT_EQ(events.changes(), changesBefore + 1);
    EXPECT_EQ(forward->activeConnections(), 0);
    EXPECT_TRUE(loopback::closedByPeer(copying));
    EXPECT_TRUE(loopback::closedByPeer(opening));
    ::close(copying);
    ::close(opening);

    // The same fixed port binds again at once, while the old connections wait in TIME_WAIT.
    server->setFault({});
    auto again = listener(rule(target.port(), local));
    start(again);
    EXPECT_EQ(again->port(), local);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(events.flowErrors().empty());
    // The new listener's start adds no change, and nothing late arrives from the stopped one.
    EXPECT_EQ(events.changes(), changesBefore + 1);
    // A listener that was running keeps reporting its port after the stop, while one whose start
    // failed reports 0.
    EXPECT_EQ(forward->port(), local);
}

} // namespace
} // namespace nerim
