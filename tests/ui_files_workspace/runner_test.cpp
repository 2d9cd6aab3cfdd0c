/*
 * Exercises what becomes of a file request when its connection drops, its client is replaced, the
 * user disconnects or the server refuses. The tests count the entries of connectionsOf for a
 * command to learn how often it was sent, and compare the entries to see whether the connections
 * differed; the reconnect generation counts reconnects. A request that must be interrupted midway
 * is started with startOutcome and watched through a shared result and flag, while the others run
 * to their end in outcome. Both give the result as text, such as "ok", "cancelled" or a server
 * code.
 */
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "files_fixture.h"

namespace nerim::testing {
namespace {

using C = v1::Request;
using FileRequestRunner = NerimFilesFixture;

// Requests in flight when the connection drops cause one reconnect and are each sent once
// more, on the new connection, whose answers they return.
TEST_F(FileRequestRunner, RequestsInFlightAtADropAreResentOnceAfterOneReconnect) {
    writeFile(remote("a.txt"), "a");
    writeFile(remote("b.txt"), "b");
    // Only the first request of each command is held, so both stay unanswered until the drop while
    // their second sending is served normally.
    holdFirstRequest(C::kFileList);
    holdFirstRequest(C::kFileStat);
    const auto reconnects = read([&] { return workspace->reconnectGeneration().value(); });

    // The results are shared with the running coroutines, because a failed ASSERT leaves this
    // function while they may still be running.
    auto listing = std::make_shared<std::string>();
    auto listed = std::make_shared<std::atomic<bool>>(false);
    auto names = std::make_shared<std::vector<std::string>>();
    startOutcome(
        [this, names]() -> asio::awaitable<void> {
            auto page = co_await workspace->listRemoteDirectoryPage("/", "", 500);
            for (const auto& entry : page.entries) {
                names->push_back(entry.path);
            }
        },
        listing, listed);
    auto stat = std::make_shared<std::string>();
    auto statted = std::make_shared<std::atomic<bool>>(false);
    startOutcome(
        [this]() -> asio::awaitable<void> {
            auto file = co_await workspace->statRemoteFile("/b.txt");
            EXPECT_EQ(file.size, 1u);
        },
        stat, statted);
    // Both requests must have reached the server before the drop; otherwise one might be sent for
    // the first time on the new connection, and the counts of two below would not hold.
    ASSERT_TRUE(eventually([&] {
        return connectionsOf(C::kFileList).size() == 1 && connectionsOf(C::kFileStat).size() == 1;
    }));
    server->dropConnections(test::ConnectionDrop::close);

    ASSERT_TRUE(
        eventually([&] { return listed->load() && statted->load(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*listing, "ok");
    EXPECT_EQ(*stat, "ok");
    EXPECT_EQ(*names, (std::vector<std::string>{"/a.txt", "/b.txt"}));
    // Two sendings each: the held one and its single repeat.
    EXPECT_EQ(connectionsOf(C::kFileList).size(), 2u);
    EXPECT_EQ(connectionsOf(C::kFileStat).size(), 2u);
    EXPECT_NE(connectionsOf(C::kFileList).back(), connectionsOf(C::kFileList).front());
    // Two requests lost the same connection, yet the generation rises by one, so they shared the
    // reconnect instead of each starting its own.
    EXPECT_EQ(read([&] { return workspace->reconnectGeneration().value(); }), reconnects + 1);
    EXPECT_EQ(status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
}

// A refusal reaches the caller as the server sent it; nothing is resent, the connection stays.
TEST_F(FileRequestRunner, ServerRefusalPassesUnchangedWithoutAResend) {
    const auto reconnects = read([&] { return workspace->reconnectGeneration().value(); });
    EXPECT_EQ(outcome([this] { return workspace->listRemoteDirectoryPage("/missing", "", 500); }),
              "server:not_a_directory");
    // One sending and an unchanged generation show that a refusal is taken as an answer and not as
    // a sign of a broken connection.
    EXPECT_EQ(connectionsOf(C::kFileList).size(), 1u);
    EXPECT_EQ(read([&] { return workspace->reconnectGeneration().value(); }), reconnects);
    EXPECT_EQ(status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
}

// The request's own step after its answer came in: the connection was lost meanwhile and the
// reconnect installed another client. Returns once the new client is there.
asio::awaitable<void> loseConnectionUntilReplaced(NerimHostWorkspace& workspace,
                                                  std::shared_ptr<NerimClient> carrier) {
    // The loss is reported together with the client it concerns, the one that carried the request.
    workspace.handleConnectionLoss(std::make_exception_ptr(std::runtime_error("lost")), carrier);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The client may be null during the reconnect or may still be the old one, so both are waited
    // out. The deadline makes a reconnect that never comes end as a failed test and not as a hang.
    // Awaiting the timer, instead of sleeping, leaves the executor free for other work.
    while (!(workspace.client() && workspace.client() != carrier) &&
           std::chrono::steady_clock::now() < end) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// An answer, or a refusal, that arrives after the client that carried it was replaced counts
// for nothing: the caller is cancelled and the request is not sent again.
TEST_F(FileRequestRunner, AnswerArrivingAfterTheClientWasReplacedCancels) {
    writeFile(remote("a.txt"), "a");
    struct Case {
        const char* name;
        std::string path;
        std::string direct; // the outcome on a current client
    };
    // Both kinds of answer are covered: a value for the existing file and an exception for the
    // missing one.
    const std::vector<Case> cases{{"result", "/a.txt", "ok"},
                                  {"refusal", "/missing", "server:not_found"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(eventuallyStatus(NerimWorkspaceConnected{}));
        // The same request on a current client.
        EXPECT_EQ(outcome([this, &c] { return workspace->statRemoteFile(c.path); }), c.direct);

        // Both baselines are taken after the direct request above, so the checks below count only
        // what the interrupted request causes.
        const auto carried = connectionsOf(C::kFileStat).size();
        const auto reconnects = read([&] { return workspace->reconnectGeneration().value(); });
        // The runner reports through this object how often it sent the request, which is compared
        // with what the server saw.
        NerimHostWorkspace::FileRequestAttempts attempts;
        std::string answer;
        std::shared_ptr<NerimClient> replacement;
        // Capturing the locals by reference relies on outcome returning only after the coroutine
        // has ended.
        const auto result = outcome([&]() -> asio::awaitable<void> {
            co_await workspace->performFileRequest(
                [&](std::shared_ptr<NerimClient> client) -> asio::awaitable<void> {
                    // The exception is kept for later because a coroutine may not use co_await
                    // inside a catch block, and the wait for the replacement comes before the
                    // rethrow.
                    std::exception_ptr refusal;
                    try {
                        co_await client->statFile(c.path, false);
                    } catch (...) {
                        refusal = std::current_exception();
                    }
                    // Recorded before the connection is lost, so the later comparison with the
                    // direct outcome proves that the answer really did arrive.
                    answer = outcomeText(refusal);
                    co_await loseConnectionUntilReplaced(*workspace, client);
                    replacement = workspace->client();
                    // The refusal is passed on to the runner as if it had come just now; the
                    // caller must still see "cancelled" and not "server:not_found".
                    if (refusal) {
                        std::rethrow_exception(refusal);
                    }
                },
                &attempts);
        });
        EXPECT_EQ(answer, c.direct);
        EXPECT_TRUE(replacement);
        EXPECT_EQ(result, "cancelled");
        // The attempt count and the server's count must agree on one sending, although the
        // reconnect succeeded and a usable client was there for another.
        EXPECT_EQ(attempts.sent, 1u);
        EXPECT_EQ(connectionsOf(C::kFileStat).size(), carried + 1);
        EXPECT_EQ(read([&] { return workspace->reconnectGeneration().value(); }), reconnects + 1);
    }
    ASSERT_TRUE(eventuallyStatus(NerimWorkspaceConnected{}));
}

// A request waiting for the reconnect ends silently when the user disconnects.
TEST_F(FileRequestRunner, DisconnectWhileWaitingForTheReconnectCancels) {
    holdFirstRequest(C::kFileList);
    auto result = std::make_shared<std::string>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    startOutcome(
        [this]() -> asio::awaitable<void> { co_await workspace->listRemoteDirectory("/"); }, result,
        done);
    ASSERT_TRUE(eventually([&] { return connectionsOf(C::kFileList).size() == 1; }));
    // New connections are refused before the present one is dropped. In the other order the
    // reconnect could succeed at once, and the request would be resent instead of waiting.
    server->setConnectionAction(test::ConnectionAction::close);
    server->dropConnections(test::ConnectionDrop::close);
    // Leaving the connected state shows that the loss has been noticed, so the disconnect below
    // falls into the wait for the reconnect.
    ASSERT_TRUE(
        eventually([&] { return status() != NerimWorkspaceStatus(NerimWorkspaceConnected{}); }));
    onMain([this] { return workspace->disconnect(); });
    ASSERT_TRUE(eventually([&] { return done->load(); }));
    EXPECT_EQ(*result, "cancelled");
}

// A request started while disconnected never connects and ends silently.
TEST_F(FileRequestRunner, RequestWhileDisconnectedCancelsWithoutConnecting) {
    onMain([this] { return workspace->disconnect(); });
    EXPECT_EQ(outcome([this] { return workspace->statRemoteFile("/"); }), "cancelled");
    // The status is read after the request has ended: a connect started by the request would have
    // changed it.
    EXPECT_EQ(status(), NerimWorkspaceStatus(NerimWorkspaceDisconnected{}));
}

// A request whose stream the server resets every time ends with the transport's error after
// three connections, instead of dropping the host's connection without end.
TEST_F(FileRequestRunner, StreamResetOnEveryAttemptGivesUpAfterThreeConnections) {
    // The fault stays set for the whole test, so each repeat meets it as well.
    server->setFault({test::FrameFault::resetStream, test::FaultPoint::request, C::kFileStat});
    const auto reconnects = read([&] { return workspace->reconnectGeneration().value(); });
    const auto result = outcome([this] { return workspace->statRemoteFile("/"); });
    // Only the prefix is compared, since the rest is the transport's own wording.
    EXPECT_TRUE(result.starts_with("other:")) << result;
    const auto carriers = connectionsOf(C::kFileStat);
    ASSERT_EQ(carriers.size(), 3u);
    // As a set the three entries keep their size only if each attempt used a connection of its
    // own.
    EXPECT_EQ(std::set<std::size_t>(carriers.begin(), carriers.end()).size(), 3u);
    // The first attempt used the connection that was already there, so three attempts need two
    // reconnects.
    EXPECT_EQ(read([&] { return workspace->reconnectGeneration().value(); }), reconnects + 2);
    ASSERT_TRUE(eventuallyStatus(NerimWorkspaceConnected{}));
}

// A change made by the first attempt, whose answer was lost with the connection, is refused
// when resent; the tree shows the change, so the operation succeeds.
TEST_F(FileRequestRunner, ChangesWhoseAnswerWasLostSucceedAfterTheResend) {
    // The function effect makes the change directly in the server's tree, in place of the first
    // attempt, and done tells whether the tree shows it at the end.
    struct Case {
        const char* name;
        C::CommandCase command;
        std::function<void(NerimFilesFixture&)> prepare;
        std::function<void(NerimFilesFixture&, const v1::Request&)> effect;
        std::function<asio::awaitable<void>(NerimHostWorkspace&)> operation;
        std::function<bool(NerimFilesFixture&)> done;
    };
    // In each case the repeat meets a tree already changed: the directory exists, the old name is
    // gone, or the file is gone. The real handler then has nothing left to do, and success has to
    // be concluded from the tree.
    const std::vector<Case> cases{
        {"mkdir", C::kMakeDirectory, [](NerimFilesFixture&) {},
         [](NerimFilesFixture& f, const v1::Request&) {
             std::filesystem::create_directory(f.remote("made"));
         },
         [](NerimHostWorkspace& w) { return w.createRemoteDirectory("/", "made"); },
         [](NerimFilesFixture& f) { return std::filesystem::is_directory(f.remote("made")); }},
        {"rename", C::kRenameFile,
         [](NerimFilesFixture& f) { writeFile(f.remote("old.txt"), "x"); },
         [](NerimFilesFixture& f, const v1::Request&) {
             std::filesystem::rename(f.remote("old.txt"), f.remote("new.txt"));
         },
         [](NerimHostWorkspace& w) {
             // The entry is filled in by hand, so no listing or stat request comes before the
             // operation.
             NerimRemoteFile entry;
             entry.path = "/old.txt";
             entry.nameBytes = "old.txt";
             entry.kind = NerimRemoteFileKind::regular;
             return w.renameRemoteItem(entry, "/", "new.txt");
         },
         [](NerimFilesFixture& f) { return std::filesystem::exists(f.remote("new.txt")); }},
        {"remove", C::kRemoveFile,
         [](NerimFilesFixture& f) { writeFile(f.remote("gone.txt"), "x"); },
         [](NerimFilesFixture& f, const v1::Request&) {
             std::filesystem::remove(f.remote("gone.txt"));
         },
         [](NerimHostWorkspace& w) {
             NerimRemoteFile entry;
             entry.path = "/gone.txt";
             entry.nameBytes = "gone.txt";
             entry.kind = NerimRemoteFileKind::regular;
             return w.removeRemoteItem(entry);
         },
         [](NerimFilesFixture& f) { return !std::filesystem::exists(f.remote("gone.txt")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(*this);
        const auto before = connectionsOf(c.command).size();
        auto original = server->handler(c.command);
        std::atomic<bool> held{false};
        // The exchange returns false once, for the first request, which changes the tree and gets
        // no reply. Later requests go to the original handler, whose own refusal is what the
        // workspace has to interpret.
        server->registerHandler(c.command, [this, &c, &held, original](RequestContext& context) {
            if (!held.exchange(true)) {
                c.effect(*this, context.request());
                return; // the answer is lost with the connection
            }
            original(context);
        });
        auto result = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto operation = c.operation;
        startOutcome([this, operation] { return operation(*workspace); }, result, done);
        ASSERT_TRUE(eventually([&] { return connectionsOf(c.command).size() == before + 1; }));
        server->dropConnections(test::ConnectionDrop::close);
        ASSERT_TRUE(eventually([&] { return done->load(); }, std::chrono::seconds(30)));
        EXPECT_EQ(*result, "ok");
        EXPECT_EQ(connectionsOf(c.command).size(), before + 2);
        EXPECT_TRUE(c.done(*this));
        // The handler refers to the local flag held, so it has to be replaced before this pass of
        // the loop ends.
        server->registerHandler(c.command, original);
        // The next case counts its sendings from a settled connection.
        ASSERT_TRUE(eventuallyStatus(NerimWorkspaceConnected{}));
    }
}

// A refused change that was never resent stays refused.
TEST_F(FileRequestRunner, RefusedFirstAttemptIsNotTakenForSuccess) {
    // The tree looks just as it does after the resent mkdir above, with the directory in place.
    // Only the missing resend tells the two apart, so the tree alone must not turn a refusal into
    // success.
    std::filesystem::create_directory(remote("there"));
    EXPECT_EQ(outcome([this] { return workspace->createRemoteDirectory("/", "there"); }),
              "server:mkdir_failed");
}

} // namespace
} // namespace nerim::testing
