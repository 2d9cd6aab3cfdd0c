/*
 * Drives a workspace connect into its loading phase, where the terminal list has been requested
 * but not answered, and checks how each way out leaves the status, the client and the connection
 * at the server. The server's handler parks the request and keeps the means to answer it, so a
 * test decides whether loading ends by deadline, server error or cancellation. Time comes from the
 * fixture's manual clock, which may be advanced only once the request is parked and the deadline
 * sleeps. The last test calls the load directly, with a client the workspace does not own.
 */
#include <protocol/nerim_protocol_error.h>

#include "workspace_fixture.h"

namespace nerim::testing {
namespace {

// The terminal list is held by the server until the test answers it (or never).
class Snapshot : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        startServer();
        // Only the id and the sender are kept, under the mutex because the test thread reads them
        // later. The empty callbacks leave the stream open with nothing sent on it.
        server->registerHandler(v1::Request::kListTerminals, [this](test::RequestContext& c) {
            std::lock_guard lock(mutex_);
            requestID_ = c.request().request_id();
            answer_ = c.sender();
            c.keepStream([](const v1::WireMessage&) {}, [] {});
        });
        makeWorkspace();
        // Baseline taken before the connect, so any close code recorded later shows up as growth.
        closesBefore_ = server->quicRecord().close_codes.size();
    }

    // Starts the connect and waits until the terminal list is pending at the server and the
    // deadline sleeps.
    void connectUntilTheListIsPending() {
        start([this] { return workspace->ensureConnected(); });
        ASSERT_TRUE(eventually([&] { return requestsOf(v1::Request::kListTerminals) == 1; }));
        // The request is counted before its handler keeps the way to answer it.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mutex_);
            return static_cast<bool>(answer_);
        }));
        // The deadline counts from the moment its sleep begins. Advancing earlier would start it
        // late, and 14 s plus 1 s would no longer reach it.
        ASSERT_TRUE(clock.waitForSleepers(1));
        EXPECT_EQ(read([&] { return workspace->connectionPhase(); }),
                  NerimConnectionPhase::loadingSessions);
    }

    void answerWithError(const std::string& code, const std::string& message) {
        v1::WireMessage frame;
        auto* response = frame.mutable_response();
        {
            std::lock_guard lock(mutex_);
            response->set_request_id(requestID_);
        }
        response->mutable_error()->set_code(code);
        response->mutable_error()->set_message(message);
        std::function<void(const v1::WireMessage&, bool)> answer;
        {
            // The sender is copied under the lock and called after it is released. std::mutex is
            // not recursive, so a call that led back into the handler with the lock held would
            // deadlock.
            std::lock_guard lock(mutex_);
            answer = answer_;
        }
        answer(frame, true);
    }

    // Waits for both signs in one main-thread read: the connect task is gone and the status has
    // left connecting. Either alone could be seen while the other is still to change.
    bool settles() {
        return eventually([&] {
            return read([&] {
                return !workspace->hasConnectionTask() &&
                       !std::holds_alternative<NerimWorkspaceConnecting>(workspace->status());
            });
        });
    }

    bool serverSawTheConnectionClosed() {
        return eventually([&] { return server->quicRecord().close_codes.size() > closesBefore_; });
    }

private:
    std::mutex mutex_;
    std::string requestID_;
    std::function<void(const v1::WireMessage&, bool)> answer_;
    std::size_t closesBefore_ = 0;
};

TEST_F(Snapshot, AListThatNeverAnswersTimesOutAtFifteenSeconds) {
    connectUntilTheListIsPending();
    clock.advance(std::chrono::seconds(14));
    // This pause is real time. Work woken by the clock needs a moment to run, and without the
    // pause a timeout that fired too early could go unseen by the check below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(read([&] { return workspace->isConnecting(); }));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(settles());
    read([&] {
        EXPECT_EQ(workspace->status(),
                  NerimWorkspaceStatus(NerimWorkspaceFailed{"The request timed out."}));
        EXPECT_EQ(workspace->errorMessage(), "The request timed out.");
        EXPECT_FALSE(workspace->client());
        EXPECT_TRUE(workspace->unlockedIdentity());
    });
    EXPECT_TRUE(serverSawTheConnectionClosed());
}

TEST_F(Snapshot, AServerErrorBeforeTheDeadlinePassesUnchanged) {
    connectUntilTheListIsPending();
    clock.advance(std::chrono::seconds(3));
    answerWithError("internal", "the list broke");
    ASSERT_TRUE(settles());
    // The code and the message are joined by a colon behind a fixed prefix. The answer comes at 3
    // s, 12 s before the deadline, so the timeout text must not appear.
    const std::string expected = "The server returned an error: internal: the list broke";
    read([&] {
        EXPECT_EQ(workspace->status(), NerimWorkspaceStatus(NerimWorkspaceFailed{expected}));
        EXPECT_FALSE(workspace->client());
    });
    // The sleeping child was cancelled and awaited before the race ended.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(Snapshot, CancellingTheConnectWhileLoadingDisconnectsTheClient) {
    connectUntilTheListIsPending();
    clock.advance(std::chrono::seconds(2));
    onMain([&] { return workspace->cancelConnect(); });
    // Read without settles(): cancelConnect has to finish its teardown before it returns. Only the
    // close at the server is polled, since it arrives over the network.
    read([&] {
        EXPECT_EQ(workspace->status(), NerimWorkspaceStatus(NerimWorkspaceDisconnected{}));
        EXPECT_FALSE(workspace->errorMessage());
        EXPECT_FALSE(workspace->client());
    });
    EXPECT_TRUE(serverSawTheConnectionClosed());
}

TEST_F(Snapshot, AnAlreadyCancelledLoadDisconnectsThroughATaskOfItsOwn) {
    // A connected client of its own, outside the workspace.
    auto client = runSync(core.executor(), [this] {
        NerimConnectionProfile profile{"127.0.0.1", server->port(), "tester",
                                       NerimHostTrustPolicy::strict};
        return NerimClient::connect(profile, identity, knownHosts, NerimTransportBackends::current,
                                    NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off,
                                    NerimClientEnvironment{core.executor(), &clock, nullptr});
    });
    const auto closes = server->quicRecord().close_codes.size();
    bool sawCancellation = false;
    onMain([&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // The gate fixes the order: the load is spawned, cancelled, and only then let through. The
        // wait inside ignores cancellation, so the task does enter the load function already
        // cancelled; if the wait threw instead, the load would never run and nothing would close
        // the client.
        auto gate = OneShotContinuation<void>::make();
        auto load = Task<NerimHostWorkspace::ServerSessionSnapshot>::spawn(
            executor, [&, gate]() -> asio::awaitable<NerimHostWorkspace::ServerSessionSnapshot> {
                // Cancelled before the load starts.
                co_await gate->awaitOutcome(AwaiterCancellation::ignore, {});
                co_return co_await workspace->loadServerSessionSnapshotWithinDeadline(client);
            });
        load.cancel();
        gate->resume();
        try {
            co_await load.value(WhenAwaiterCancelled::keepWaiting);
        } catch (const CancellationError&) {
            sawCancellation = true;
        }
    });
    EXPECT_TRUE(sawCancellation);
    // The test still holds client here, so the close cannot come from its last reference going
    // away; the load itself has to disconnect it.
    EXPECT_TRUE(eventually([&] { return server->quicRecord().close_codes.size() > closes; }));
}

} // namespace
} // namespace nerim::testing
