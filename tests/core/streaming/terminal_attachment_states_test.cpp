/*
 * Checks how an attachment takes in terminal state, by sending states, diffs, history pages and
 * viewport datagrams from a test server and comparing the outcome with the server's own screen.
 * Without datagram support, a state arrives as a validated state that a replica applies before it
 * asks for history and accepts diffs. With it, a reliable keyframe has to come first and later
 * datagrams build on it. The two sides run concurrently, so steps are separated by waits for a
 * screen, an event, a command or a counter. History timeouts use the fake clock and need their
 * sleeper registered before time is advanced.
 */
#include <core/streaming/terminal_replica.h>
#include <protocol/protocol_capability.h>
#include <support/nerim_streaming_datagrams.h>

#include "screen_checks.h"
#include "streaming_fixtures.h"
#include "terminal_attachment_fixture.h"

namespace nerim {
namespace {

using testing::AttachmentFixture;
using testing::eventually;
using testing::numberRows;
using testing::promptAfter;
using Kind = v1::TerminalCommand::CommandCase;
using namespace std::chrono_literals;
namespace events = NerimTerminalEvents;
namespace v2 = terminal::v2;

class AttachmentStates : public AttachmentFixture {
protected:
    // The server's support with or without viewport datagrams.
    static test::NerimTestServerConfig support(bool datagrams) {
        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        if (!datagrams) {
            auto& capabilities = config.support.capabilities;
            // Taking out this one range makes the attachment use the reliable path while the other
            // capabilities remain as they were.
            std::erase_if(capabilities, [](const NerimCapabilityRange& range) {
                return range.name == NerimProtocolCapability::datagramState;
            });
        }
        return config;
    }

    // Types at the server's side of the terminal and waits until the screen shows `needle` and
    // the shell's prompt after it.
    void type(const std::string& terminalID, const std::string& input, const std::string& needle) {
        // Writing at the server needs no attachment and no lease. Waiting for the prompt as well
        // as the text means that the command has finished, so a state exported next is not caught
        // halfway through its output.
        server->writeToTerminal(terminalID, input);
        ASSERT_TRUE(server->waitForScreen(terminalID, promptAfter(needle)))
            << "never saw " << needle << " before a prompt";
    }

    // The next event of kind E, the others skipped; fails the test when the events end.
    template <class E>
    E nextOf(const std::shared_ptr<NerimTerminalAttachment>& attachment) {
        auto seen = eventsUntil(attachment, [](const NerimTerminalEvent& event) {
            return std::holds_alternative<E>(event);
        });
        // The wait can also return because the events ended, so the last one seen is checked
        // again. It throws because GoogleTest's fatal assertions cannot be used in a function that
        // returns a value.
        if (seen.empty() || !std::holds_alternative<E>(seen.back())) {
            throw std::runtime_error("the events ended early");
        }
        return std::get<E>(seen.back());
    }

    NerimStreamingDiagnostics diagnosticsOf(const std::shared_ptr<NerimTerminalAttachment>& a) {
        return run([a]() { return a->streamingDiagnostics(); });
    }

    bool inFlight(const std::shared_ptr<NerimTerminalAttachment>& a) {
        return run([a]() { return a->hasHistoryRequestInFlight(); });
    }

    // Polls, because a counter can change without an event: a dropped datagram, for one, produces
    // nothing that the consumer could wait for.
    bool waitForDiagnostics(const std::shared_ptr<NerimTerminalAttachment>& a,
                            const std::function<bool(const NerimStreamingDiagnostics&)>& done) {
        return eventually([&] { return done(diagnosticsOf(a)); });
    }

    // Sends the change from base to target as the fragments of one update. The base decides
    // whether the client can use it: it must be a state that the client already holds.
    void sendUpdate(const std::shared_ptr<NerimTerminalAttachment>& a, const v2::State& base,
                    const v2::State& target,
                    test::DatagramFault fault = test::DatagramFault::none) {
        // The server's record of the attachment supplies the connection that the datagrams are
        // sent on.
        const auto record = server->attachment(a->attachmentID());
        ASSERT_TRUE(record);
        const auto update =
            test::viewportDatagram(a->terminal().id, a->attachmentID(), base, target, fault);
        for (const auto& fragment : test::fragmentDatagram(update)) {
            server->sendDatagram(record->connection, fragment.SerializeAsString());
        }
    }
};

// The presentation's way with the events: a state, its history page by page, then a diff, and
// the replica reads as the server's own screen.
TEST_F(AttachmentStates, StatesHistoryPagesAndDiffsRebuildTheServersTerminal) {
    auto config = support(false);
    config.streaming.historyTransfer.chunkSize = 700; // pages of several chunks
    startServer(std::move(config));
    connectAttacher();
    const std::string terminal = spawnTerminal();
    type(terminal, "", "$"); // the prompt first, so that no number shares its row
    type(terminal, "seq 1 300\n", "300");
    auto attachment = attach(terminal);
    // With 10 rows of history in the state, the older numbers are left for the page requests to
    // fetch.
    server->pushState(attachment->attachmentID(), {.includedHistoryRows = 10});
    NerimTerminalReplica replica;
    const auto state = nextOf<events::ValidatedSemanticState>(attachment);
    ASSERT_EQ(replica.applyValidatedState(state.state), NerimTerminalReplicaApplyResult::applied);

    int pages = 0;
    // The replica itself works out what it still lacks, and the loop ends when it has nothing more
    // to ask for.
    while (auto request = replica.nextHistoryRequest()) {
        // Guards against a replica that keeps asking without progress: 19 pages are allowed and
        // the 20th request fails the test.
        ASSERT_LT(++pages, 20);
        run([attachment, request]() { return attachment->requestHistoryPage(*request); });
        const auto page = nextOf<events::HistoryPage>(attachment);
        // The page event carries the request it answers, which the replica needs to place the
        // rows. Protobuf messages have no equality operator, hence the comparison of their
        // serialized bytes.
        ASSERT_EQ(page.request->SerializeAsString(), request->SerializeAsString());
        ASSERT_EQ(replica.applyHistoryPage(*page.page, *page.request),
                  NerimTerminalHistoryPageApplyResult::applied);
        // The request is finished by the time its page is delivered, so the next one in the loop
        // is not taken for a duplicate.
        EXPECT_FALSE(run([attachment]() { return attachment->hasHistoryRequestInFlight(); }));
    }
    const std::vector<std::string> numbers = numberRows(replica);
    // Exactly 300 rows from "1" to "300" means that the joins between pages neither lost nor
    // repeated a row.
    ASSERT_EQ(numbers.size(), 300u);
    EXPECT_EQ(numbers.front(), "1");
    EXPECT_EQ(numbers.back(), "300");

    type(terminal, "echo diff-$((20+1))\n", "diff-21");
    // The diff builds on the state pushed earlier, which the replica has extended with history
    // since; applying it must still succeed.
    server->pushDiff(attachment->attachmentID(), {.includedHistoryRows = 10});
    const auto diff = nextOf<events::SemanticStateDiff>(attachment);
    ASSERT_EQ(replica.applyDiff(*diff.diff), NerimTerminalReplicaApplyResult::applied);
    ASSERT_TRUE(replica.state());
    EXPECT_EQ(test::viewportText(**replica.state()), server->screenText(terminal));
}

TEST_F(AttachmentStates, AHistoryRequestWhosePageNeverComesTimesOut) {
    auto config = support(false);
    config.streaming.answerHistory = false;
    startServer(std::move(config));
    connectAttacher();
    const std::string terminal = spawnTerminal();
    auto attachment = attach(terminal);
    v2::Anchor before;
    before.set_logical_line_id(5);
    // Paging needs a state to refer to, so a request made before the first one is refused with an
    // error.
    EXPECT_EQ(errorText([attachment, before]() { return attachment->requestHistory(before, 10); }),
              "unexpected Nerim message: history requested before initial semantic state");
    server->pushState(attachment->attachmentID());
    // Seeing the event ensures that the attachment has the state before history is requested. Its
    // epoch and generation are used again for the late page below.
    const auto state = nextOf<events::ValidatedSemanticState>(attachment);
    const auto historyCommands = [](const auto& c) { return count(c, Kind::kHistoryPage); };

    run([attachment, before]() { return attachment->requestHistory(before, 10); });
    // A request made while another is in flight is dropped without an error. Of the four calls up
    // to the count below, only the first and the one after the timeout send a command, which makes
    // 2.
    run([attachment, before]() { return attachment->requestHistory(before, 10); });
    auto commands =
        commandsWhen(attachment, [&](const auto& c) { return historyCommands(c) >= 1; });
    EXPECT_TRUE(run([attachment]() { return attachment->hasHistoryRequestInFlight(); }));
    ASSERT_TRUE(clock.waitForSleepers(2)); // the lease renewal and the history timeout
    // Stops 1 ms short of the limit, where the request must still be in flight and block another;
    // the last millisecond then releases it.
    clock.advance(NerimTerminalAttachment::historyRequestTimeout - 1ms);
    run([attachment, before]() { return attachment->requestHistory(before, 10); });
    EXPECT_TRUE(run([attachment]() { return attachment->hasHistoryRequestInFlight(); }));
    clock.advance(1ms);
    // Polled because the timeout takes effect on the attachment's side some time after the clock
    // has moved.
    ASSERT_TRUE(eventually([&] { return !inFlight(attachment); }));
    run([attachment, before]() { return attachment->requestHistory(before, 10); });
    commands = commandsWhen(attachment, [&](const auto& c) { return historyCommands(c) >= 2; });
    EXPECT_EQ(historyCommands(commands), 2u);

    // A page that comes after its request timed out is dropped; the events go on.
    ASSERT_TRUE(clock.waitForSleepers(2)); // the lease renewal and the history timeout
    clock.advance(NerimTerminalAttachment::historyRequestTimeout);
    ASSERT_TRUE(eventually([&] { return !inFlight(attachment); }));
    // Matches the current state's epoch and generation, so that the page is not out of place for
    // belonging to some other state.
    v2::HistoryPage late;
    late.set_request_id(1);
    late.set_epoch(state.state.state()->epoch());
    late.set_generation(state.state.state()->generation());
    late.set_cols(80);
    late.set_reset_required(true);
    server->pushHistoryPage(attachment->attachmentID(), late);
    // Pushed after the page, the marker proves that the page was already handled when it arrives:
    // the events did not end, and no history event came before it.
    v1::TerminalEvent marker;
    marker.set_interactive(true);
    server->pushEvent(attachment->attachmentID(), marker);
    auto seen = eventsUntil(attachment, [](const NerimTerminalEvent& e) {
        return std::holds_alternative<events::Interactive>(e);
    });
    for (const auto& event : seen) {
        EXPECT_FALSE(std::holds_alternative<events::HistoryPage>(event));
    }
}

// With viewport datagrams the reliable state is a keyframe: datagrams before it are dropped,
// those after it publish states and are acknowledged, and a missing base asks for a repair.
TEST_F(AttachmentStates, DatagramsFollowTheKeyframeAndAreAcknowledged) {
    startServer(support(true));
    connectAttacher();
    const std::string terminal = spawnTerminal();
    auto attachment = attach(terminal);
    ASSERT_GE(attachment->datagramStateVersion(), 2u);
    ASSERT_TRUE(server->waitForScreen(terminal, promptAfter("$")));

    // Exported but not sent to the client as a state, so the update built on it has a base that
    // the client does not hold.
    const v2::State early = server->exportState(terminal);
    type(terminal, "echo early-$((1+1))\n", "early-2");
    sendUpdate(attachment, early, server->exportState(terminal));
    // Waiting for the receipt first gives the zero below its meaning: the datagram did arrive and
    // was not committed.
    ASSERT_TRUE(
        waitForDiagnostics(attachment, [](const auto& d) { return d.datagramsReceived >= 1; }));
    EXPECT_EQ(diagnosticsOf(attachment).datagramsCommitted, 0u);

    // The returned state is exactly what was sent, and so serves as the base of the next update
    // and as the source of the expected epoch.
    const v2::State keyframe = server->pushState(attachment->attachmentID());
    auto published = nextOf<events::SemanticState>(attachment);
    EXPECT_EQ(published.state->generation(), keyframe.generation());
    // Blocks until an acknowledgement of this very generation is recorded; one for another
    // generation does not count.
    auto acknowledged = [&](std::uint64_t generation) {
        return commandsWhen(attachment, [generation](const auto& c) {
            for (const auto& command : c) {
                if (command.has_state_ack() && command.state_ack().generation() == generation) {
                    return true;
                }
            }
            return false;
        });
    };
    acknowledged(keyframe.generation());
    EXPECT_EQ(diagnosticsOf(attachment).reliableKeyframesCommitted, 1u);

    type(terminal, "echo late-$((3+4))\n", "late-7");
    const v2::State next = server->exportState(terminal);
    // The base is now the keyframe that the client has acknowledged, so this update is committed
    // and published as a state of its own.
    sendUpdate(attachment, keyframe, next);
    published = nextOf<events::SemanticState>(attachment);
    EXPECT_EQ(published.state->generation(), next.generation());
    EXPECT_EQ(test::viewportText(*published.state), server->screenText(terminal));
    acknowledged(next.generation());
    EXPECT_EQ(diagnosticsOf(attachment).datagramsCommitted, 1u);

    type(terminal, "echo gap\n", "gap");
    (void)server->exportState(terminal); // a generation the client never gets
    // Asks for an update whose base generation is missing at the client, so it cannot be applied
    // and has to lead to a repair request.
    sendUpdate(attachment, next, server->exportState(terminal),
               test::DatagramFault::missingBaseGeneration);
    auto commands =
        commandsWhen(attachment, [](const auto& c) { return count(c, Kind::kStateRepair) >= 1; });
    for (const auto& command : commands) {
        // The list holds the commands recorded so far, among them the acknowledgements, so the
        // repairs are picked out. The epoch names the line of states to be repaired.
        if (command.has_state_repair()) {
            EXPECT_EQ(command.lease_id(), "");
            EXPECT_EQ(command.state_repair().epoch(), keyframe.epoch());
        }
    }
    ASSERT_TRUE(
        waitForDiagnostics(attachment, [](const auto& d) { return d.repairRequests == 1; }));
    // Both counts stand where they were before the gap: the failed update committed nothing, and
    // no new keyframe has been taken in.
    const auto counters = diagnosticsOf(attachment);
    EXPECT_EQ(counters.datagramsCommitted, 1u);
    EXPECT_EQ(counters.reliableKeyframesCommitted, 1u);

    // Detach gives the route back and ends the events normally.
    run([attachment]() { return attachment->detach(); });
    EXPECT_EQ(endOfEvents(attachment), "<end>");
}

// A state's dimensions are checked before anything is sized from them, on both paths.
class OversizedStates : public AttachmentStates, public ::testing::WithParamInterface<bool> {};

// The parameter selects the path, with datagrams or without. The expected text is the same, so a
// bad size must be caught by the same check whether the state is a keyframe or a plain reliable
// one.
TEST_P(OversizedStates, EndTheEventsWithTheValidatorsText) {
    startServer(support(GetParam()));
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    // The fault is put into the state on the server's side, so the dimensions travel the normal
    // way to the client's check.
    server->pushState(attachment->attachmentID(),
                      {.fault = test::ContentFault::oversizedDimensions});
    EXPECT_EQ(endOfEvents(attachment), "terminal state size is out of range");
}

INSTANTIATE_TEST_SUITE_P(Path, OversizedStates, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Keyframe" : "Reliable"; });

} // namespace
} // namespace nerim
