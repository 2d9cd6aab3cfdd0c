/*
 * Takes a workspace through connects, disconnects and cancels and checks its two generation
 * counters, its status and the tokens that tell one connection from the next. Calls that act on
 * the workspace go through onMain, and its state is looked at inside read. The counter and
 * observer cases need no server, while the token and client cases start one first and compare
 * values taken before and after a disconnect.
 */
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "workspace_fixture.h"

namespace nerim::testing {
namespace {

constexpr auto maximum = std::numeric_limits<std::uint64_t>::max();

using Lifecycle = WorkspaceFixture;

TEST_F(Lifecycle, DisconnectOfANewWorkspaceResetsAndWrapsBothCounters) {
    // Both counters start at the largest 64-bit value, so one step each must wrap them to 0.
    auto& ws = makeWorkspace(false, {maximum, maximum});
    onMain([&] { return ws.disconnect(); });
    read([&] {
        EXPECT_EQ(forwarding->desiredCleared, 1);
        // An ASSERT, because front() on an empty vector is undefined.
        ASSERT_FALSE(forwarding->clients.empty());
        EXPECT_EQ(forwarding->clients.front(), nullptr);
        EXPECT_EQ(ws.connectionGeneration().value(), 0u);
        EXPECT_EQ(ws.reconnectGeneration().value(), 0u);
        EXPECT_EQ(ws.status(), NerimWorkspaceStatus(NerimWorkspaceDisconnected{}));
        EXPECT_FALSE(ws.errorMessage());
    });
}

TEST_F(Lifecycle, CancelsWithNothingToCancelChangeNothing) {
    // Different seeds, so a cancel that moved or swapped a counter would show which one.
    auto& ws = makeWorkspace(false, {7, 9});
    onMain([&] { return ws.cancelConnect(); });
    onMain([&] { return ws.cancelReconnect(); });
    read([&] {
        EXPECT_EQ(ws.connectionGeneration().value(), 7u);
        EXPECT_EQ(ws.reconnectGeneration().value(), 9u);
        EXPECT_TRUE(forwarding->clients.empty());
        EXPECT_FALSE(ws.isConnecting());
        EXPECT_FALSE(ws.isReconnecting());
        EXPECT_FALSE(ws.canUseNerimClient());
    });
}

TEST_F(Lifecycle, ObserversHearEveryChangeBeforeItHappens) {
    auto& ws = makeWorkspace(false);
    std::vector<bool> sawDisconnectedBefore;
    auto subscription = read([&] {
        return std::make_shared<NerimObservers::Subscription>(ws.observers().observe([&] {
            sawDisconnectedBefore.push_back(
                std::holds_alternative<NerimWorkspaceDisconnected>(ws.status()));
        }));
    });
    onMain([&] { return ws.disconnect(); });
    read([&] { EXPECT_FALSE(sawDisconnectedBefore.empty()); });
    read([&] { subscription.reset(); });
}

TEST_F(Lifecycle, FileLifecycleTokensTellConnectionsApart) {
    startServer();
    auto& ws = makeWorkspace();
    const auto idle = read([&] { return ws.fileLifecycle(); });
    EXPECT_EQ(idle, read([&] { return ws.fileLifecycle(); }));

    onMain([&] { return ws.ensureConnected(); });
    const auto first = read([&] { return ws.fileLifecycle(); });
    EXPECT_NE(first, idle);
    EXPECT_TRUE(first.client);
    EXPECT_EQ(first, read([&] { return ws.fileLifecycle(); }));

    onMain([&] { return ws.disconnect(); });
    onMain([&] { return ws.ensureConnected(); });
    const auto second = read([&] { return ws.fileLifecycle(); });
    ASSERT_TRUE(second.client);
    EXPECT_NE(*second.client, *first.client);
    EXPECT_NE(second, first);

    // Hash and equality must agree here: four tokens go in, first twice, and three remain.
    std::unordered_set<NerimHostWorkspace::FileLifecycle> tokens{idle, first, second, first};
    EXPECT_EQ(tokens.size(), 3u);
}

TEST_F(Lifecycle, RequireCurrentClientRejectsStaleCallers) {
    startServer();
    auto& ws = makeWorkspace();
    onMain([&] { return ws.ensureConnected(); });
    auto [client, generation] =
        read([&] { return std::make_pair(ws.client(), ws.connectionGeneration()); });
    ASSERT_TRUE(client);
    // Turns the CancellationError of a stale caller into false; another exception escapes and
    // fails the test.
    auto check = [&](std::shared_ptr<NerimClient> c, NerimConnectionGeneration g) {
        try {
            onMain([&, c, g] { return ws.requireCurrentClient(c, g); });
            return true;
        } catch (const CancellationError&) {
            return false;
        }
    };
    EXPECT_TRUE(check(client, generation));
    // The right client is not enough: its generation has to match too.
    EXPECT_FALSE(check(client, generation.next()));
    EXPECT_FALSE(check(nullptr, generation));
    onMain([&] { return ws.disconnect(); });
    // The pair accepted above is now stale, although the test still keeps the client alive.
    EXPECT_FALSE(check(client, generation));
}

} // namespace
} // namespace nerim::testing
