/*
 * Runs the datagram router on the datagrams of a real QUIC connection over loopback, from the test
 * server's send to the consumer's pull. A typical test registers a route, sets its baseline, has
 * the server send updates and pulls the result through the driver. The shared counters tell when a
 * datagram has been routed, even one that is then dropped, so a test can tell a dropped update
 * from one still on its way. Several tests hand the pulled datagram on to a replica, to show that
 * it can be applied or that it leads to a repair request.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <core/client/nerim_transport_error.h>
#include <core/client/nerim_vessa_transport.h>
#include <core/identity/nerim_known_hosts.h>
#include <core/platform/fake_clock.h>
#include <core/streaming/streaming_replica.h>
#include <support/case_names.h>
#include <support/nerim_streaming_datagrams.h>
#include <support/quic_test_server.h>

#include "terminal_datagram_router_test_support.h"

namespace nerim {
namespace {

using testing::makeRow;
using testing::makeState;
using testing::PullOutcome;
using testing::receivedReaches;
using testing::RouterDriver;
using Router = NerimTerminalDatagramRouter;
using Counters = NerimStreamingDiagnosticCounters;
using Replica = NerimStreamingReplica;
namespace v2 = terminal::v2;

// A router on the datagram flow of a real QUIC connection to the test server on loopback; the
// server sends what the test gives it as QUIC datagrams. The fake continuous clock drives the
// reassembly deadline.
class DatagramRouterOverQuic : public ::testing::Test {
protected:
    static test::QuicTestServerConfig serverConfig() {
        test::QuicTestServerConfig config;
        // No echoes, so the datagrams counted for a route are those the test had the server send.
        config.echo_datagrams = false;
        return config;
    }

    void SetUp() override {
        // The process ID keeps apart test processes that run at the same time, and the test name
        // keeps apart the tests of one process.
        folder_ = std::filesystem::temp_directory_path() /
                  ("nerim-router-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A parameterized test's name contains a slash, as in
        // "ReassemblesAViewportLargerThanADatagram/raw", so the path can be two levels deep.
        std::filesystem::create_directories(folder_);
        // The file lies in this test's own folder, so the server is a host not seen before and
        // acceptNew lets the connection through.
        auto knownHosts =
            std::make_shared<NerimKnownHosts>(core.executor(), folder_ / "known_hosts");
        NerimConnectionProfile profile{"127.0.0.1", server.port(), "tester",
                                       NerimHostTrustPolicy::acceptNew};
        transport = testing::runSync(core.executor(), [profile, knownHosts] {
            return NerimVessaTransport::connect(profile, knownHosts);
        });
        router = Router::make(core.executor(), transport->takeDatagrams(), clock);
        driver.emplace(core, router);
    }

    void TearDown() override {
        // TearDown also runs when SetUp threw. Without a transport there is no driver either, so
        // the probe below would use an empty optional.
        if (transport) {
            // Closing ends the datagram flow. The probe's pull returns only once the router has
            // ended, so the router is done with the flow before the fixture's members go. A test
            // may have closed the transport already; the probe then sees the same error.
            transport->close();
            auto probe = driver->registerRoute("teardown", 2);
            EXPECT_EQ(driver->pull(probe).error, NerimTransportError::cancelled().what());
        }
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void send(const v1::TerminalViewportDatagram& datagram) {
        const std::string bytes = datagram.SerializeAsString();
        // ASSERT_LT returns from this function only: a datagram that is too large is not sent, but
        // the calling test runs on.
        ASSERT_LT(bytes.size(), 1'100u) << "more than a loopback QUIC datagram carries";
        server.send_datagram(0, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    void send(const std::vector<v1::TerminalViewportDatagram>& datagrams) {
        for (const auto& datagram : datagrams) {
            send(datagram);
        }
    }

    // Members are destroyed from the bottom up, so the driver, the router and the transport go
    // before the server, the core and the clock they were built on.
    FakeContinuousClock clock;
    CoreContext core{ThreadCount{2}};
    test::QuicTestServer server{serverConfig()};
    std::shared_ptr<NerimVessaTransport> transport;
    std::shared_ptr<Router> router;
    std::optional<RouterDriver> driver;
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();

private:
    std::filesystem::path folder_;
};

// `state` one generation on, with the text of viewport row `row` replaced.
v2::State changed(const v2::State& state, int row, std::string_view text) {
    // Calls can be chained, each adding one generation: from generation 4, two calls lead to 6 and
    // keep both edits.
    v2::State next = state;
    next.set_generation(state.generation() + 1);
    auto* rows = next.mutable_primary()->mutable_included_rows();
    // The row keeps its logical line ID and gets the next row version, which makes it the same
    // line edited and not a new line.
    const auto line = rows->Get(row).start().logical_line_id();
    *rows->Mutable(row) = makeRow(line, text, rows->Get(row).row_version() + 1);
    return next;
}

// A 24 x 80 keyframe and an update of every one of its rows, too large for one datagram.
struct ScreenUpdate {
    v2::State keyframe;
    v2::State next;
    v1::TerminalViewportDatagram datagram;
};

// Each of the 24 rows is filled with a letter of its own, 'a' to 'x', one call of changed per row.
// The generation therefore goes from 7 to 31.
ScreenUpdate everyRowChanged(std::size_t rowLength) {
    ScreenUpdate update{makeState(24, 80, 7), {}, {}};
    update.next = update.keyframe;
    for (int row = 0; row < 24; ++row) {
        update.next =
            changed(update.next, row, std::string(rowLength, static_cast<char>('a' + row)));
    }
    // One diff straight from 7 to 31; the generations between are never sent, so the update needs
    // nothing but the keyframe as its base.
    update.datagram = test::viewportDatagram("term", "att", update.keyframe, update.next);
    return update;
}

// Three rows of twelve columns keep an update well within the size that send accepts.
v2::State smallState(std::uint64_t generation) {
    return makeState(3, 12, generation);
}

TEST_F(DatagramRouterOverQuic, WholeDatagramsFlowOnlyAfterTheFirstKeyframe) {
    auto registration = driver->registerRoute("att", 2, counters);
    const v2::State keyframe = smallState(4);
    const v2::State next = changed(keyframe, 1, "typed");
    const auto update = test::viewportDatagram("term", "att", keyframe, next);

    // The pull waits before anything is sent, so a datagram let through by mistake would finish
    // it.
    auto pending = driver->startPull(registration);
    send(update);
    // The count goes up for a dropped datagram too. Without this wait, the next check could pass
    // only because the datagram had not arrived yet.
    ASSERT_TRUE(receivedReaches(*counters, 1));
    EXPECT_TRUE(RouterDriver::stillWaiting(pending)); // no keyframe yet: dropped

    Replica replica("term", "att", Replica::attachmentRetainedGenerations);
    ASSERT_EQ(replica.installKeyframe(keyframe), Replica::ApplyDisposition::applied);
    driver->updateBaseline(registration, keyframe.epoch(), keyframe.generation());
    // The dropped copy was not kept for later, so the update has to be sent again. With the
    // baseline at 4, its target 5 is newer and passes.
    send(update);
    const PullOutcome outcome = driver->finishPull(pending);
    ASSERT_TRUE(outcome.datagram) << outcome.error;
    EXPECT_EQ(outcome.datagram->SerializeAsString(), update.SerializeAsString());
    EXPECT_EQ(replica.apply(*outcome.datagram), Replica::ApplyDisposition::applied);
    // "typed" has five letters, one cell each.
    EXPECT_EQ(replica.current()->primary().included_rows(1).cells_size(), 5);
    EXPECT_EQ(counters->value().datagramsReceived, 2u);
}

TEST_F(DatagramRouterOverQuic, FaultyUpdatesReachTheConsumerOnlyWhenTheyAreNewer) {
    auto registration = driver->registerRoute("att", 2, counters);
    const v2::State keyframe = smallState(4);
    // The generations are 4 for the keyframe, 5 for skipped and 6 for latest. The client never
    // gets 5.
    const v2::State skipped = changed(keyframe, 0, "lost");
    const v2::State latest = changed(skipped, 2, "newest");
    driver->updateBaseline(registration, keyframe.epoch(), keyframe.generation());

    auto pending = driver->startPull(registration);
    send(test::viewportDatagram("term", "att", keyframe, latest, test::DatagramFault::wrongEpoch));
    ASSERT_TRUE(receivedReaches(*counters, 1));
    EXPECT_TRUE(RouterDriver::stillWaiting(pending)); // another epoch than the keyframe's

    // A base the client never got is the consumer's business: the router delivers it, and the
    // replica asks for repair.
    const auto missingBase = test::viewportDatagram("term", "att", keyframe, latest,
                                                    test::DatagramFault::missingBaseGeneration);
    send(missingBase);
    const PullOutcome outcome = driver->finishPull(pending);
    ASSERT_TRUE(outcome.datagram) << outcome.error;
    Replica replica("term", "att", Replica::attachmentRetainedGenerations);
    // The replica holds generation 4 only, while the datagram names 5 as its base, so it cannot be
    // applied.
    replica.installKeyframe(keyframe);
    EXPECT_EQ(replica.apply(*outcome.datagram), Replica::ApplyDisposition::missingBase);
    const auto repair = replica.repairRequest(*outcome.datagram);
    // The repair request names 5 as the missing base and 6 as the newest generation seen.
    EXPECT_EQ(repair.missing_base_generation(), skipped.generation());
    EXPECT_EQ(repair.newest_seen_generation(), latest.generation());
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

struct FragmentedCase {
    const char* name;
    v1::TerminalViewportFragmentEncoding encoding;
    test::FragmentFault fault;
};

class FragmentedOverQuic : public DatagramRouterOverQuic,
                           public ::testing::WithParamInterface<FragmentedCase> {};

TEST_P(FragmentedOverQuic, ReassemblesAViewportLargerThanADatagram) {
    // Version 3 routes take fragments; the version 2 routes above take whole datagrams.
    auto registration = driver->registerRoute("att", 3, counters);
    const auto [keyframe, next, update] = everyRowChanged(80);
    test::FragmentPlan plan;
    plan.encoding = GetParam().encoding;
    plan.fault = GetParam().fault;
    plan.fragmentBytes = GetParam().encoding == v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_ZSTD
                             ? 100 // compressed, the update is small: cut it finer
                             : 900;
    const auto fragments = test::fragmentDatagram(update, plan);
    // With at least three fragments, the cases that change the order have something to reorder.
    ASSERT_GT(fragments.size(), 2u);

    Replica replica("term", "att", Replica::attachmentRetainedGenerations);
    replica.installKeyframe(keyframe);
    // The baseline comes before the fragments, as a route without one drops what arrives.
    driver->updateBaseline(registration, keyframe.epoch(), keyframe.generation());
    send(fragments);
    // No wait for the counters is needed here: the pull itself waits until the last fragment
    // completes the update.
    const PullOutcome outcome = driver->pull(registration);
    ASSERT_TRUE(outcome.datagram) << outcome.error;
    EXPECT_EQ(outcome.datagram->SerializeAsString(), update.SerializeAsString());
    EXPECT_EQ(replica.apply(*outcome.datagram), Replica::ApplyDisposition::applied);
    EXPECT_EQ(replica.current()->generation(), next.generation());
}

INSTANTIATE_TEST_SUITE_P(
    Router, FragmentedOverQuic,
    ::testing::Values(FragmentedCase{"raw", v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW,
                                     test::FragmentFault::none},
                      FragmentedCase{"rawOutOfOrder", v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW,
                                     test::FragmentFault::outOfOrder},
                      FragmentedCase{"zstdOutOfOrder", v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_ZSTD,
                                     test::FragmentFault::outOfOrder}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatagramRouterOverQuic, IncompleteTransferExpiresAfterOneHundredMilliseconds) {
    auto registration = driver->registerRoute("att", 3, counters);
    const auto [keyframe, next, update] = everyRowChanged(40);
    test::FragmentPlan plan;
    // Cut by the same plan as the incomplete set, so that the fragments of both belong to one
    // transfer and only the last one is missing from the second.
    const auto all = test::fragmentDatagram(update, plan);
    plan.fault = test::FragmentFault::incomplete;
    const auto incomplete = test::fragmentDatagram(update, plan);
    ASSERT_EQ(incomplete.size() + 1, all.size());
    driver->updateBaseline(registration, keyframe.epoch(), keyframe.generation());

    send(incomplete);
    // The fragments must be in before the clock moves. One that arrived after the deadline would
    // start a new transfer.
    ASSERT_TRUE(receivedReaches(*counters, incomplete.size()));
    ASSERT_TRUE(clock.waitForSleepers(1)); // the reassembly deadline
    clock.advance(std::chrono::milliseconds(100));

    // The missing fragment comes too late: it starts over and waits for the rest.
    auto pending = driver->startPull(registration);
    // The count reaches all.size() because the fragments of the expired transfer were counted as
    // well.
    send(all.back());
    ASSERT_TRUE(receivedReaches(*counters, all.size()));
    EXPECT_TRUE(RouterDriver::stillWaiting(pending));
    // The same fragments again, now joining the one that waits, complete the transfer. The first
    // copies are gone with the expired transfer.
    send(incomplete);
    const PullOutcome outcome = driver->finishPull(pending);
    ASSERT_TRUE(outcome.datagram) << outcome.error;
    EXPECT_EQ(outcome.target(), next.generation());
}

TEST_F(DatagramRouterOverQuic, ClosingTheTransportEndsTheRegistrations) {
    auto registration = driver->registerRoute("att", 3, counters);
    auto pending = driver->startPull(registration);
    // Makes sure that the pull is under way when the transport closes, so that the close has to
    // wake it.
    ASSERT_TRUE(RouterDriver::stillWaiting(pending));
    transport->close();
    EXPECT_EQ(driver->finishPull(pending).error, NerimTransportError::cancelled().what());
}

} // namespace
} // namespace nerim
