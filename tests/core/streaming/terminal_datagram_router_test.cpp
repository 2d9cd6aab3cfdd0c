/*
 * Tests the datagram router without a network: the fixture feeds encoded datagrams into a stream,
 * the router reads them and parks at most one update for each registration, and the consumer pulls
 * it. Version 2 routes take whole datagrams and version 3 routes take fragments, and both admit
 * only updates of the baseline's epoch that are newer than the watermark. The router works on
 * other threads, so tests wait for a counter before they check that nothing was delivered, and for
 * a sleeper on the fake clock before they advance it. The last tests need no router and check
 * which negotiated capabilities enable datagrams.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <core/client/nerim_transport_error.h>
#include <core/platform/async_stream.h>
#include <core/platform/fake_clock.h>
#include <core/streaming/terminal_viewport_fragments.h>
#include <protocol/nerim_protocol_error.h>
#include <support/case_names.h>
#include <support/nerim_streaming_datagrams.h>

#include "terminal_datagram_router_test_support.h"

namespace nerim {
namespace {

using testing::epochOf;
using testing::PullOutcome;
using testing::receivedReaches;
using testing::RouterDriver;
using testing::wholeDatagram;
using Router = NerimTerminalDatagramRouter;
using Counters = NerimStreamingDiagnosticCounters;

// The epoch that the baselines start with; epochF below is the foreign or the following one.
const std::string epochE = epochOf('e');

// The text to compare with a pull's error, since PullOutcome carries the error as its message.
std::string unexpected(const std::string& sentence) {
    return NerimProtocolError::unexpectedMessage(sentence).what();
}
const std::string epochF = epochOf('f');

// A router on a datagram flow the test feeds, with the fake continuous clock.
class DatagramRouterTest : public ::testing::Test {
protected:
    DatagramRouterTest() {
        // Unbounded, so that a burst of sends is not thinned out by the stream's buffer before the
        // router sees it.
        auto [stream, producer] = makeAsyncStream<std::string>(StreamBuffering::unbounded());
        flow.emplace(producer);
        router = Router::make(core.executor(), std::move(stream), clock);
        driver.emplace(core, router);
    }

    ~DatagramRouterTest() override {
        // A test may have finished the flow already; finishing it again changes nothing the probe
        // checks.
        flow->finish();
        // The pump has ended once a fresh registration sees the router's end.
        auto probe = driver->registerRoute("teardown", 2);
        // Only the presence of an error is checked, because its text depends on how the test ended
        // the flow.
        EXPECT_FALSE(driver->pull(probe).error.empty());
    }

    void send(const v1::TerminalViewportDatagram& datagram) {
        // The router gets encoded bytes, as it would from a transport. A test that wants malformed
        // input yields to the flow directly.
        flow->yield(datagram.SerializeAsString());
    }
    void send(const std::vector<v1::TerminalViewportDatagram>& datagrams) {
        for (const auto& datagram : datagrams) {
            send(datagram);
        }
    }

    // A registration of "att" whose consumer holds `generation` of `epoch`.
    Router::Registration registered(std::uint32_t version, std::string epoch,
                                    std::uint64_t generation) {
        // The baseline is in force when this returns, so a newer update sent right after it is let
        // through and not dropped.
        auto registration = driver->registerRoute("att", version, counters);
        driver->updateBaseline(registration, std::move(epoch), generation);
        return registration;
    }

    // The clock and the core are declared first and so destroyed last, after the router and the
    // driver that use them.
    FakeContinuousClock clock;
    CoreContext core{ThreadCount{2}};
    std::optional<AsyncStreamProducer<std::string>> flow;
    std::shared_ptr<Router> router;
    std::optional<RouterDriver> driver;
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};

// --- Version 2: whole datagrams, one slot, newest wins ---

struct Sent {
    // An update of this epoch, which turns generation `base` into generation `target`.
    std::string epoch;
    std::uint64_t base;
    std::uint64_t target;
};

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

struct SlotCase {
    const char* name;
    std::vector<Sent> sent; // after a baseline of epoch E at generation 10
    // Base and target together tell which of the sent updates was kept, also when two of them
    // share a target.
    std::uint64_t expectedBase;
    std::uint64_t expectedTarget;
};

class WholeDatagramSlot : public DatagramRouterTest,
                          public ::testing::WithParamInterface<SlotCase> {};

TEST_P(WholeDatagramSlot, KeepsOnlyTheNewestUpdate) {
    const auto& c = GetParam();
    auto registration = registered(2, epochE, 10);
    for (const auto& s : c.sent) {
        send(wholeDatagram(s.epoch, s.base, s.target));
    }
    // All updates must have been handled before the pull. An early pull could take the first one
    // before a newer one had the chance to replace it.
    ASSERT_TRUE(receivedReaches(*counters, c.sent.size()));
    const PullOutcome outcome = driver->pull(registration);
    ASSERT_TRUE(outcome.datagram) << outcome.error;
    EXPECT_EQ(outcome.base(), c.expectedBase);
    EXPECT_EQ(outcome.target(), c.expectedTarget);
    // Updates that were dropped or replaced count as received too.
    EXPECT_EQ(counters->value().datagramsReceived, c.sent.size());
}

// An update replaces the parked one only if its target is strictly higher: after 10 to 12, the
// update 11 to 12 is dropped although its base is newer. In the last case the foreign epoch's
// target 20 would beat 11 if it were ever parked.
INSTANTIATE_TEST_SUITE_P(
    Router, WholeDatagramSlot,
    ::testing::Values(
        SlotCase{"one", {{epochE, 10, 11}}, 10, 11},
        SlotCase{"newerReplaces", {{epochE, 10, 11}, {epochE, 10, 13}}, 10, 13},
        SlotCase{"olderIsDropped", {{epochE, 10, 13}, {epochE, 10, 12}}, 10, 13},
        SlotCase{"equalTargetKeepsTheFirst", {{epochE, 10, 12}, {epochE, 11, 12}}, 10, 12},
        SlotCase{"otherEpochNeverParks", {{epochF, 10, 20}, {epochE, 10, 11}}, 10, 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatagramRouterTest, DropsEverythingBeforeTheFirstBaseline) {
    auto registration = driver->registerRoute("att", 2, counters);
    auto pending = driver->startPull(registration);
    send(wholeDatagram(epochE, 1, 5));
    send(wholeDatagram("", 0, 5)); // an empty epoch matches no baseline either
    // Both datagrams name the route and are counted, although neither is kept.
    ASSERT_TRUE(receivedReaches(*counters, 2));
    EXPECT_TRUE(RouterDriver::stillWaiting(pending));

    // The update to 5 would be newer than this baseline, but it was dropped and not held back, so
    // the pull gets 6.
    driver->updateBaseline(registration, epochE, 4);
    send(wholeDatagram(epochE, 4, 6));
    EXPECT_EQ(driver->finishPull(pending).target(), 6u);
}

TEST_F(DatagramRouterTest, WatermarkFollowsTakenUpdatesAndBaselines) {
    auto registration = registered(2, epochE, 10);
    send(wholeDatagram(epochE, 10, 11));
    // Taking the update raises the watermark from 10 to 11.
    EXPECT_EQ(driver->pull(registration).target(), 11u);

    // Taken: 11 is the watermark now, also against an older baseline of the same epoch.
    driver->updateBaseline(registration, epochE, 5);
    auto pending = driver->startPull(registration);
    // Targets 11 and 10 are not above the watermark, so both are dropped. Had the baseline of 5
    // lowered it, one of them would finish the pull.
    send(wholeDatagram(epochE, 10, 11));
    send(wholeDatagram(epochE, 9, 10));
    ASSERT_TRUE(receivedReaches(*counters, 3));
    EXPECT_TRUE(RouterDriver::stillWaiting(pending));
    send(wholeDatagram(epochE, 11, 12));
    EXPECT_EQ(driver->finishPull(pending).target(), 12u);

    // A new epoch starts again at its keyframe's generation, even a lower one.
    driver->updateBaseline(registration, epochF, 3);
    // Target 13 is the higher one, but it belongs to the old epoch; were it compared by generation
    // alone, it would keep out the update to 4.
    send(wholeDatagram(epochE, 12, 13));
    send(wholeDatagram(epochF, 3, 4));
    // One datagram taken first, two dropped, one taken and these two make six.
    ASSERT_TRUE(receivedReaches(*counters, 6));
    const PullOutcome outcome = driver->pull(registration);
    EXPECT_EQ(outcome.datagram->diff().epoch(), epochF);
    EXPECT_EQ(outcome.target(), 4u);
}

TEST_F(DatagramRouterTest, BaselineDropsAParkedUpdateItMakesObsolete) {
    auto registration = registered(2, epochE, 10);
    // After the baseline has moved to 12, this update still builds on 10. The router looks at the
    // target only and leaves an unsuitable base to the consumer.
    send(wholeDatagram(epochE, 10, 14));
    ASSERT_TRUE(receivedReaches(*counters, 1));
    driver->updateBaseline(registration, epochE, 12); // 14 is still newer: it stays
    EXPECT_EQ(driver->pull(registration).target(), 14u);

    send(wholeDatagram(epochE, 14, 16));
    // The update must be parked before the baseline moves, or it would be dropped on arrival and
    // the removal of a parked one would not be tested.
    ASSERT_TRUE(receivedReaches(*counters, 2));
    driver->updateBaseline(registration, epochE, 16); // the keyframe covers 16
    // Target 16 equals the new watermark, and equal is not newer, so the slot is empty and the
    // pull has to wait.
    auto pending = driver->startPull(registration);
    EXPECT_TRUE(RouterDriver::stillWaiting(pending));
    send(wholeDatagram(epochE, 16, 17));
    EXPECT_EQ(driver->finishPull(pending).target(), 17u);

    // A keyframe of a new epoch at a lower generation: the parked update of the old epoch
    // goes, or the new epoch's first update would lose against it.
    send(wholeDatagram(epochE, 17, 19));
    // Updates to 14, 16, 17 and 19 have arrived; the last of them is parked now.
    ASSERT_TRUE(receivedReaches(*counters, 4));
    driver->updateBaseline(registration, epochF, 3);
    send(wholeDatagram(epochF, 3, 4));
    const PullOutcome outcome = driver->pull(registration);
    EXPECT_EQ(outcome.datagram->diff().epoch(), epochF);
    EXPECT_EQ(outcome.target(), 4u);
}

TEST_F(DatagramRouterTest, DropsWhatItCannotRouteOrDecode) {
    auto registration = registered(2, epochE, 10);
    auto other = driver->registerRoute("other", 2);
    send(wholeDatagram(epochE, 10, 11, "nobody")); // no route
    flow->yield(std::string("\xff\xff\xff", 3));   // not a datagram
    // Its target 12 is above the 11 of the good update sent last, so it would win the slot if a
    // version 2 route accepted fragments.
    auto fragmentOnWholeRoute = test::fragmentDatagram(wholeDatagram(epochE, 10, 12));
    send(fragmentOnWholeRoute);
    // It names the route, so it is counted, but without a diff there is no epoch or target to
    // judge it by.
    v1::TerminalViewportDatagram withoutDiff;
    withoutDiff.set_terminal_id("term");
    withoutDiff.set_attachment_id("att");
    send(withoutDiff);
    send(wholeDatagram(epochE, 10, 11));
    // The three are the fragment, the datagram without a diff and the good one. As the flow keeps
    // its order, the two unroutable ones have been handled by then as well.
    ASSERT_TRUE(receivedReaches(*counters, 3));
    EXPECT_EQ(driver->pull(registration).target(), 11u);
    EXPECT_EQ(counters->value().datagramsReceived, 3u); // only those that named the route
}

// The datagram of exactly `size` encoded bytes, padded through the target's title.
v1::TerminalViewportDatagram datagramOfSize(std::int64_t size) {
    // The length prefixes of the title and of the messages around it are part of the size, so the
    // padding is found by trying. If the rest takes 100 bytes, a request for 65,535 first encodes
    // to 65,635, the padding drops to 65,435, and the second try fits.
    auto datagram = wholeDatagram(epochE, 10, 11);
    std::int64_t padding = size;
    for (;;) {
        datagram.mutable_diff()->mutable_target_metadata()->set_title(
            std::string(static_cast<std::size_t>(padding), 'p'));
        const auto actual = static_cast<std::int64_t>(datagram.ByteSizeLong());
        if (actual == size) {
            return datagram;
        }
        // The correction is negative after a try that was too large. The requested size must
        // exceed what the datagram takes without a title, or the padding would fall below zero.
        padding += size - actual;
    }
}

TEST_F(DatagramRouterTest, SizeLimitIsInclusive) {
    auto registration = registered(2, epochE, 10);
    auto tooLarge = datagramOfSize(65'536);
    // Makes the oversized datagram the newest, so that it would win if it were let in. Generations
    // 11 and 20 both encode in one byte, so the size stays as it was.
    tooLarge.mutable_diff()->set_target_generation(20);
    ASSERT_EQ(tooLarge.ByteSizeLong(), 65'536u);
    send(tooLarge);
    const auto largest = datagramOfSize(65'535);
    send(largest);
    // The oversized datagram came first in the flow, so it has been handled when the second is
    // counted. It is dropped before it counts for a route.
    ASSERT_TRUE(receivedReaches(*counters, 1));
    const PullOutcome outcome = driver->pull(registration);
    EXPECT_EQ(outcome.target(), 11u);
    EXPECT_EQ(outcome.datagram->ByteSizeLong(), 65'535u);
    EXPECT_EQ(counters->value().datagramsReceived, 1u);
}

// --- Registrations and their ends ---

TEST_F(DatagramRouterTest, RegisteringARouteAgainEndsTheFirstNormally) {
    // Both registrations are for "att", and the second takes the route over.
    auto first = registered(2, epochE, 10);
    auto second = registered(2, epochE, 10);
    send(wholeDatagram(epochE, 10, 11));
    // The replaced consumer gets a normal end and not an error, while the update goes to the new
    // registration.
    EXPECT_TRUE(driver->pull(first).ended());
    EXPECT_EQ(driver->pull(second).target(), 11u);
}

TEST_F(DatagramRouterTest, UnsupportedVersionFailsAtTheFirstPull) {
    // Registering does not report the version; the registration keeps the error until it is
    // pulled.
    auto registration = driver->registerRoute("att", 4, counters);
    driver->updateBaseline(registration, epochE, 10);
    auto markerCounters = std::make_shared<Counters>();
    // A count that should stay at 0 cannot be waited for. The marker datagram follows the first
    // one in the flow, so once it is counted the first has been handled.
    auto marker = driver->registerRoute("marker", 2, markerCounters);
    send(wholeDatagram(epochE, 10, 11));
    send(wholeDatagram(epochE, 10, 11, "marker"));
    ASSERT_TRUE(receivedReaches(*markerCounters, 1));
    EXPECT_EQ(counters->value().datagramsReceived, 0u); // never routed
    EXPECT_EQ(driver->pull(registration).error, unexpected("unsupported datagram version"));
}

TEST_F(DatagramRouterTest, SecondConcurrentPullFailsAndTheFirstGoesOn) {
    auto registration = registered(2, epochE, 10);
    auto first = driver->startPull(registration);
    // The first pull must be waiting before the second starts, or it would be open which of them
    // is refused.
    ASSERT_TRUE(RouterDriver::stillWaiting(first));
    EXPECT_EQ(driver->pull(registration).error,
              unexpected("concurrent datagram mailbox consumers"));
    send(wholeDatagram(epochE, 10, 11));
    // The refused pull took nothing away: the update reaches the consumer that was there first.
    EXPECT_EQ(driver->finishPull(first).target(), 11u);
}

TEST_F(DatagramRouterTest, UnregisterEndsWithTheGivenErrorForTheCurrentLeaseOnly) {
    auto registration = registered(2, epochE, 10);
    auto pending = driver->startPull(registration);
    // The route alone does not decide; the lease ID must match too, so that a late release by an
    // old holder cannot end its successor.
    const auto& route = registration.lease->route();
    driver->unregister(route, UUID::random(), nullptr); // another lease: nothing happens
    EXPECT_TRUE(RouterDriver::stillWaiting(pending));
    driver->unregister(route, registration.lease->id(),
                       std::make_exception_ptr(NerimTransportError::timedOut()));
    EXPECT_EQ(driver->finishPull(pending).error, NerimTransportError::timedOut().what());
    // The error stays with the registration and is not used up by the pull that was waiting.
    EXPECT_EQ(driver->pull(registration).error, NerimTransportError::timedOut().what());

    // An ended route can be registered again. Without an error given, the end is a normal one.
    auto again = registered(2, epochE, 10);
    driver->unregister(again);
    EXPECT_TRUE(driver->pull(again).ended());
}

TEST_F(DatagramRouterTest, DroppingTheRegistrationReleasesTheRoute) {
    { auto registration = registered(2, epochE, 10); }
    auto markerCounters = std::make_shared<Counters>();
    auto marker = driver->registerRoute("marker", 2, markerCounters);
    // The release runs as a task of its own: soon a datagram for the old route, sent before a
    // marker that was routed, is no longer counted.
    std::uint64_t markers = 0;
    // Repeated because the release may come after the first tries, and until then each datagram
    // for the old route raises its count.
    EXPECT_TRUE(testing::eventually([&] {
        const auto before = counters->value().datagramsReceived;
        send(wholeDatagram(epochE, 10, 11));
        send(wholeDatagram(epochE, 10, 11, "marker"));
        // The order matters: only when this round's marker has been counted has the datagram
        // before it been handled, and only then does an unchanged count mean that the route is
        // gone.
        return receivedReaches(*markerCounters, ++markers) &&
               counters->value().datagramsReceived == before;
    }));
}

TEST_F(DatagramRouterTest, CancellingTheConsumerEndsItsRegistration) {
    auto registration = registered(2, epochE, 10);
    auto pending = driver->startPull(registration);
    ASSERT_TRUE(RouterDriver::stillWaiting(pending));
    pending.cancel();
    EXPECT_EQ(driver->finishPull(pending).error, "cancelled");
    // Cancelling ended the registration and not just one pull, so a later update is not delivered
    // and the next pull fails the same way.
    send(wholeDatagram(epochE, 10, 11));
    EXPECT_EQ(driver->pull(registration).error, "cancelled");
}

// One way for the flow to end, and the error text that the registrations then report.
struct EndCase {
    const char* name;
    // Null stands for a flow that finishes without an error.
    std::exception_ptr flowError;
    std::string expected;
};

class RouterEnd : public DatagramRouterTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RouterEnd, EveryRegistrationOldOrNewSeesTheEndError) {
    auto registration = registered(2, epochE, 10);
    auto pending = driver->startPull(registration);
    ASSERT_TRUE(RouterDriver::stillWaiting(pending));
    // The overload with an error is used only for a real one, so the null case takes the plain
    // finish.
    if (GetParam().flowError) {
        flow->finish(GetParam().flowError);
    } else {
        flow->finish();
    }
    EXPECT_EQ(driver->finishPull(pending).error, GetParam().expected);
    // The end is remembered: a second pull gets it, and so does a route registered after it.
    EXPECT_EQ(driver->pull(registration).error, GetParam().expected);
    auto late = driver->registerRoute("late", 3);
    EXPECT_EQ(driver->pull(late).error, GetParam().expected);
}

// A flow that simply finishes still ends the registrations with an error, the transport's
// cancellation. A flow that fails passes its own error on.
INSTANTIATE_TEST_SUITE_P(
    Router, RouterEnd,
    ::testing::Values(EndCase{"flowFinished", nullptr, NerimTransportError::cancelled().what()},
                      EndCase{
                          "flowFailed",
                          std::make_exception_ptr(NerimTransportError::native("connection lost")),
                          NerimTransportError::native("connection lost").what()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatagramRouterTest, CancelledPumpEndsTheRouter) {
    auto registration = registered(2, epochE, 10);
    // Here the flow stays open, so the end comes from the cancelled pump alone.
    router->cancel();
    EXPECT_EQ(driver->pull(registration).error, NerimTransportError::cancelled().what());
}

// --- Version 3: fragments reassembled in the slot ---

v1::TerminalViewportDatagram payload(std::uint64_t base, std::uint64_t target,
                                     std::size_t padding = 3'000) {
    // The padding gives the fragments something to share. Payloads with different padding have
    // different contents even when their generations are equal.
    auto datagram = wholeDatagram(epochE, base, target);
    datagram.mutable_diff()->mutable_target_metadata()->set_working_directory(
        std::string(padding, 'w'));
    return datagram;
}

std::vector<v1::TerminalViewportDatagram> fragmentsOf(
    const v1::TerminalViewportDatagram& whole, std::uint32_t count,
    v1::TerminalViewportFragmentEncoding encoding = v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW) {
    test::FragmentPlan plan;
    // Fixes the number of fragments instead of their size, so that tests can address them by
    // index.
    plan.count = count;
    plan.encoding = encoding;
    return test::fragmentDatagram(whole, plan);
}

struct ReassemblyCase {
    const char* name;
    v1::TerminalViewportFragmentEncoding encoding;
    std::uint32_t count;
    // Indexes of the fragments in the order they are sent. An index may be repeated, and the last
    // entry must be the one that completes the transfer.
    std::vector<int> order;
};

class FragmentReassembly : public DatagramRouterTest,
                           public ::testing::WithParamInterface<ReassemblyCase> {};

TEST_P(FragmentReassembly, DeliversThePayloadOnceComplete) {
    const auto& c = GetParam();
    auto registration = registered(3, epochE, 10);
    const auto whole = payload(10, 11);
    const auto fragments = fragmentsOf(whole, c.count, c.encoding);
    auto pending = driver->startPull(registration);
    // Sends all but the last entry. For the order 2, 0, 2, 3, 1 that is four datagrams but only
    // three different fragments, so the transfer still lacks fragment 1.
    for (std::size_t i = 0; i + 1 < c.order.size(); ++i) {
        send(fragments[static_cast<std::size_t>(c.order[i])]);
    }
    ASSERT_TRUE(receivedReaches(*counters, c.order.size() - 1));
    EXPECT_TRUE(RouterDriver::stillWaiting(pending)); // incomplete transfers wait
    send(fragments[static_cast<std::size_t>(c.order.back())]);
    const PullOutcome outcome = driver->finishPull(pending);
    ASSERT_TRUE(outcome.datagram) << outcome.error;
    // Comparing the encoded bytes shows that the order of arrival, a repeat or the compression
    // left no trace in the payload.
    EXPECT_EQ(outcome.datagram->SerializeAsString(), whole.SerializeAsString());
}

INSTANTIATE_TEST_SUITE_P(
    Router, FragmentReassembly,
    ::testing::Values(
        ReassemblyCase{"inOrder", v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW, 3, {0, 1, 2}},
        ReassemblyCase{"reversed", v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW, 3, {2, 1, 0}},
        ReassemblyCase{
            "shuffledWithRepeat", v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_RAW, 4, {2, 0, 2, 3, 1}},
        ReassemblyCase{"compressed", v1::TERMINAL_VIEWPORT_FRAGMENT_ENCODING_ZSTD, 2, {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatagramRouterTest, OneFragmentTransferIsCompleteAtOnce) {
    auto registration = registered(3, epochE, 10);
    const auto whole = payload(10, 11, 10);
    // With a count of one, the first fragment is also the last, so no second arrival is needed to
    // trigger delivery.
    send(fragmentsOf(whole, 1));
    EXPECT_EQ(driver->pull(registration).datagram->SerializeAsString(), whole.SerializeAsString());
}

struct ExpiryCase {
    const char* name;
    std::chrono::milliseconds elapsed;
    // Whether the last fragment still finds the other two waiting.
    bool delivered;
};

class FragmentExpiry : public DatagramRouterTest,
                       public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(FragmentExpiry, IncompleteTransferLastsOneHundredMilliseconds) {
    auto registration = registered(3, epochE, 10);
    const auto fragments = fragmentsOf(payload(10, 11), 3);
    send(fragments[0]);
    send(fragments[1]);
    // Advancing the clock wakes only a timer that already sleeps on it.
    ASSERT_TRUE(clock.waitForSleepers(1)); // the expiry timer
    clock.advance(GetParam().elapsed);
    send(fragments[2]);
    // Waits until the last fragment has been sorted into the old transfer or a new one, so that
    // the check of the pending pull means something.
    ASSERT_TRUE(receivedReaches(*counters, 3));
    auto pending = driver->startPull(registration);
    if (GetParam().delivered) {
        EXPECT_EQ(driver->finishPull(pending).target(), 11u);
        // With the transfer complete there is nothing left to expire, so the timer goes away. It
        // does so on another thread, hence the repeated look.
        EXPECT_TRUE(testing::eventually([&] { return clock.sleeperCount() == 0; }));
    } else {
        // The late fragment started a transfer of its own, which waits for the other two.
        EXPECT_TRUE(RouterDriver::stillWaiting(pending));
        send(fragments[0]);
        send(fragments[1]);
        EXPECT_EQ(driver->finishPull(pending).target(), 11u);
    }
}

// The deadline itself counts as expired: at 99 ms the transfer can still be completed, at 100 ms
// it is gone.
INSTANTIATE_TEST_SUITE_P(
    Router, FragmentExpiry,
    ::testing::Values(ExpiryCase{"justInTime", std::chrono::milliseconds(99), true},
                      ExpiryCase{"atTheDeadline", std::chrono::milliseconds(100), false},
                      ExpiryCase{"long after", std::chrono::milliseconds(5'000), false}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest does not allow spaces in test names, so "long after" becomes "longafter".
        std::erase(name, ' ');
        return name;
    });

TEST_F(DatagramRouterTest, ExpiryTimerFollowsTheEarliestIncompleteTransfer) {
    auto registration = registered(3, epochE, 10);
    auto secondCounters = std::make_shared<Counters>();
    auto second = driver->registerRoute("second", 3, secondCounters);
    driver->updateBaseline(second, epochE, 10);
    const auto first = fragmentsOf(payload(10, 11), 2);
    // This transfer starts at 0 ms and is due at 100 ms. The other one starts at 60 ms and is due
    // at 160 ms.
    send(first[0]);
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(std::chrono::milliseconds(60));
    auto other = payload(10, 11);
    other.set_attachment_id("second");
    const auto otherFragments = fragmentsOf(other, 2);
    send(otherFragments[0]);
    // The second transfer must have started before the clock moves on, or its deadline would be
    // later than 160 ms.
    ASSERT_TRUE(receivedReaches(*secondCounters, 1));

    // At 100 ms the first transfer expires by the timer; the second one (60 ms younger) stays.
    clock.advance(std::chrono::milliseconds(40));
    // One timer remains, now for the transfer due at 160 ms.
    ASSERT_TRUE(testing::eventually([&] { return clock.sleeperCount() == 1; }));
    send(otherFragments[1]);
    // At 100 ms the second transfer is still within its time and completes, so the expiry of the
    // first did not touch it.
    EXPECT_EQ(driver->pull(second).target(), 11u);
    send(first[1]);
    auto pending = driver->startPull(registration);
    EXPECT_TRUE(RouterDriver::stillWaiting(pending));
    // The late fragment began a transfer of its own, which its other fragment completes.
    send(first[0]);
    EXPECT_EQ(driver->finishPull(pending).target(), 11u);
}

TEST_F(DatagramRouterTest, DifferingDuplicateAbandonsTheTransfer) {
    auto registration = registered(3, epochE, 10);
    const auto fragments = fragmentsOf(payload(10, 11), 3);
    auto forged = fragments[0];
    // Only the data changes. Index and transfer ID stay the same, so the router takes it for a
    // second copy of fragment 0.
    forged.mutable_fragment()->mutable_data()->front() ^= 0x55;
    send(fragments[0]);
    send(forged);
    // With either copy of fragment 0 kept, these two would complete the transfer. They start it
    // anew instead.
    send(fragments[1]);
    send(fragments[2]);
    ASSERT_TRUE(receivedReaches(*counters, 4));
    auto pending = driver->startPull(registration);
    EXPECT_TRUE(RouterDriver::stillWaiting(pending)); // fragments 1 and 2 wait for a new 0
    send(fragments[0]);
    EXPECT_EQ(driver->finishPull(pending).target(), 11u);
}

// The generations of a transfer's payload: the base it builds on and the target it leads to.
struct Transfer {
    std::uint64_t base;
    std::uint64_t target;
};

enum class Winner { parked, incoming };

struct CompetitionCase {
    const char* name;
    Transfer parked;     // its first fragment arrives first (all of it with parkedComplete)
    bool parkedComplete; // the parked transfer was complete already
    Transfer incoming;   // then all of this one, then the rest of the parked one
    Winner winner;       // the one the consumer gets
};

class FragmentCompetition : public DatagramRouterTest,
                            public ::testing::WithParamInterface<CompetitionCase> {};

TEST_P(FragmentCompetition, NewerTransferReplacesTheParkedOne) {
    const auto& c = GetParam();
    // Baseline 5 lies below every target used here, so only the competition between the two
    // transfers decides.
    auto registration = registered(3, epochE, 5);
    // Other contents, so that two transfers of the same generations differ.
    const auto parkedPayload = payload(c.parked.base, c.parked.target, 3'000);
    const auto incomingPayload = payload(c.incoming.base, c.incoming.target, 2'000);
    const auto parked = fragmentsOf(parkedPayload, 2);
    const auto incoming = fragmentsOf(incomingPayload, 2);
    send(parked[0]);
    if (c.parkedComplete) {
        send(parked[1]);
    }
    // Both fragments of the incoming transfer arrive while the parked one holds the slot.
    send(incoming);
    if (!c.parkedComplete) {
        // Completes the parked transfer if it was kept. If it was replaced, this leftover fragment
        // must not push out the winner.
        send(parked[1]);
    }
    // Two fragments of each transfer arrive in either order, so four is right for all cases.
    // Pulling earlier could take a transfer before its rival arrived.
    ASSERT_TRUE(receivedReaches(*counters, 4));
    const PullOutcome outcome = driver->pull(registration);
    ASSERT_TRUE(outcome.datagram) << outcome.error;
    const auto& expected = c.winner == Winner::parked ? parkedPayload : incomingPayload;
    EXPECT_EQ(outcome.datagram->SerializeAsString(), expected.SerializeAsString());
}

// The higher target wins. With equal targets a newer base wins, but only against an incomplete
// transfer: 7 to 9 replaces a half-received 6 to 9, yet a complete 6 to 9 stays, since it can be
// delivered already.
INSTANTIATE_TEST_SUITE_P(
    Router, FragmentCompetition,
    ::testing::Values(
        CompetitionCase{"higherTargetReplaces", {6, 8}, false, {6, 9}, Winner::incoming},
        CompetitionCase{"lowerTargetIsDropped", {6, 9}, false, {6, 8}, Winner::parked},
        CompetitionCase{"sameTargetNewerBaseReplaces", {6, 9}, false, {7, 9}, Winner::incoming},
        CompetitionCase{"sameTargetSameBaseIsDropped", {6, 9}, false, {6, 9}, Winner::parked},
        CompetitionCase{"sameTargetOlderBaseIsDropped", {7, 9}, false, {6, 9}, Winner::parked},
        CompetitionCase{"completeSameTargetStays", {6, 9}, true, {7, 9}, Winner::parked},
        CompetitionCase{"completeHigherTargetReplaced", {6, 8}, true, {6, 9}, Winner::incoming}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatagramRouterTest, TransferThatFailsToReassembleIsDropped) {
    auto registration = registered(3, epochE, 10);
    // A header digest that is not the payload's: it parses, but cannot reassemble.
    auto broken = fragmentsOf(payload(10, 12), 2);
    const std::string wrongDigest = sha256("something else");
    // Every fragment gets the same wrong digest, so they still agree with each other and form one
    // transfer.
    for (auto& outer : broken) {
        auto* f = outer.mutable_fragment();
        f->set_sha256(wrongDigest);
        // The transfer ID is derived from the digest and the other header fields. It has to be
        // computed anew, or the fragments would be refused one by one and reassembly would never
        // be tried.
        f->set_transfer_id(NerimTerminalViewportFragments::transferIdentity(
            wrongDigest, f->encoding(), f->total_encoded(), f->raw_length(), f->count()));
    }
    auto pending = driver->startPull(registration);
    send(broken);
    ASSERT_TRUE(receivedReaches(*counters, 2));
    EXPECT_TRUE(RouterDriver::stillWaiting(pending));
    // The failed transfer was taken out and left the watermark alone: the same target passes.
    send(fragmentsOf(payload(11, 12), 2));
    const PullOutcome outcome = driver->finishPull(pending);
    // Both transfers lead to 12, so the base tells them apart: 11 belongs to the good one.
    EXPECT_EQ(outcome.base(), 11u);
    EXPECT_EQ(outcome.target(), 12u);
}

TEST_F(DatagramRouterTest, FragmentsNeedTheBaselineEpochAndANewerTarget) {
    auto registration = driver->registerRoute("att", 3, counters);
    auto pending = driver->startPull(registration);
    send(fragmentsOf(payload(10, 11), 1)); // before any baseline
    // The fragment must be handled while there is no baseline. Set too early, the baseline would
    // make this a second test of the watermark.
    ASSERT_TRUE(receivedReaches(*counters, 1));
    driver->updateBaseline(registration, epochE, 11);
    send(fragmentsOf(payload(10, 11), 1)); // at the watermark
    auto otherEpoch = payload(11, 12);
    // The target 12 is newer than the watermark, so the epoch is the only reason to drop it.
    otherEpoch.mutable_diff()->set_epoch(epochF);
    send(fragmentsOf(otherEpoch, 1));
    send(wholeDatagram(epochE, 11, 12)); // a whole datagram on a fragment route
    // One fragment before the baseline and three datagrams after it, all counted and none
    // delivered.
    ASSERT_TRUE(receivedReaches(*counters, 4));
    EXPECT_TRUE(RouterDriver::stillWaiting(pending));
    // Right epoch, a target above 11 and sent as a fragment: this one meets all the conditions
    // that the others missed one by one.
    send(fragmentsOf(payload(11, 12), 1));
    EXPECT_EQ(driver->finishPull(pending).target(), 12u);
}

// --- Whether the handshake enabled datagrams ---

struct NegotiationCase {
    const char* name;
    // Applied to a complete set of capabilities, so each case differs from a working handshake
    // only by what it lists.
    std::vector<std::pair<std::string, std::uint32_t>> changes; // version 0 removes
    bool negotiated;
};

class DatagramNegotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(DatagramNegotiation, NeedsDatagramStateAndEveryPrerequisite) {
    NerimNegotiatedProtocol negotiated;
    negotiated.version = 2;
    // With this set unchanged, datagrams are enabled.
    negotiated.capabilities = {{"transport.stream_channels", 1}, {"terminal.semantic_state", 2},
                               {"terminal.state_ack", 1},        {"terminal.semantic_diff", 1},
                               {"session.objects", 1},           {"terminal.datagram_state", 3}};
    // Zero takes the capability out of the map, so that it counts as not negotiated and not as
    // version 0.
    for (const auto& [name, version] : GetParam().changes) {
        if (version == 0) {
            negotiated.capabilities.erase(name);
        } else {
            negotiated.capabilities[name] = version;
        }
    }
    EXPECT_EQ(terminalDatagramsNegotiated(negotiated), GetParam().negotiated);
}

// For the datagram state, version 2 is enough and version 1 is not; for the semantic state,
// version 1 is too old. Without the acknowledgement or the stream channels, datagrams stay off
// even with datagram state 3.
INSTANTIATE_TEST_SUITE_P(
    Router, DatagramNegotiation,
    ::testing::Values(NegotiationCase{"all", {}, true},
                      NegotiationCase{"datagramStateTwo", {{"terminal.datagram_state", 2}}, true},
                      NegotiationCase{"datagramStateOne", {{"terminal.datagram_state", 1}}, false},
                      NegotiationCase{"noDatagramState", {{"terminal.datagram_state", 0}}, false},
                      NegotiationCase{"semanticStateOne", {{"terminal.semantic_state", 1}}, false},
                      NegotiationCase{"noStateAck", {{"terminal.state_ack", 0}}, false},
                      NegotiationCase{
                          "noStreamChannels", {{"transport.stream_channels", 0}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
