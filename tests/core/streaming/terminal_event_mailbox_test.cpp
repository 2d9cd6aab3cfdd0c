/*
 * Exercises the queue that carries terminal events from a producer to a single consumer. The tests
 * push and finish from their own thread, while the consumer runs as a coroutine on the runner:
 * through drain for a whole sequence, or as a spawned task where it must already be waiting.
 * Together they pin down the count and byte limits, which states and outputs are merged in the
 * queue, how the end follows the queued events, and the cost estimates behind the byte limit.
 */
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <core/platform/cancellation.h>
#include <core/streaming/terminal_event_mailbox.h>
#include <support/case_names.h>

#include "streaming_fixtures.h"

namespace nerim {
namespace {

using testing::CoroutineRunner;
using testing::makeState;
namespace E = NerimTerminalEvents;
using Mailbox = NerimTerminalEventMailbox;
using Failure = NerimTerminalEventMailboxFailure;

NerimTerminalEvent output(std::string text) {
    return E::Output{std::move(text)};
}

NerimTerminalEvent stateEvent(terminal::v2::State state) {
    return E::SemanticState{SharedTerminalState(std::move(state))};
}

// Drains the mailbox into a list; the end's failure kind, or nothing for a normal end.
struct Drained {
    std::vector<NerimTerminalEvent> events;
    std::optional<Failure::Kind> failure;
    bool cancelled = false;
};

// Pulls until next gives nothing or throws. The list lives outside the try block, so events taken
// before a throw are still returned and a test can check both what was delivered and how the
// mailbox ended. Exceptions other than these two are not caught here. On a mailbox that has not
// ended, the loop keeps waiting for more.
Drained drain(CoroutineRunner& runner, const std::shared_ptr<Mailbox>& mailbox) {
    return runner.run([mailbox]() -> asio::awaitable<Drained> {
        Drained drained;
        try {
            while (true) {
                auto event = co_await Mailbox::next(mailbox);
                if (!event) {
                    break;
                }
                drained.events.push_back(std::move(*event));
            }
        } catch (const Failure& failure) {
            drained.failure = failure.kind();
        } catch (const CancellationError&) {
            drained.cancelled = true;
        }
        co_return drained;
    });
}

TEST(TerminalEventMailbox, RefusesThe65thEventAndDeliversTheQueuedOnesFirst) {
    CoroutineRunner runner;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::off, 64, Mailbox::attachmentMaximumBytes);
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(mailbox->push(output(std::to_string(i))));
    }
    // All 64 slots are taken and no consumer is waiting, so this push is refused. The refusal also
    // ends the mailbox.
    EXPECT_FALSE(mailbox->push(output("65")));
    EXPECT_FALSE(mailbox->push(output("66"))) << "finished for good";
    const Drained drained = drain(runner, mailbox);
    ASSERT_EQ(drained.events.size(), 64U);
    EXPECT_EQ(std::get<E::Output>(drained.events.back()).data, "63");
    // The failure comes out only after the 64 accepted events, so going over the limit costs the
    // consumer none of those.
    EXPECT_EQ(drained.failure, Failure::Kind::capacityExceeded);
}

TEST(TerminalEventMailbox, OutputCoalescingAppendsQueuedOutputsInOrder) {
    CoroutineRunner runner;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::outputs, 4, Mailbox::attachmentMaximumBytes);
    // Far more outputs than the count limit: they merge into one queued event.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(mailbox->push(output(std::to_string(i % 10))));
    }
    // The exit event stands between the outputs, so "after" cannot join the merged text without
    // overtaking it. The 100 outputs make one event, the exit a second and "after" a third, which
    // stays within the count limit of 4.
    ASSERT_TRUE(mailbox->push(E::Exited{3}));
    ASSERT_TRUE(mailbox->push(output("after")));
    mailbox->finish();
    EXPECT_EQ(mailbox->queuedCount(), 3);
    const Drained drained = drain(runner, mailbox);
    ASSERT_EQ(drained.events.size(), 3U);
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        expected += std::to_string(i % 10);
    }
    EXPECT_EQ(std::get<E::Output>(drained.events[0]).data, expected);
    EXPECT_EQ(drained.events[1], NerimTerminalEvent(E::Exited{3}));
    EXPECT_EQ(std::get<E::Output>(drained.events[2]).data, "after");
    EXPECT_FALSE(drained.failure);
}

TEST(TerminalEventMailbox, DrainObserverRunsOnceTheQueueFallsBelowItsMark) {
    CoroutineRunner runner;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::off, 64, Mailbox::attachmentMaximumBytes);
    int calls = 0;
    // An empty queue reserves 0 bytes, which is already below a mark of 1, so no pull is needed to
    // set the observer off.
    mailbox->notifyWhenBelow(1, [&calls] { ++calls; });
    EXPECT_EQ(calls, 1) << "already below: runs at once";

    mailbox->push(output(std::string(1000, 'a')));
    mailbox->push(output(std::string(1000, 'b')));
    // Two queued outputs hold 2000 bytes of text, which is over the mark of 1500, so the observer
    // is kept for later. The first pull leaves one output, whose estimated cost must come out
    // below 1500.
    mailbox->notifyWhenBelow(1500, [&calls] { ++calls; });
    EXPECT_EQ(calls, 1);
    runner.run([mailbox]() -> asio::awaitable<void> { co_await Mailbox::next(mailbox); });
    EXPECT_EQ(calls, 2) << "one output left, below the mark";
    runner.run([mailbox]() -> asio::awaitable<void> { co_await Mailbox::next(mailbox); });
    EXPECT_EQ(calls, 2) << "runs once";
}

TEST(TerminalEventMailbox, ByteLimitCountsFixedCostsOfDiffsAndPages) {
    CoroutineRunner runner;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::off, 64, Mailbox::attachmentMaximumBytes);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(mailbox->push(E::SemanticStateDiff{}));
    }
    // Four diffs without any content fill the byte limit exactly, so each is charged a fixed
    // quarter of it. Nothing is left even for a small exit event, which is refused although only 4
    // of the 64 slots are in use.
    EXPECT_EQ(mailbox->reservedBytes(), Mailbox::attachmentMaximumBytes);
    EXPECT_FALSE(mailbox->push(E::Exited{0}));
    EXPECT_EQ(drain(runner, mailbox).failure, Failure::Kind::capacityExceeded);
}

TEST(TerminalEventMailbox, WaitingConsumerTakesAnyEventAtOnce) {
    CoroutineRunner runner;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::off, 1, 10);
    auto consumer = Task<std::optional<NerimTerminalEvent>>::spawn(
        runner.executor(), [mailbox]() { return Mailbox::next(mailbox); });
    // Time for the consumer to start waiting; without a waiter this push would be refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The text is a hundred times the 10-byte limit. It is accepted because a waiting consumer
    // takes it directly, so it does not have to fit in the queue.
    EXPECT_TRUE(mailbox->push(output(std::string(1000, 'x'))));
    auto event = runner.wait(consumer);
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<E::Output>(*event).data.size(), 1000U);
}

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by ADL

// Two states pushed one after the other. The change function alters the second one after it is
// built, and null leaves it as built; replaces tells whether the second must take the first one's
// place in the queue.
struct CoalescingCase {
    const char* name;
    std::uint64_t queuedGeneration;
    std::uint64_t newGeneration;
    void (*change)(terminal::v2::State&);
    bool replaces;
};

class TerminalEventMailboxCoalescing : public ::testing::TestWithParam<CoalescingCase> {};

TEST_P(TerminalEventMailboxCoalescing, ReplacesOnlyTheNewestStateOfTheSameShape) {
    const CoalescingCase& c = GetParam();
    CoroutineRunner runner;
    auto mailbox =
        Mailbox::make(Mailbox::Coalescing::snapshots, 64, Mailbox::attachmentMaximumBytes);
    ASSERT_TRUE(mailbox->push(stateEvent(makeState(3, 10, c.queuedGeneration))));
    auto next = makeState(3, 10, c.newGeneration);
    if (c.change) {
        c.change(next);
    }
    ASSERT_TRUE(mailbox->push(stateEvent(next)));
    EXPECT_EQ(mailbox->queuedCount(), c.replaces ? 1 : 2);
    EXPECT_EQ(mailbox->replacements(), c.replaces ? 1 : 0);
    // Without this end, drain would go on waiting for another event once the queue is empty.
    mailbox->finish();
    const Drained drained = drain(runner, mailbox);
    const auto* last = stateOf(drained.events.back());
    ASSERT_TRUE(last);
    // The new state is last either way: alone in the queue after a replacement, or second after an
    // append.
    EXPECT_EQ(last->fields().generation(), c.newGeneration);
}

// A newer generation replaces the queued state only while epoch, columns and included end stay the
// same. An equal generation replaces it only when the whole message is equal, and an older one is
// appended. With 5 queued, a plain 6 leaves one event and one replacement; with 6 queued, a 5
// leaves two events and none.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalEventMailboxCoalescing,
    ::testing::Values(
        CoalescingCase{"newer", 5, 6, nullptr, true},
        CoalescingCase{"equalWholeMessage", 5, 5, nullptr, true},
        CoalescingCase{"sameGenerationOtherContent", 5, 5,
                       [](terminal::v2::State& s) { s.set_title("other"); }, false},
        CoalescingCase{"olderGeneration", 6, 5, nullptr, false},
        CoalescingCase{"includedEndDiffers", 5, 6,
                       [](terminal::v2::State& s) {
                           s.mutable_primary()->mutable_included_end()->set_cell_offset(1);
                       },
                       false},
        CoalescingCase{"epochDiffers", 5, 6,
                       [](terminal::v2::State& s) { s.set_epoch(testing::epochOf('z')); }, false},
        CoalescingCase{"columnsDiffer", 5, 6, [](terminal::v2::State& s) { s.set_cols(11); },
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalEventMailbox, StateBehindNewerEventIsNeverReplaced) {
    auto mailbox =
        Mailbox::make(Mailbox::Coalescing::snapshots, 64, Mailbox::attachmentMaximumBytes);
    ASSERT_TRUE(mailbox->push(stateEvent(makeState(3, 10, 5))));
    ASSERT_TRUE(mailbox->push(output("x")));
    // Only the event at the tail can be replaced. The output came after generation 5, so putting
    // generation 6 in that earlier slot would show the consumer a state ahead of output that was
    // pushed before it.
    ASSERT_TRUE(mailbox->push(stateEvent(makeState(3, 10, 6))));
    EXPECT_EQ(mailbox->queuedCount(), 3);
    EXPECT_EQ(mailbox->replacements(), 0);
}

TEST(TerminalEventMailbox, CoalescingOffAppends) {
    auto mailbox = Mailbox::make(Mailbox::Coalescing::off, 64, Mailbox::attachmentMaximumBytes);
    ASSERT_TRUE(mailbox->push(stateEvent(makeState(3, 10, 5))));
    ASSERT_TRUE(mailbox->push(stateEvent(makeState(3, 10, 6))));
    EXPECT_EQ(mailbox->queuedCount(), 2);
}

TEST(TerminalEventMailbox, ReplacementPastTheByteLimitFinishesWithCapacityExceeded) {
    CoroutineRunner runner;
    const auto small = makeState(3, 10, 5);
    auto large = makeState(3, 10, 6);
    large.set_title(std::string(5000, 't'));
    // The limit leaves 100 bytes above the small state's cost, while the large state's title alone
    // has 5000. The new state is therefore too big even when the cost of the one it would replace
    // is given back.
    const std::int64_t limit = Mailbox::estimatedCost(SharedTerminalState(small)) + 100;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::snapshots, 64, limit);
    ASSERT_TRUE(mailbox->push(stateEvent(small)));
    EXPECT_FALSE(mailbox->push(stateEvent(large)));
    const Drained drained = drain(runner, mailbox);
    // A refused replacement does not empty the slot: one state is still delivered before the
    // failure.
    EXPECT_EQ(drained.events.size(), 1U);
    EXPECT_EQ(drained.failure, Failure::Kind::capacityExceeded);
}

TEST(TerminalEventMailbox, FinishDeliversQueuedEventsThenTheEndAndTheFirstEndWins) {
    CoroutineRunner runner;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::off, 64, Mailbox::attachmentMaximumBytes);
    for (const char* text : {"a", "b", "c"}) {
        ASSERT_TRUE(mailbox->push(output(text)));
    }
    mailbox->finish();
    // Had this later end won, drain would let the runtime_error through, as it catches only the
    // mailbox's own failure and the cancellation.
    mailbox->finish(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_FALSE(mailbox->push(output("d")));
    const Drained drained = drain(runner, mailbox);
    EXPECT_EQ(drained.events.size(), 3U);
    EXPECT_FALSE(drained.failure);
    EXPECT_FALSE(drained.cancelled);
}

TEST(TerminalEventMailbox, FinishWithAnErrorReachesTheConsumerUnchanged) {
    CoroutineRunner runner;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::off, 64, Mailbox::attachmentMaximumBytes);
    ASSERT_TRUE(mailbox->push(output("a")));
    mailbox->finish(std::make_exception_ptr(std::runtime_error("stream failed")));
    // The first pull takes the queued "a", and only the second meets the end. Catching
    // std::runtime_error here shows that the error keeps its type as well as its text and is not
    // wrapped in a mailbox failure.
    const std::string text = runner.run([mailbox]() -> asio::awaitable<std::string> {
        (void)co_await Mailbox::next(mailbox);
        try {
            (void)co_await Mailbox::next(mailbox);
        } catch (const std::runtime_error& error) {
            co_return error.what();
        }
        co_return "";
    });
    EXPECT_EQ(text, "stream failed");
}

TEST(TerminalEventMailbox, CancellingTheWaitingConsumerEndsTheMailbox) {
    CoroutineRunner runner;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::off, 64, Mailbox::attachmentMaximumBytes);
    auto consumer = Task<std::optional<NerimTerminalEvent>>::spawn(
        runner.executor(), [mailbox]() { return Mailbox::next(mailbox); });
    // Gives the consumer time to suspend inside next, so that the cancellation hits a waiting pull
    // and not a task that has yet to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    consumer.cancel();
    EXPECT_THROW(runner.wait(consumer), CancellationError);
    EXPECT_FALSE(mailbox->push(output("late")));
    // The cancellation becomes the mailbox's end: pushes are refused, and a later consumer gets
    // the cancellation too instead of a normal end.
    EXPECT_TRUE(drain(runner, mailbox).cancelled);
}

TEST(TerminalEventMailbox, SecondConsumerFailsAndTheFirstStillReceives) {
    CoroutineRunner runner;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::off, 64, Mailbox::attachmentMaximumBytes);
    auto first = Task<std::optional<NerimTerminalEvent>>::spawn(
        runner.executor(), [mailbox]() { return Mailbox::next(mailbox); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The second pull fails for its own caller only. The mailbox is not ended by it, so the push
    // below is still accepted and reaches the consumer that was waiting first.
    const Drained second = drain(runner, mailbox);
    EXPECT_EQ(second.failure, Failure::Kind::concurrentConsumer);
    ASSERT_TRUE(mailbox->push(output("for the first")));
    auto event = runner.wait(first);
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<E::Output>(*event).data, "for the first");
}

TEST(TerminalEventMailbox, DroppingTheMailboxEndsAWaitingConsumerNormally) {
    CoroutineRunner runner;
    auto mailbox = Mailbox::make(Mailbox::Coalescing::off, 64, Mailbox::attachmentMaximumBytes);
    // The awaitable is made out here and moved into the task, so the lambda holds no shared
    // pointer to the mailbox. Capturing the mailbox, as the other tests do, would keep it alive
    // after reset() and the consumer would go on waiting. For the same reason next must not own
    // the mailbox while it is suspended.
    auto consumer = Task<std::optional<NerimTerminalEvent>>::spawn(
        runner.executor(), [first = Mailbox::next(mailbox)]() mutable { return std::move(first); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mailbox.reset();
    EXPECT_EQ(runner.wait(consumer), std::nullopt);
}

TEST(TerminalEvent, ClipboardWriteWithEmptyAndAbsentContentsDiffer) {
    // An optional without a value is unequal to one holding an empty string, and event equality
    // has to keep that difference.
    const NerimTerminalEvent empty = E::ClipboardWrite{NerimClipboardSelection::primary, ""};
    const NerimTerminalEvent absent =
        E::ClipboardWrite{NerimClipboardSelection::primary, std::nullopt};
    EXPECT_NE(empty, absent);
    EXPECT_EQ(absent, absent);
}

TEST(TerminalEventMailbox, CostEstimateCountsRowsCellsAndTables) {
    // Each kind of charge is met once, so a changed constant shows up in the sum. The alternate
    // screen is never set here, yet its fixed 2048 is still counted. In the primary screen the row
    // gives 256, the cell 128 plus 2 bytes of text, and the tab stop 4.
    terminal::v2::State state;
    state.set_epoch(std::string(16, 'e'));
    state.set_title("ab");
    auto* row = state.mutable_primary()->add_included_rows();
    row->add_cells()->set_grapheme("é"); // two UTF-8 bytes
    state.mutable_primary()->add_tab_stops(8);
    state.add_styles()->set_id(1);
    auto* link = state.add_hyperlinks();
    link->set_uri("u");
    // 2048 + primary (2048 + 256 + 128 + 2 + 4) + alternate 2048 + title 2 + epoch 16
    // + style 512 + hyperlink 256 + 1
    EXPECT_EQ(Mailbox::estimatedCost(SharedTerminalState(state)),
              2048 + 2048 + 256 + 128 + 2 + 4 + 2048 + 2 + 16 + 512 + 256 + 1);
    // The three bytes of text leave a fixed charge of 64.
    EXPECT_EQ(Mailbox::estimatedCost(E::ClipboardWrite{NerimClipboardSelection::clipboard, "abc"}),
              67);
    // A page without content already costs 4 MiB, so the charge does not depend on what the page
    // carries.
    EXPECT_EQ(Mailbox::estimatedCost(E::HistoryPage{}), 4'194'304);
}

} // namespace
} // namespace nerim
