/*
 * Breaks the connection of a connected workspace to a test server and checks how it recovers,
 * gives up or asks for trust. A case sets how the server will behave, then reports the loss
 * through the forwarding model, a tab's stream or a direct call; the behaviour comes first because
 * the first attempt follows without a wait. Later attempts sleep on a fake clock that the test
 * advances, so no real time passes. The results are read from the workspace status, the server's
 * handshake and attachment records, and the text written to the tabs' bridges.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <core/client/nerim_transport_error.h>
#include <core/hosts/nerim_remote_file_error.h>
#include <protocol/protocol_capability.h>

#include "workspace_fixture.h"

namespace nerim::testing {
namespace {

using namespace std::chrono_literals;

const NerimWorkspaceStatus connected = NerimWorkspaceConnected{};
const NerimWorkspaceStatus disconnected = NerimWorkspaceDisconnected{};

// Equality covers the attempt number, so a comparison with reconnecting(1) also checks that this
// is the first attempt.
NerimWorkspaceStatus reconnecting(std::int64_t attempt) {
    return NerimWorkspaceReconnecting{attempt};
}

// A server whose terminals are fed to the client as a byte stream (no semantic state).
NerimProtocolSupport byteStreamSupport() {
    // Starts from full support and drops only the semantic state, so the rest of the protocol
    // stays as in the other cases.
    auto support = test::NerimTestServer::fullSupport();
    std::erase_if(support.capabilities, [](const NerimCapabilityRange& range) {
        return range.name == NerimProtocolCapability::semanticState;
    });
    return support;
}

// The fake clock, recording how long each sleep asked for.
class RecordingClock final : public ContinuousClock {
public:
    explicit RecordingClock(FakeContinuousClock& clock) : clock_(clock) {}
    Instant now() const override { return clock_.now(); }
    // A plain function and not a coroutine, so the duration is recorded when the sleep is asked
    // for, before it is awaited. A deadline 250 ms after the fake now is stored as 250 ms.
    asio::awaitable<void> sleepUntil(Instant deadline) const override {
        {
            std::lock_guard lock(mutex_);
            requested_.push_back(deadline - clock_.now());
        }
        return clock_.sleepUntil(deadline);
    }
    // The sleeps of at most `longest`: the reconnect waits, without the connect deadlines.
    std::vector<std::chrono::nanoseconds> shortSleeps(std::chrono::nanoseconds longest = 5s) const {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::nanoseconds> sleeps;
        for (auto duration : requested_) {
            // Inclusive, because the longest reconnect wait is exactly 5 s.
            if (duration <= longest) {
                sleeps.push_back(duration);
            }
        }
        return sleeps;
    }

private:
    FakeContinuousClock& clock_;
    mutable std::mutex mutex_;
    // Mutable because sleepUntil is const and still has to append.
    mutable std::vector<std::chrono::nanoseconds> requested_;
};

class Reconnecting : public WorkspaceFixture {
protected:
    // Byte streams are the default so that the notices written to a bridge can be checked. The
    // login hook reads refuseLogins at each login, so a case can switch refusals on and off while
    // the server runs.
    test::NerimTestServer& startServer(NerimProtocolSupport support = byteStreamSupport()) {
        test::NerimTestServerConfig config;
        config.support = std::move(support);
        config.editAuthResult = [this](v1::AuthResult& result) {
            if (refuseLogins.load()) {
                result.set_ok(false);
                result.set_error_code("auth_failed");
                result.set_message("unknown key");
            }
        };
        return WorkspaceFixture::startServer(std::move(config));
    }

    // What the forwarding model reports after a forwarded connection failed; the probe that
    // follows finds out whether the connection itself is gone.
    // `times` reports in one turn of the main thread.
    void reportForwardFailure(int times = 1) {
        read([this, times] {
            for (int i = 0; i < times; ++i) {
                forwarding->onFailure(std::make_exception_ptr(NerimTransportError::native("reset")),
                                      workspace->client());
            }
        });
    }

    // A tab's event stream ended: the bridge reports "reconnecting", then its disconnect.
    void streamEnded(const std::shared_ptr<NerimShellSession>& session) {
        read([&] {
            session->applyStatus("reconnecting");
            session->requestReconnect(
                std::make_exception_ptr(NerimTransportError::native("stream ended")));
        });
    }

    // The argument counts only for an error, where it fills the placeholder of the text; a notice
    // ignores it.
    std::string line(const std::string& key, bool error, const std::string& argument = {}) {
        const auto text = error ? localization->format(key, {argument}) : localization->text(key);
        return NerimStatusLine::bytes(text, error);
    }

    // The live attachments the server serves for a terminal.
    std::vector<test::AttachmentRecord> liveAttachments(const std::string& terminalID) {
        std::vector<test::AttachmentRecord> live;
        for (const auto& record : server->attachments()) {
            if (record.terminalID == terminalID && record.live) {
                live.push_back(record);
            }
        }
        return live;
    }

    // Atomic because the test sets it while the server's login hook may be reading it on another
    // thread.
    std::atomic<bool> refuseLogins{false};
};

TEST(StatusLine, LayoutOfNoticeAndError) {
    // Code 90 is the grey of a notice, 31 the red of an error, and 0 resets the colour. The line
    // breaks on both sides keep the line apart from the terminal's own output.
    EXPECT_EQ(NerimStatusLine::bytes("lost", false), "\r\n\x1b[90m[Nerim: lost]\x1b[0m\r\n");
    EXPECT_EQ(NerimStatusLine::bytes("gone", true), "\r\n\x1b[31m[Nerim: gone]\x1b[0m\r\n");
}

TEST(ReconnectWait, TableDoublesFromAQuarterSecondUpToFiveSeconds) {
    // The wait is 250 ms times 2 to the power of attempt minus 1: attempt 5 gives 4 s, and attempt
    // 6 would give 8 s but is cut to 5 s. The rows for 64 and 1000 pin the cap where plain
    // doubling would overflow a 64-bit count.
    const std::vector<std::pair<std::int64_t, std::chrono::nanoseconds>> table = {
        {1, 250ms}, {2, 500ms}, {3, 1s}, {4, 2s}, {5, 4s}, {6, 5s}, {7, 5s}, {64, 5s}, {1000, 5s}};
    for (const auto& [attempt, wait] : table) {
        EXPECT_EQ(NerimHostWorkspace::reconnectWait(attempt), wait) << "attempt " << attempt;
    }
}

struct NoticeCase {
    std::string name;
    bool byteStream = false;
    // Makes GoogleTest print the case by its name and not as raw bytes.
    friend void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }
};

class LossNotice : public Reconnecting, public ::testing::WithParamInterface<NoticeCase> {};

// Both tabs wait for their terminal; only one fed as a byte stream shows the grey line (the
// semantic state would overwrite it).
TEST_P(LossNotice, MarksRunningSessionsAndWritesTheGreyLineOnlyIntoByteStreams) {
    startServer(GetParam().byteStream ? byteStreamSupport() : test::NerimTestServer::fullSupport());
    makeWorkspace();
    connectWorkspace();
    auto session = createTerminal();
    ASSERT_TRUE(session);
    auto bridge = giveBridge(session);
    // A tab without a bridge has nowhere to write a notice, yet it must be marked as reconnecting
    // all the same.
    auto unbridged = createTerminal();
    ASSERT_TRUE(unbridged);
    const auto version = read([&] { return session->attachment()->semanticStateVersion(); });
    // Versions 0 and 1 count as a byte stream. This makes sure the tab is of the kind the case is
    // about before the output is judged by it.
    EXPECT_EQ(version <= 1, GetParam().byteStream) << version;

    // Held down, so the loop keeps both waiting.
    server->restart({true, {}, test::ConnectionAction::close});
    // The report alone does not end the connection: the probe it starts has to fail first.
    reportForwardFailure();
    ASSERT_TRUE(eventually([&] { return sessionStatus(session) == "reconnecting"; }));
    EXPECT_EQ(sessionStatus(unbridged), "reconnecting");
    read([&] {
        EXPECT_TRUE(std::holds_alternative<NerimWorkspaceReconnecting>(workspace->status()));
        EXPECT_FALSE(workspace->client());
        // The model was last handed a null client, so it does not go on with the lost one.
        EXPECT_EQ(forwarding->clients.back(), nullptr);
        EXPECT_EQ(bridge->output,
                  GetParam().byteStream ? line("连接已中断，正在自动恢复…", false) : std::string());
    });
}

INSTANTIATE_TEST_SUITE_P(Versions, LossNotice,
                         ::testing::Values(NoticeCase{"byteStream", true},
                                           NoticeCase{"semanticState", false}),
                         [](const auto& info) { return info.param.name; });

// Down for a while: the attempts follow the wait table and the first after the return commits.
TEST_F(Reconnecting, ServerDownAttemptsWaitByTheTableAndTheFirstAfterItsReturnCommits) {
    // Installed before the workspace is made, so that the sleeps of its attempts are recorded from
    // the start.
    RecordingClock recording(clock);
    workspaceClock = &recording;
    startServer();
    makeWorkspace();
    connectWorkspace();

    server->restart({true, {}, test::ConnectionAction::close});
    reportForwardFailure();
    // The waits after attempts 1 to 7, the last two at the cap.
    const std::vector<std::chrono::nanoseconds> waits = {250ms, 500ms, 1s, 2s, 4s, 5s, 5s};
    for (std::size_t failed = 1; failed <= waits.size(); ++failed) {
        // Sleep n begins only after attempt n was refused. With failed at 3 there are three
        // handshakes, the status shows attempt 3 and the loop sleeps for 1 s.
        ASSERT_TRUE(eventually([&] { return recording.shortSleeps().size() == failed; }))
            << "attempt " << failed << " " << ::testing::PrintToString(status());
        EXPECT_EQ(status(), reconnecting(static_cast<std::int64_t>(failed)));
        EXPECT_EQ(server->quicRecord().handshakes, failed);
        // The server must serve before the last wait is released, so that attempt 8 is the first
        // that can succeed.
        if (failed == waits.size()) {
            server->setConnectionAction(test::ConnectionAction::serve);
        }
        // Advances by exactly the expected wait: a loop that slept longer would stay asleep and
        // the next round would time out.
        clock.advance(waits[failed - 1]);
    }
    ASSERT_TRUE(eventuallyStatus(connected));
    EXPECT_EQ(recording.shortSleeps(), waits);
    // Seven refused attempts and the one that commits make 8. The count begins anew at the
    // restart, so the first connect is not in it.
    EXPECT_EQ(server->quicRecord().handshakes, waits.size() + 1);
    read([&] {
        EXPECT_TRUE(workspace->client());
        EXPECT_FALSE(workspace->hasReconnectTask());
        EXPECT_EQ(forwarding->clients.back(), workspace->client());
    });
}

// A restart that kept A and lost B: A comes back on the new connection, B tells why it cannot.
TEST_F(Reconnecting, RestartThatLostOneTerminalReattachesTheOtherAndFailsItWithARedLine) {
    startServer();
    makeWorkspace();
    connectWorkspace();
    auto kept = createTerminal();
    auto lost = createTerminal();
    ASSERT_TRUE(kept && lost);
    auto keptBridge = giveBridge(kept);
    auto lostBridge = giveBridge(lost);
    const auto oldKept = read([&] { return kept->attachment(); });

    // The second field names the terminals that are gone after the restart; serve lets the first
    // attempt through.
    server->restart({true, {lost->id()}, test::ConnectionAction::serve});
    // Only one tab reports the end of its stream, yet both are dealt with, since the loss concerns
    // the whole connection.
    streamEnded(kept);
    ASSERT_TRUE(eventuallyStatus(connected));

    const auto notice = line("连接已中断，正在自动恢复…", false);
    read([&] {
        EXPECT_EQ(kept->status(), "running");
        EXPECT_NE(kept->attachment(), oldKept);
        // Exactly one attach, and an ASSERT because the next lines index it.
        ASSERT_EQ(keptBridge->attaches.size(), 1u);
        EXPECT_EQ(keptBridge->attaches[0].attachment, kept->attachment());
        EXPECT_TRUE(keptBridge->attaches[0].reattaching);
        EXPECT_EQ(keptBridge->output, notice);
        EXPECT_EQ(lost->status(), "disconnected");
        EXPECT_TRUE(lostBridge->attaches.empty());
        // Both tabs get the grey notice first; the red line with the reason then follows only in
        // the lost one.
        EXPECT_EQ(lostBridge->output, notice + line("无法恢复 Terminal：%@", true,
                                                    "terminal is no longer active on the server"));
        // The tab that could not be restored stays in the list, so its red line remains to be
        // read.
        EXPECT_EQ(workspace->sessions().size(), 2u);
    });
    const auto attachment = read([&] { return kept->attachment()->attachmentID(); });
    const auto served = server->attachment(attachment);
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->live);
    EXPECT_GE(served->connection, 2u); // the probe's and the first connection came before
}

// Another client took the input of a writable tab while the connection was down: the tab
// comes back read-only.
TEST_F(Reconnecting, WritableSessionWhoseLeaseIsHeldElsewhereComesBackReadOnly) {
    startServer();
    auto plan = test::StreamingPlan{};
    // Only one attachment at a time may hold the input of a terminal, so the other client's
    // takeover leaves none for the tab.
    plan.exclusiveLease = true;
    server->setStreamingPlan(plan);
    useRecoveryStore();
    makeWorkspace();
    connectWorkspace();
    auto session = createTerminal();
    ASSERT_TRUE(session);
    ASSERT_FALSE(read([&] { return session->readOnly(); }));

    server->restart({true, {}, test::ConnectionAction::serve});
    // The other holder: a client of the probe key that takes the input over and keeps it.
    std::shared_ptr<NerimClient> other;
    // Declared outside the coroutine, so that the client and its grant outlive it until the checks
    // below.
    NerimTerminalAttachGrant grant;
    runSync(core.executor(), [&, id = session->id()]() -> asio::awaitable<void> {
        NerimConnectionProfile profile{"127.0.0.1", server->port(), "tester",
                                       NerimHostTrustPolicy::strict};
        NerimClientEnvironment environment{core.executor(), &core.continuousClock(), nullptr};
        other = co_await NerimClient::connect(
            profile, probeIdentity, knownHosts, NerimTransportBackends::current,
            NerimTerminalDatagramPolicy::automatic, DatagramExperiment::off, environment);
        grant =
            co_await other->requestAttach(id, server->defaultWorkspaceID(), false, true, "", false);
    });
    // The other client must be attached before the loss is reported, or the workspace could
    // re-attach first and win the input.
    ASSERT_TRUE(server->waitForAttachment(session->id()));
    streamEnded(session);
    ASSERT_TRUE(eventuallyStatus(connected));

    EXPECT_TRUE(read([&] { return session->readOnly(); }));
    EXPECT_EQ(sessionStatus(session), "running");
    const auto attachment = read([&] { return session->attachment()->attachmentID(); });
    const auto served = server->attachment(attachment);
    ASSERT_TRUE(served);
    EXPECT_FALSE(served->writable);
    const auto holder = server->attachments();
    // A read-only tab alone would not show who holds the input: a live writable attachment must
    // exist as well.
    EXPECT_TRUE(std::any_of(holder.begin(), holder.end(), [&](const auto& record) {
        return record.terminalID == session->id() && record.live && record.writable;
    }));
    runSync(core.executor(), [&]() { return other->disconnect(); });
}

// A protocol refusal ends the loop at once; a later connect of the user brings the waiting
// tabs back on its connection.
TEST_F(Reconnecting, RefusedLoginFailsAtOnceAndTheUsersConnectReattachesTheTabs) {
    startServer();
    makeWorkspace();
    connectWorkspace();
    auto session = createTerminal();
    ASSERT_TRUE(session);
    auto bridge = giveBridge(session);

    // Set before the loss is reported, because the first attempt logs in without waiting.
    refuseLogins = true;
    server->restart({true, {}, test::ConnectionAction::serve});
    streamEnded(session);
    ASSERT_TRUE(
        eventually([&] { return std::holds_alternative<NerimWorkspaceFailed>(status()); }, 20s));
    const auto handshakes = server->quicRecord().handshakes;
    // One handshake since the restart: the connection was made, the login refused and nothing
    // tried again.
    EXPECT_EQ(handshakes, 1u);
    read([&] {
        const auto& failed = std::get<NerimWorkspaceFailed>(workspace->status());
        EXPECT_EQ(workspace->errorMessage(), failed.message);
        EXPECT_FALSE(failed.message.empty());
        EXPECT_FALSE(workspace->hasReconnectTask());
        // The tab keeps waiting although the workspace has failed, which is what lets a later
        // connect pick it up.
        EXPECT_EQ(session->status(), "reconnecting");
    });
    // 30 s is well past the longest wait of 5 s, so a loop still alive would have made another
    // attempt by now.
    clock.advance(30s);
    EXPECT_TRUE(clock.waitForNoSleepers());
    EXPECT_EQ(server->quicRecord().handshakes, handshakes);

    refuseLogins = false;
    onMain([this] { return workspace->ensureConnected(); });
    ASSERT_EQ(status(), connected);
    // The connect may return before the tabs are back, so this waits instead of checking once.
    ASSERT_TRUE(eventually([&] { return sessionStatus(session) == "running"; }));
    read([&] {
        ASSERT_EQ(bridge->attaches.size(), 1u);
        EXPECT_TRUE(bridge->attaches[0].reattaching);
        EXPECT_EQ(bridge->attaches[0].attachment, session->attachment());
    });
    const auto attachment = read([&] { return session->attachment()->attachmentID(); });
    ASSERT_TRUE(server->attachment(attachment));
    EXPECT_TRUE(server->attachment(attachment)->live);
    // The tab's new attachment streams the terminal again.
    server->writeToTerminal(session->id(), "echo back-$((6*7))\n");
    const auto events = read([&] { return session->attachment()->events(); });
    const bool shown = onMain([events]() -> asio::awaitable<bool> {
        std::string output;
        // The typed command contains back-$((6*7)), so its echo does not match; only the evaluated
        // back-42 ends the loop. The output is gathered because the text may be split over several
        // chunks.
        while (output.find("back-42") == std::string::npos) {
            auto event = co_await events.next();
            // No event means that the stream ended before the text came; going on would
            // dereference an empty value.
            if (!event) {
                co_return false;
            }
            if (auto* chunk = std::get_if<NerimTerminalEvents::Output>(&*event)) {
                output += chunk->data;
            }
        }
        co_return true;
    });
    EXPECT_TRUE(shown);
}

// A changed certificate may be an interception: the loop stops and asks, as a connect does;
// trusting it reconnects and re-attaches.
TEST_F(Reconnecting, ChangedCertificateEndsTheLoopWithATrustRequestAndAcceptingReattaches) {
    startServer();
    makeWorkspace();
    connectWorkspace();
    auto session = createTerminal();
    ASSERT_TRUE(session);

    // The false in the first field brings the server back with another certificate, where the
    // other cases pass true.
    server->restart({false, {}, test::ConnectionAction::serve});
    streamEnded(session);
    ASSERT_TRUE(eventually(
        [&] { return read([&] { return workspace->hostTrustRequest().has_value(); }); }));
    const auto request = read([&] {
        // Disconnected and not failed: the loop has ended, and the tab below still waits for the
        // user's answer.
        EXPECT_EQ(workspace->status(), disconnected);
        EXPECT_FALSE(workspace->hasReconnectTask());
        EXPECT_EQ(session->status(), "reconnecting");
        return *workspace->hostTrustRequest();
    });
    EXPECT_FALSE(request.expectedFingerprints.empty());
    // No sleeper is left, so no further attempt is due while the question is open.
    EXPECT_EQ(clock.sleeperCount(), 0u);

    onMain([&] { return workspace->acceptHostTrust(request); });
    ASSERT_EQ(status(), connected);
    ASSERT_TRUE(eventually([&] { return sessionStatus(session) == "running"; }));
    const auto attachment = read([&] { return session->attachment()->attachmentID(); });
    ASSERT_TRUE(server->attachment(attachment));
    EXPECT_TRUE(server->attachment(attachment)->live);
}

// A tab closed while the loop re-attaches the others: the attachment made for it is cancelled
// after the commit and nothing is written into it.
TEST_F(Reconnecting, SessionClosedDuringTheReattachGetsItsNewAttachmentCancelled) {
    startServer();
    makeWorkspace();
    connectWorkspace();
    auto closed = createTerminal();
    auto other = createTerminal();
    ASSERT_TRUE(closed && other);
    auto closedBridge = giveBridge(closed);

    // The server holds the re-attach of the second tab until the first one is closed.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    // Connections are numbered from 0, so the count so far is the number of the next one: after
    // connections 0 and 1 this is 2.
    const std::size_t firstNew = server->quicRecord().connections;
    // The existing handler is fetched before it is replaced, so that the new one can pass each
    // request on to it.
    auto attach = server->handler(v1::Request::kAttach);
    server->registerHandler(v1::Request::kAttach, [&, attach](test::RequestContext& context) {
        // Holds only the re-attach of the second tab on a new connection; the first tab's request
        // goes straight through.
        if (context.request().attach().terminal_id() == other->id() &&
            context.connection() >= firstNew) {
            std::unique_lock lock(mutex);
            holding = true;
            changed.notify_all();
            // The limit keeps a failed test from blocking the server for good, and the predicate
            // covers spurious wakeups.
            changed.wait_for(lock, 10s, [&] { return released; });
        }
        attach(context);
    });
    server->restart({true, {}, test::ConnectionAction::serve});
    streamEnded(closed);
    {
        std::unique_lock lock(mutex);
        // Once the handler is holding, the loop is in the middle of its re-attach, so the close
        // below falls before the commit.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return holding; }));
    }
    onMain([&] { return workspace->closeSession(closed, false); });
    {
        // Set under the mutex: otherwise the change could fall between the handler's check and its
        // wait, and the notification would be missed.
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(eventuallyStatus(connected));

    read([&] {
        EXPECT_EQ(workspace->sessions().size(), 1u);
        EXPECT_EQ(other->status(), "running");
        EXPECT_TRUE(closedBridge->attaches.empty());
        // Only the notice of the loss, nothing after it.
        EXPECT_EQ(closedBridge->output, line("连接已中断，正在自动恢复…", false));
    });
    // The attachment the loop made for the closed tab ends at the server.
    ASSERT_TRUE(eventually([&] {
        for (const auto& record : server->attachments()) {
            if (record.terminalID == closed->id() && record.live) {
                return false;
            }
        }
        return true;
    }));
    const auto attachments = server->attachments();
    // Exactly one record on the new connection shows that the attachment was really made and then
    // cancelled, not skipped.
    EXPECT_EQ(std::count_if(attachments.begin(), attachments.end(),
                            [&](const auto& record) {
                                return record.terminalID == closed->id() &&
                                       record.connection >= firstNew;
                            }),
              1);
}

// Reports for one client: the first starts the reconnect, the second is dropped; a probe on
// a healthy connection sends one list request and changes nothing.
TEST_F(Reconnecting, SecondLossIsIgnoredAndAProbeOnAHealthyConnectionOnlyLists) {
    startServer();
    makeWorkspace();
    connectWorkspace();
    // Taken after the connect, so that lists requested by then are not counted.
    const auto lists = requestsOf(v1::Request::kList);
    reportForwardFailure(2); // the second while the first probe runs
    ASSERT_TRUE(eventually([&] { return requestsOf(v1::Request::kList) >= lists + 1; }));
    ASSERT_TRUE(eventually([&] { return !read([&] { return workspace->portProbeInFlight(); }); }));
    // The exact count is checked only when the probe is over, because a second request could still
    // arrive while it runs.
    EXPECT_EQ(requestsOf(v1::Request::kList), lists + 1);
    EXPECT_EQ(status(), connected);

    // New connections are closed from here on, so the reconnect started below cannot succeed while
    // the test looks at it.
    server->setConnectionAction(test::ConnectionAction::close);
    const auto generation = read([&] {
        const auto before = workspace->reconnectGeneration();
        const auto client = workspace->client();
        const auto error = std::make_exception_ptr(NerimTransportError::native("gone"));
        // The first call changes the status and the generation before it returns. The second names
        // a client that is already given up, so the counter rises by one in total and the attempt
        // stays at 1.
        workspace->handleConnectionLoss(error, client);
        workspace->handleConnectionLoss(error, client);
        EXPECT_EQ(workspace->reconnectGeneration().value(), before.value() + 1);
        EXPECT_EQ(workspace->status(), reconnecting(1));
        return workspace->reconnectGeneration();
    });
    EXPECT_EQ(read([&] { return workspace->reconnectGeneration(); }), generation);
}

// File work waits for the reconnect: it goes on with the new client, or ends with
// CancellationError when the reconnect failed.
TEST_F(Reconnecting, FileGateResumesWithTheNewClientOrCancelsAfterFailure) {
    RecordingClock recording(clock);
    workspaceClock = &recording;
    startServer();
    makeWorkspace();
    connectWorkspace();
    // Taken before the loss, as file work would hold it: the gate has to accept this old
    // generation and wait for the next client.
    const auto generation = read([&] { return workspace->connectionGeneration(); });

    server->restart({true, {}, test::ConnectionAction::close});
    reportForwardFailure();
    // A handshake shows that the loop is running; asked earlier, the gate could still find the old
    // connection in place.
    ASSERT_TRUE(eventually([&] { return server->quicRecord().handshakes >= 1; }));
    std::atomic<int> outcome{0}; // 1 returned, 2 cancelled, 3 other
    start([&]() -> asio::awaitable<void> {
        try {
            co_await workspace->awaitFileConnection(generation);
            // Returning is not enough: the new client must already be there when the file work
            // goes on.
            outcome = workspace->client() ? 1 : 3;
        } catch (const CancellationError&) {
            outcome = 2;
        } catch (...) {
            outcome = 3;
        }
    });
    // The loop waits after its refused first attempt.
    ASSERT_TRUE(eventually([&] { return recording.shortSleeps().size() == 1; }));
    // Serving has to begin before the clock moves, because the advance releases the second
    // attempt.
    server->setConnectionAction(test::ConnectionAction::serve);
    clock.advance(250ms);
    ASSERT_TRUE(eventually([&] { return outcome.load() != 0; }));
    EXPECT_EQ(outcome.load(), 1);
    EXPECT_EQ(status(), connected);

    // Attempt 1 meets a closed connection and is followed by a wait; only attempt 2 reaches the
    // login, whose refusal ends the loop as failed.
    refuseLogins = true;
    server->restart({true, {}, test::ConnectionAction::close});
    reportForwardFailure();
    ASSERT_TRUE(eventually([&] { return server->quicRecord().handshakes >= 1; }));
    // Cleared before the second wait, or the 1 left by the first would satisfy it at once.
    outcome = 0;
    start([&]() -> asio::awaitable<void> {
        try {
            co_await workspace->awaitFileConnection(generation);
            outcome = 1;
        } catch (const CancellationError&) {
            outcome = 2;
        } catch (...) {
            outcome = 3;
        }
    });
    // The recording runs over both rounds: one sleep from the first and one from this loop, which
    // starts again at 250 ms.
    ASSERT_TRUE(eventually([&] { return recording.shortSleeps().size() == 2; }));
    server->setConnectionAction(test::ConnectionAction::serve);
    clock.advance(250ms);
    ASSERT_TRUE(eventually([&] { return outcome.load() != 0; }));
    EXPECT_EQ(outcome.load(), 2);
    EXPECT_TRUE(std::holds_alternative<NerimWorkspaceFailed>(status()));
}

// Disconnecting or cancelling during a wait ends the sleep at once; the loop publishes nothing
// more and tries no further.
TEST_F(Reconnecting, DisconnectOrCancelDuringAWaitEndsTheLoopQuietly) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelReconnect" : "disconnect");
        startServer();
        makeWorkspace();
        connectWorkspace();
        server->restart({true, {}, test::ConnectionAction::close});
        reportForwardFailure();
        ASSERT_TRUE(eventually([&] { return server->quicRecord().handshakes >= 1; }));
        // Waits until the loop is asleep, so that the call meets a wait and not an attempt.
        ASSERT_TRUE(clock.waitForSleepers(1));
        onMain([&] { return cancel ? workspace->cancelReconnect() : workspace->disconnect(); });
        EXPECT_TRUE(clock.waitForNoSleepers());
        read([&] {
            EXPECT_EQ(workspace->status(), disconnected);
            EXPECT_FALSE(workspace->hasReconnectTask());
            EXPECT_TRUE(workspace->sessions().empty());
        });
        // Twice the longest wait, so an attempt still due would show as a second handshake.
        clock.advance(10s);
        EXPECT_EQ(server->quicRecord().handshakes, 1u);
        EXPECT_EQ(status(), disconnected);
        // The workspace goes before the server it was made for, and both go before the next round
        // builds new ones.
        workspace.reset();
        server.reset();
    }
}

// The reconnect command does nothing unless a connected Nerim workspace has a client.
TEST_F(Reconnecting, RecoverConnectionOnlyActsWhenConnected) {
    startServer();
    makeWorkspace();
    // Compared with the count at this point and not with 0, since the server may already have been
    // contacted.
    const auto probed = server->quicRecord().handshakes;
    onMain([this] { return workspace->recoverConnection(); });
    EXPECT_EQ(status(), disconnected);
    EXPECT_EQ(server->quicRecord().handshakes, probed);
    connectWorkspace();
    auto session = createTerminal();
    ASSERT_TRUE(session);
    const auto before = read([&] { return session->attachment(); });
    // The checks below do not poll, so the call must return only after the workspace is connected
    // and the tab has its new attachment.
    onMain([this] { return workspace->recoverConnection(); });
    EXPECT_EQ(status(), connected);
    read([&] {
        EXPECT_NE(session->attachment(), before);
        EXPECT_EQ(session->status(), "running");
    });
}

} // namespace
} // namespace nerim::testing
