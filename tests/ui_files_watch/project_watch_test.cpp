// The two file watches of a host workspace against the test server over real QUIC: which
// watch runs for which capabilities, how batches mark the text cache before the pane sees
// them, how stream ends, refusals, transport failures and disconnects end or resume a watch.
#include <ostream>

#include "watch_fixture.h"

namespace nerim::testing {
namespace {

using namespace std::chrono_literals;
using test::WatchSupport;

// --- Which watch runs ---

struct CapabilityCase {
    const char* name;
    WatchSupport support;
    // Whether the project watch is expected to send its request. Added to filesSubscribe it gives
    // the number of requests the server must record in this case.
    bool projectSubscribes;
    bool filesSubscribe;
};

// Cases print as their names.
void PrintTo(const CapabilityCase& example, std::ostream* out) {
    *out << example.name;
}

// Googletest builds a new fixture for each parameter, so no case sees the server, cache or watches
// of another.
class WatchCapabilities : public WatchFixture,
                          public ::testing::WithParamInterface<CapabilityCase> {};

// Starts both watches on one host and lets the server's announced support decide between them. A
// watch the server cannot serve has to return by itself, without a request and without a message
// to the pane.
TEST_P(WatchCapabilities, OnlyTheWatchTheServerCanServeSubscribes) {
    test::NerimTestServerConfig config;
    config.watchSupport = GetParam().support;
    startHost(std::move(config));
    auto pane = std::make_shared<PaneRecord>();

    auto project = watchProject("/p", pane);
    // Unsorted and with "/p/b" twice on purpose: the request checked below must carry just "/p/a"
    // and "/p/b", in that order.
    auto files = watchFiles({"/p/b", "/p/a", "/p/b"});
    const std::size_t subscribers =
        (GetParam().projectSubscribes ? 1 : 0) + (GetParam().filesSubscribe ? 1 : 0);
    // Both watches must have asked for the capabilities before their outcome is judged. Otherwise
    // a watch that has not begun yet could pass for one that decided not to subscribe.
    ASSERT_TRUE(waitForRequests(C::kFileCapabilities, 2));
    ASSERT_TRUE(server->waitForWatches(subscribers));
    if (GetParam().projectSubscribes) {
        // The server may have the watch before the client's request has returned.
        ASSERT_TRUE(eventually([&] { return read([&] { return pane->started; }) == 1; }));
    }
    for (const auto& [watch, subscribes] : {std::pair(project, GetParam().projectSubscribes),
                                            std::pair(files, GetParam().filesSubscribe)}) {
        // This runs before any cancel, which is what tells the two outcomes apart: a subscribed
        // watch is still reading its open stream, while the other has to finish unprompted.
        if (subscribes) {
            EXPECT_FALSE(watch.isFinished());
        } else {
            EXPECT_TRUE(endedQuietly(watch));
        }
    }
    // Cancelling must come out as a normal return. endedQuietly reports false if the task throws
    // anything, a CancellationError included.
    project.cancel();
    files.cancel();
    EXPECT_TRUE(endedQuietly(project));
    EXPECT_TRUE(endedQuietly(files));

    const auto requests = watchRequests();
    ASSERT_EQ(requests.size(), subscribers);
    for (const auto& request : requests) {
        const std::vector<std::string> paths(request.paths().begin(), request.paths().end());
        // The recursive flag tells which watch sent the request, so one loop checks both kinds.
        // Without subscribers the list is empty and the loop checks nothing, which is why the size
        // is asserted first.
        if (request.recursive()) {
            EXPECT_EQ(paths, std::vector<std::string>{"/p"});
        } else {
            // Deduplicated and in byte order, in one request.
            EXPECT_EQ(paths, (std::vector<std::string>{"/p/a", "/p/b"}));
        }
    }
    // The earlier wait accepts two or more requests. The exact count here also catches a watch
    // that asked again.
    EXPECT_EQ(requestsOf(C::kFileCapabilities), 2u);
    EXPECT_EQ(read([&] { return pane->started; }), GetParam().projectSubscribes ? 1 : 0);
    EXPECT_TRUE(read([&] { return pane->messages.empty(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, WatchCapabilities,
    ::testing::Values(CapabilityCase{"RecursiveEvents", WatchSupport::recursiveEvents, true, false},
                      CapabilityCase{"EventsWithoutRecursion", WatchSupport::events, false, true},
                      CapabilityCase{"NoEvents", WatchSupport::none, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchFixture, AnSSHHostHasNoWatches) {
    // The connector throws when used, so the test cannot come to depend on a real SSH connection.
    sshConnector = [](std::string, std::uint16_t, std::string,
                      NerimIdentity) -> asio::awaitable<std::shared_ptr<NerimSSHConnecting>> {
        throw std::runtime_error("no SSH connection in this test");
    };
    startServer();
    // Unlike startHost, this makes no text cache and does not call connectWorkspace. Both watches
    // must therefore return without needing either.
    makeWorkspace(true, {}, NerimHostProtocol::ssh);
    auto pane = std::make_shared<PaneRecord>();
    EXPECT_TRUE(endedQuietly(watchProject("/p", pane)));
    EXPECT_TRUE(endedQuietly(watchFiles({"/p/a"})));
    EXPECT_EQ(requestsOf(C::kFileCapabilities), 0u);
    EXPECT_EQ(read([&] { return pane->started; }), 0);
}

// --- Batches mark the text cache first ---

const std::vector<std::string> trackedPaths = {"/p/a.txt", "/p/dir/x", "/p/dir2/y", "/p/other",
                                               "/q/z"};

struct BatchCase {
    const char* name;
    v1::FileChangesResponse batch;
    // Tracked paths whose generation must rise by one between the start of the watch and the
    // batch; the rest must stay as they were.
    std::set<std::string> marked; // by the project watch
};

// Cases print as their names.
void PrintTo(const BatchCase& example, std::ostream* out) {
    *out << example.name;
}

class ProjectBatches : public WatchFixture, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(ProjectBatches, TheCacheIsMarkedBeforeThePaneSeesTheBatch) {
    test::NerimTestServerConfig config;
    config.watchSupport = WatchSupport::recursiveEvents;
    config.scriptedWatchBatches = std::vector{GetParam().batch};
    startHost(std::move(config));
    // Has to follow startHost, which creates the cache, and precede the watch. The pane's
    // snapshots hold only paths tracked by then, and the lookups with at() below throw for a
    // missing one.
    track(trackedPaths);
    auto pane = std::make_shared<PaneRecord>();
    auto watch = watchProject("/p", pane);
    // The pane stores the batch and then its generations without suspending in between, so once a
    // main-thread read sees the batch, its snapshot is there too.
    ASSERT_TRUE(eventually([&] { return read([&] { return pane->batches.size(); }) == 1; }));

    const auto [atStart, atBatch, batch] = read([&] {
        return std::tuple(pane->generationsAtStart.at(0), pane->generationsAtBatch.at(0),
                          pane->batches.at(0));
    });
    for (const auto& path : trackedPaths) {
        // A subscription marks everything under the root before it reports its start.
        EXPECT_EQ(atStart.at(path), path.starts_with("/p/") ? 1u : 0u) << path;
        // In the FileAndFolder case "/p/a.txt" is at 1 at the start and at 2 with the batch, a
        // difference of 1. "/p/dir2/y" stays at 1 and "/q/z" at 0, a difference of 0 for both. A
        // mark made only after the pane was called would be absent from atBatch and fail here.
        EXPECT_EQ(atBatch.at(path) - atStart.at(path), GetParam().marked.contains(path) ? 1u : 0u)
            << path;
    }
    EXPECT_EQ(batch, NerimRemoteFileChanges::from(GetParam().batch));
    watch.cancel();
    EXPECT_TRUE(endedQuietly(watch));
}

// Rescan carries no changes, yet marks the four paths under "/p" and leaves "/q/z" alone. In
// FileAndFolder the folder "/p/dir" marks "/p/dir/x" but not "/p/dir2/y", so a match by bare
// string prefix would fail.
INSTANTIATE_TEST_SUITE_P(
    Batches, ProjectBatches,
    ::testing::Values(BatchCase{"Rescan",
                                changesBatch({}, true),
                                {"/p/a.txt", "/p/dir/x", "/p/dir2/y", "/p/other"}},
                      BatchCase{"FileAndFolder",
                                changesBatch({{"/p/a.txt", "modified"}, {"/p/dir", "created"}}),
                                {"/p/a.txt", "/p/dir/x"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FilesBatchCase {
    const char* name;
    v1::FileChangesResponse batch;
    std::set<std::string> marked;
};

// Cases print as their names.
void PrintTo(const FilesBatchCase& example, std::ostream* out) {
    *out << example.name;
}

class OpenFilesBatches : public WatchFixture,
                         public ::testing::WithParamInterface<FilesBatchCase> {};

// The open-files watch has no callbacks, so its effect is read from the cache alone.
TEST_P(OpenFilesBatches, MarkTheChangedOrEveryWatchedPath) {
    test::NerimTestServerConfig config;
    config.scriptedWatchBatches = std::vector{GetParam().batch};
    startHost(std::move(config));
    track(trackedPaths);
    // The baseline is taken before the watch starts, so marks made by subscribing would count as
    // well. The project watch marks its root at that point; this one is expected to mark nothing
    // until the batch.
    const auto before = generations();
    auto watch = watchFiles({"/p/a.txt", "/p/other"});
    // Waits for a change on any tracked path, not just the expected ones, so a wrongly marked path
    // also ends the wait and is named by the comparison below.
    ASSERT_TRUE(eventually([&] {
        const auto now = generations();
        return std::any_of(trackedPaths.begin(), trackedPaths.end(),
                           [&](const auto& path) { return now.at(path) != before.at(path); });
    }));
    // One batch came: reading on, the watch marks nothing more.
    const auto after = generations();
    for (const auto& path : trackedPaths) {
        EXPECT_EQ(after.at(path) - before.at(path), GetParam().marked.contains(path) ? 1u : 0u)
            << path;
    }
    watch.cancel();
    EXPECT_TRUE(endedQuietly(watch));
}

// A rescan names no paths, so the two watched ones are marked and "/p/dir/x" is not. With listed
// changes the batch decides: "/p/dir/x" is marked although it is not watched, and the watched
// "/p/other" is left alone.
INSTANTIATE_TEST_SUITE_P(
    Batches, OpenFilesBatches,
    ::testing::Values(FilesBatchCase{"Rescan", changesBatch({}, true), {"/p/a.txt", "/p/other"}},
                      FilesBatchCase{
                          "Changes",
                          changesBatch({{"/p/a.txt", "modified"}, {"/p/dir/x", "modified"}}),
                          {"/p/a.txt", "/p/dir/x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Stream ends ---

// Each stream ends at once: the project watch tells the pane each time, waits 0.25 s and
// 0.5 s between its three subscriptions, and ends after the third end.
TEST_F(WatchFixture, AProjectWatchEndsAfterItsThirdStreamEnd) {
    test::NerimTestServerConfig config;
    config.watchSupport = WatchSupport::recursiveEvents;
    // No batch is scripted, so with the flag below each stream closes without having delivered
    // anything.
    config.scriptedWatchBatches = std::vector<v1::FileChangesResponse>{};
    config.endWatchAfterScriptedBatches = true;
    startHost(std::move(config));
    auto pane = std::make_shared<PaneRecord>();
    auto watch = watchProject("/p", pane);

    for (const auto wait : {250ms, 500ms}) {
        // The watch must already be asleep before the clock moves. A sleep that began after the
        // advance would count from the later time and not wake when expected.
        ASSERT_TRUE(waitForSleeper());
        const auto subscriptions = watchRequests().size();
        // Stops 1 ms short, at 249 ms and then 499 ms, where the sleeper must still be there. The
        // last millisecond then has to bring exactly one more subscription.
        clock.advance(wait - 1ms);
        EXPECT_EQ(clock.sleeperCount(), 1u) << "woke before " << wait.count() << " ms";
        clock.advance(1ms);
        ASSERT_TRUE(eventually([&] { return watchRequests().size() == subscriptions + 1; }));
    }
    EXPECT_TRUE(endedQuietly(watch));
    // One first subscription plus one after each of the two waits. The third end is followed by no
    // sleep, so the task finishes without the clock moving again.
    EXPECT_EQ(watchRequests().size(), 3u);
    // The capabilities are asked for anew before each subscription, not remembered from the first.
    EXPECT_EQ(requestsOf(C::kFileCapabilities), 3u);
    // The notice comes once per stream end, the last one included.
    EXPECT_EQ(read([&] { return pane->messages; }),
              std::vector<std::string>(
                  3, localization->text(NerimHostWorkspace::watchInterruptedNotice)));
    EXPECT_EQ(read([&] { return pane->started; }), 3);
}

struct PacingCase {
    const char* name;
    // The server plays this list on each new stream and then ends it; an empty list ends the
    // stream at once.
    std::vector<v1::FileChangesResponse> batchesPerStream;
    // The expected pauses in order, each between one stream end and the next subscription.
    std::vector<std::chrono::milliseconds> waits;
};

// Cases print as their names.
void PrintTo(const PacingCase& example, std::ostream* out) {
    *out << example.name;
}

class OpenFilesPacing : public WatchFixture, public ::testing::WithParamInterface<PacingCase> {};

// A server that ends every watch stream: the open-files watch subscribes again after 0.25 s
// doubled per end up to 5 s, and after 0.25 s again once a batch came.
TEST_P(OpenFilesPacing, ResubscriptionsArePaced) {
    test::NerimTestServerConfig config;
    config.scriptedWatchBatches = GetParam().batchesPerStream;
    config.endWatchAfterScriptedBatches = true;
    startHost(std::move(config));
    auto watch = watchFiles({"/p/a"});
    for (const auto wait : GetParam().waits) {
        ASSERT_TRUE(waitForSleeper());
        const auto subscriptions = watchRequests().size();
        // While the watch sleeps, both counts must agree: each subscription had its own capability
        // request, and none is sent ahead of the next one.
        EXPECT_EQ(requestsOf(C::kFileCapabilities), subscriptions);
        clock.advance(wait - 1ms);
        EXPECT_EQ(clock.sleeperCount(), 1u) << "woke before " << wait.count() << " ms";
        EXPECT_EQ(watchRequests().size(), subscriptions);
        clock.advance(1ms);
        ASSERT_TRUE(eventually([&] { return watchRequests().size() == subscriptions + 1; }));
    }
    // Unlike the project watch, this one does not give up after three ends. In the EndingAtOnce
    // case it is still running after seven.
    EXPECT_FALSE(watch.isFinished());
    watch.cancel();
    EXPECT_TRUE(endedQuietly(watch));
}

// Doubling from 250 ms gives 500, 1000, 2000 and 4000; the next would be 8000 and is cut to 5000,
// and the second 5000 shows that the limit holds. In EndingAfterABatch each stream delivers a
// batch before it ends, so the wait never grows beyond 250 ms.
INSTANTIATE_TEST_SUITE_P(
    Servers, OpenFilesPacing,
    ::testing::Values(
        PacingCase{"EndingAtOnce", {}, {250ms, 500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms}},
        PacingCase{
            "EndingAfterABatch", {changesBatch({{"/p/a", "modified"}})}, {250ms, 250ms, 250ms}}),
    [](const auto& info) { return std::string(info.param.name); });

// A transport failure is no stream end: the watch goes through the reconnection, subscribes
// on the new client and tells the pane nothing.
TEST_F(WatchFixture, ATransportFailureResubscribesAfterTheReconnection) {
    // No wait of the watch is on this path; on the real clock a reconnection attempt that
    // fails on a loaded machine is followed by the next one instead of a wait nobody ends.
    workspaceClock = &core.continuousClock();
    test::NerimTestServerConfig config;
    config.watchSupport = WatchSupport::recursiveEvents;
    startHost(std::move(config));
    auto pane = std::make_shared<PaneRecord>();
    auto watch = watchProject("/", pane);
    // Subscribed on both sides: the server has the watch and the pane was told.
    ASSERT_TRUE(server->waitForWatches(1));
    ASSERT_TRUE(eventually([&] { return read([&] { return pane->started; }) == 1; }));
    // Kept from before the drop, to show afterwards that the workspace holds a different client.
    const auto firstClient = read([this] { return workspace->client(); });

    server->dropConnections(test::ConnectionDrop::close);
    // Waits for both sides, the second request at the server and the second start at the pane. The
    // streamed values are evaluated only if the assertion fails.
    ASSERT_TRUE(eventually(
        [&] { return watchRequests().size() == 2 && read([&] { return pane->started; }) == 2; },
        30s))
        << "requests " << watchRequests().size() << " messages "
        << read([&] { return pane->messages.size(); }) << " sleepers " << clock.sleeperCount()
        << " status " << status().index() << " finished " << watch.isFinished() << " capabilities "
        << requestsOf(C::kFileCapabilities) << " on "
        << ::testing::PrintToString(connectionsOf(C::kWatchFiles)) << " connections "
        << server->quicRecord().connections;
    EXPECT_EQ(status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
    EXPECT_NE(read([this] { return workspace->client(); }), firstClient);
    // A stream end would have left a notice here, so an empty list shows that the failure was not
    // handled as one.
    EXPECT_TRUE(read([&] { return pane->messages.empty(); }));
    // Two requests on two different connections: the second subscription travelled over the new
    // connection, not the old one.
    const auto connections = connectionsOf(C::kWatchFiles);
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_NE(connections[0], connections[1]);
    watch.cancel();
    EXPECT_TRUE(endedQuietly(watch));
}

// --- Refusals and disconnects ---

// A server that answers every watch request with an error response.
test::NerimTestServerConfig refusingServer(WatchSupport support) {
    test::NerimTestServerConfig config;
    config.watchSupport = support;
    // With no batches ahead of it, the error is the first thing the server answers.
    config.scriptedWatchBatches = std::vector<v1::FileChangesResponse>{};
    v1::ErrorResponse refusal;
    refusal.set_code("watch_limit");
    refusal.set_message("too many watches");
    config.watchErrorAfterBatches = refusal;
    return config;
}

TEST_F(WatchFixture, ARefusedWatchEndsTellingOnlyTheProjectPane) {
    startHost(refusingServer(WatchSupport::recursiveEvents));
    auto pane = std::make_shared<PaneRecord>();

    // Nothing cancels the watch, so the refusal alone must end it.
    EXPECT_TRUE(endedQuietly(watchProject("/p", pane)));
    // The pane gets the server's code and message in one text, and gets it once.
    EXPECT_EQ(
        read([&] { return pane->messages; }),
        std::vector<std::string>{"The server returned an error: watch_limit: too many watches"});
    // A refusal is final: a single request means there was no retry, in contrast to a stream end.
    EXPECT_EQ(watchRequests().size(), 1u);
}

TEST_F(WatchFixture, ARefusedOpenFilesWatchEndsSilently) {
    startHost(refusingServer(WatchSupport::events));

    EXPECT_TRUE(endedQuietly(watchFiles({"/p/a"})));
    EXPECT_EQ(watchRequests().size(), 1u);
    // The refusal concerns the watch only; the workspace must stay connected.
    EXPECT_EQ(status(), NerimWorkspaceStatus(NerimWorkspaceConnected{}));
}

class UserDisconnect : public WatchFixture, public ::testing::WithParamInterface<WatchSupport> {};

// Both watches are started, but the parameter lets only one subscribe. The other ends by itself,
// so each case tests the disconnect against one kind of open stream.
TEST_P(UserDisconnect, EndsTheSubscribedWatchSilently) {
    test::NerimTestServerConfig config;
    config.watchSupport = GetParam();
    startHost(std::move(config));
    auto pane = std::make_shared<PaneRecord>();
    auto project = watchProject("/p", pane);
    auto files = watchFiles({"/p/a"});
    // Disconnecting earlier could hit a watch that has not subscribed yet, which would be a
    // different case from the one tested here.
    ASSERT_TRUE(server->waitForWatches(1));
    ASSERT_TRUE(waitForRequests(C::kFileCapabilities, 2));
    onMain([this] { return workspace->disconnect(); });
    EXPECT_TRUE(endedQuietly(project));
    EXPECT_TRUE(endedQuietly(files));
    EXPECT_TRUE(read([&] { return pane->messages.empty(); }));
    // Still the one request from before: after a disconnect by the user the watch does not
    // subscribe again, as it does after a transport failure.
    EXPECT_EQ(watchRequests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, UserDisconnect,
                         ::testing::Values(WatchSupport::recursiveEvents, WatchSupport::events),
                         [](const auto& info) {
                             // The parameter is a bare enum value without a name of its own. Any
                             // value other than events is called "Project", so a further value
                             // needs its own branch, because googletest requires unique names
                             // within a suite.
                             return info.param == WatchSupport::events ? "OpenFiles" : "Project";
                         });

} // namespace
} // namespace nerim::testing
