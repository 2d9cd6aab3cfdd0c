/*
 * Checks the test server's attach stream as seen on the wire: history pages, input leases, a
 * shell's exit and a detach. A typical test starts the server, spawns a shell, attaches by hand,
 * sends commands and reads the events up to a marker. The order matters: sendCommand returns once
 * the server has recorded the command, and the marker is pushed after that, so a missing answer
 * shows up as an absent event instead of a long wait. Both suite names stand for the same fixture
 * class.
 */
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <core/streaming/terminal_replica.h>
#include <core/streaming/terminal_state_chunk_assembler.h>

#include "../../core/streaming/screen_checks.h"
#include "test_server_streaming_fixture.h"

namespace nerim {
namespace {

namespace v2 = terminal::v2;
using testing::numberRows;
using testing::TestServerStreaming;

using ServerHistory = TestServerStreaming;
using ServerLease = TestServerStreaming;

// Sets no lease id, and the pages are answered all the same. The terminal id, attachment id and
// sequence are filled in by sendCommandNoWait.
v1::TerminalCommand historyCommand(const v2::HistoryPageRequest& request) {
    v1::TerminalCommand command;
    *command.mutable_history_page() = request;
    return command;
}

// The replica asks for pages until it holds the whole scrollback; the server answers each
// request from its emulator's history, and the loaded rows read as the shell printed them.
TEST_F(ServerHistory, PagesFillTheReplicaWithTheWholeScrollback) {
    test::NerimTestServerConfig config;
    config.streaming.historyTransfer.chunkSize = 700; // pages of several chunks
    start(std::move(config));
    const std::string id = spawnShell();
    type(id, "seq 1 600\n", "600");
    auto raw = attachRaw(id);
    // The state carries at most 34 of the 600 rows, 24 on the screen and 10 of history. The other
    // 566 or more take at least three requests, since two of 256 reach only 512.
    server->pushState(raw.attachmentID(), {.includedHistoryRows = 10});
    const auto state = assembleState(eventsUpToMarker(raw));
    ASSERT_TRUE(state);
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(*state), NerimTerminalReplicaApplyResult::applied);
    ASSERT_TRUE(replica.moreHistoryBefore());

    int pages = 0;
    std::uint64_t lastRequestID = 0;
    while (auto request = replica.nextHistoryRequest()) {
        // The bound ends the test if the replica keeps asking without getting nearer to the start
        // of the history.
        ASSERT_LT(++pages, 20);
        sendCommand(raw, historyCommand(*request));
        // assemblePage uses a new assembler on every call, so all chunks of a page must arrive
        // before this round's marker.
        const auto page = assemblePage(eventsUpToMarker(raw));
        ASSERT_TRUE(page);
        // Rising ids show that the page answers this round's request and not an earlier one. As
        // the count starts from 0, the first id must be at least 1.
        EXPECT_GT(page->request_id(), lastRequestID);
        lastRequestID = page->request_id();
        ASSERT_EQ(replica.applyHistoryPage(*page, request),
                  NerimTerminalHistoryPageApplyResult::applied);
    }
    EXPECT_GE(pages, 3); // 600 rows in requests of at most 256
    EXPECT_FALSE(replica.moreHistoryBefore());
    const std::vector<std::string> numbers = numberRows(replica);
    ASSERT_EQ(numbers.size(), 600u);
    // Row i must read i + 1, so a lost, repeated or misplaced row at a page border fails here,
    // even if the total is right.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], std::to_string(i + 1));
    }
}

// Sends one request three times: with a foreign epoch, with the state's own epoch, and again under
// a plan that leaves history unanswered.
TEST_F(ServerHistory, AnOldEpochGetsAResetAndASilentPlanNeverAnswers) {
    start();
    const std::string id = spawnShell();
    type(id, "seq 1 100\n", "100");
    auto raw = attachRaw(id);
    const v2::State state = server->pushState(raw.attachmentID());
    // Reads the state's chunks off the stream, so that the next read starts behind them.
    eventsUpToMarker(raw);

    v2::HistoryPageRequest request;
    request.set_epoch(std::string(16, '\x01'));
    request.mutable_before()->set_logical_line_id(50);
    request.set_maximum_rows(10);
    sendCommand(raw, historyCommand(request));
    auto page = assemblePage(eventsUpToMarker(raw));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->reset_required());
    EXPECT_EQ(page->included_rows_size(), 0);

    request.set_epoch(state.epoch());
    sendCommand(raw, historyCommand(request));
    page = assemblePage(eventsUpToMarker(raw));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->included_rows_size(), 10);
    EXPECT_EQ(page->included_rows(9).start().logical_line_id(), 49u);

    test::StreamingPlan silent;
    silent.answerHistory = false;
    server->setStreamingPlan(silent);
    // The server still records the command, so sendCommand returns; the marker then arrives with
    // no page chunk before it.
    sendCommand(raw, historyCommand(request));
    EXPECT_FALSE(assemblePage(eventsUpToMarker(raw)));
}

struct LeaseEvent {
    bool readOnly;
    std::string reason;
    std::string leaseID;
};

// Keeps the order of arrival, which the tests rely on when they index the result, and drops other
// events such as shell output.
std::vector<LeaseEvent> leaseEvents(const std::vector<v1::TerminalEvent>& events) {
    std::vector<LeaseEvent> leases;
    for (const auto& event : events) {
        if (event.has_lease_changed()) {
            const auto& changed = event.lease_changed();
            leases.push_back({changed.read_only(), changed.reason(), changed.lease_id()});
        }
    }
    return leases;
}

// The lease id is passed in, not taken from the attachment, so that a test can send a stale or
// foreign one.
v1::TerminalCommand inputCommand(const std::string& leaseID, const std::string& bytes) {
    v1::TerminalCommand command;
    command.set_lease_id(leaseID);
    command.set_input(bytes);
    return command;
}

v1::TerminalCommand leaseCommand(const std::string& leaseID, v1::LeaseControl::Action action) {
    v1::TerminalCommand command;
    command.set_lease_id(leaseID);
    command.mutable_lease_control()->set_action(action);
    return command;
}

bool screenHas(const std::vector<std::string>& lines, const std::string& needle) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(needle) != std::string::npos;
    });
}

// Follows the right to write through a wrong id, a read-only attachment, a revocation and a new
// grant. Refused input is followed by accepted input whose output is awaited, so the refused text
// had its chance to appear before the screen is checked.
TEST_F(ServerLease, InputCountsOnlyWithTheLeaseHeldNow) {
    start();
    const std::string id = spawnShell();
    auto raw = attachRaw(id);
    const std::string lease = raw.reply.lease_id();
    ASSERT_FALSE(lease.empty());
    EXPECT_EQ(raw.reply.lease_ttl_ms(), 30'000u);

    // The shell does the sum, so the echoed command line shows "$((1+1))" and "wrong-2" can appear
    // only if the command ran.
    sendCommand(raw, inputCommand("another-lease", "echo wrong-$((1+1))\n"));
    sendCommand(raw, inputCommand(lease, "echo right-$((2+2))\n"));
    settle(id, "right-4");
    EXPECT_FALSE(screenHas(server->screenText(id), "wrong-2"));

    // A read-only attachment holds no lease: its input never reaches the shell.
    auto viewer = attachRaw(id, true);
    EXPECT_TRUE(viewer.reply.lease_id().empty());
    // The viewer offers the holder's valid lease id, so the refusal must come from the viewer's
    // own attachment and not from an unknown id.
    sendCommand(viewer, inputCommand(lease, "echo viewer-$((3+3))\n"));
    sendCommand(raw, inputCommand(lease, "echo after-$((4+4))\n"));
    settle(id, "after-8");
    EXPECT_FALSE(screenHas(server->screenText(id), "viewer-6"));

    // Revoked, the lease counts no more; a new grant brings a new lease id that does.
    server->revokeLease(raw.attachmentID(), "takeover");
    const std::string granted = server->grantLease(raw.attachmentID(), 9'000);
    const auto leases = leaseEvents(eventsUpToMarker(raw));
    ASSERT_EQ(leases.size(), 2u);
    EXPECT_TRUE(leases[0].readOnly);
    EXPECT_EQ(leases[0].reason, "takeover");
    EXPECT_EQ(leases[0].leaseID, lease);
    EXPECT_FALSE(leases[1].readOnly);
    EXPECT_EQ(leases[1].reason, "granted");
    EXPECT_EQ(leases[1].leaseID, granted);
    EXPECT_NE(granted, lease);
    // The attachment is writable again at this point, so the old id alone must be what keeps this
    // input out.
    sendCommand(raw, inputCommand(lease, "echo old-$((5+5))\n"));
    sendCommand(raw, inputCommand(granted, "echo new-$((6+6))\n"));
    settle(id, "new-12");
    EXPECT_FALSE(screenHas(server->screenText(id), "old-10"));
    const auto record = server->attachment(raw.attachmentID());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->writable);
    EXPECT_EQ(record->leaseID, granted);
}

// Two attachments to one shell hold a lease each; one renews it and the other stays idle for more
// than twice the 400 ms lifetime.
TEST_F(ServerLease, AnUnrenewedLeaseExpiresAndARenewedOneLives) {
    test::NerimTestServerConfig config;
    config.streaming.leaseTTLMilliseconds = 400;
    start(std::move(config));
    const std::string id = spawnShell();
    auto renewed = attachRaw(id);
    auto idle = attachRaw(id);
    const auto started = std::chrono::steady_clock::now();
    // Eight sleeps of at least 130 ms make 1040 ms or more, past the 1000 ms checked below. A
    // renewal every 130 ms leaves about 270 ms to spare for a slow machine.
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(130));
        sendCommand(renewed, leaseCommand(renewed.reply.lease_id(), v1::LeaseControl::RENEW));
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_GT(elapsed, std::chrono::milliseconds(1000));
    const auto idleLeases = leaseEvents(eventsUpToMarker(idle));
    ASSERT_EQ(idleLeases.size(), 1u);
    EXPECT_TRUE(idleLeases[0].readOnly);
    EXPECT_EQ(idleLeases[0].reason, "expired");
    EXPECT_EQ(idleLeases[0].leaseID, idle.reply.lease_id());
    EXPECT_FALSE(server->attachment(idle.attachmentID())->writable);
    EXPECT_TRUE(leaseEvents(eventsUpToMarker(renewed)).empty());
    EXPECT_TRUE(server->attachment(renewed.attachmentID())->writable);
}

// After the first release the lease is gone, so the second must bring an error and no further
// lease event.
TEST_F(ServerLease, AReleaseIsConfirmedOnceAndASecondOneIsAnError) {
    start();
    const std::string id = spawnShell();
    auto raw = attachRaw(id);
    sendCommand(raw, leaseCommand(raw.reply.lease_id(), v1::LeaseControl::RELEASE));
    sendCommand(raw, leaseCommand(raw.reply.lease_id(), v1::LeaseControl::RELEASE));
    const auto events = eventsUpToMarker(raw);
    const auto leases = leaseEvents(events);
    ASSERT_EQ(leases.size(), 1u);
    EXPECT_TRUE(leases[0].readOnly);
    EXPECT_EQ(leases[0].reason, "released");
    EXPECT_EQ(leases[0].leaseID, raw.reply.lease_id());
    const auto errors = std::count_if(events.begin(), events.end(),
                                      [](const v1::TerminalEvent& e) { return e.has_error(); });
    EXPECT_EQ(errors, 1);

    // Unconfirmed releases: the answer never comes.
    test::StreamingPlan plan;
    plan.confirmRelease = false;
    server->setStreamingPlan(plan);
    auto second = attachRaw(id);
    sendCommand(second, leaseCommand(second.reply.lease_id(), v1::LeaseControl::RELEASE));
    EXPECT_TRUE(leaseEvents(eventsUpToMarker(second)).empty());
    // The release took effect although no event told the client so.
    EXPECT_FALSE(server->attachment(second.attachmentID())->writable);
}

// Runs three kinds of second writer against a holder: a plain one is refused, while one that takes
// over or offers the holder's resume token gets the lease and the holder turns read-only.
TEST_F(ServerLease, AnExclusiveLeaseRefusesASecondWriterUnlessItTakesOverOrResumes) {
    struct SecondWriter {
        const char* name;
        bool takeover;
        bool offersHoldersToken;
        const char* holderLosesWith; // nullptr: the second writer is refused
    };
    const SecondWriter cases[] = {
        {"plain", false, false, nullptr},
        {"takeover", true, false, "takeover"},
        {"resume", false, true, "resumed"},
    };
    test::NerimTestServerConfig config;
    config.streaming.exclusiveLease = true;
    start(std::move(config));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new shell for each case keeps the leases of the previous one out of the way.
        const std::string id = spawnShell();
        auto holder = attachRaw(id);
        // Viewers never conflict.
        EXPECT_TRUE(attachRaw(id, true).response.has_attach());
        v1::AttachRequest second;
        second.set_takeover(c.takeover);
        if (c.offersHoldersToken) {
            second.set_resume_token(holder.reply.resume_token());
        }
        // This overload of attachRaw does not expect success, so a refusal can be examined. On an
        // error raw.reply is empty and raw.attachmentID() with it, so the id is used only after
        // has_attach has been checked.
        auto raw = attachRaw(id, second);
        // Read after the second writer has its answer, so the holder's events cover the time of
        // that attach.
        const auto holderLeases = leaseEvents(eventsUpToMarker(holder));
        if (c.holderLosesWith == nullptr) {
            ASSERT_TRUE(raw.response.has_error());
            EXPECT_EQ(raw.response.error().code(), "lease_conflict");
            EXPECT_TRUE(holderLeases.empty());
            EXPECT_TRUE(server->attachment(holder.attachmentID())->writable);
            continue;
        }
        ASSERT_TRUE(raw.response.has_attach());
        EXPECT_FALSE(raw.reply.lease_id().empty());
        ASSERT_EQ(holderLeases.size(), 1u);
        EXPECT_TRUE(holderLeases[0].readOnly);
        EXPECT_EQ(holderLeases[0].reason, c.holderLosesWith);
        EXPECT_EQ(holderLeases[0].leaseID, holder.reply.lease_id());
        EXPECT_FALSE(server->attachment(holder.attachmentID())->writable);
        EXPECT_EQ(server->attachment(raw.attachmentID())->leaseID, raw.reply.lease_id());
    }
}

// Needs no marker: the exit event itself ends the loop, and output is collected only until then,
// so "bye-9" must have come before it.
TEST_F(ServerLease, AShellThatExitsEndsWithItsCodeAfterItsOutput) {
    start();
    const std::string id = spawnShell();
    auto raw = attachRaw(id);
    sendCommand(raw, inputCommand(raw.reply.lease_id(), "echo bye-$((3*3)); exit 7\n"));
    std::string output;
    for (;;) {
        const v1::WireMessage message = receive(raw);
        ASSERT_TRUE(message.has_terminal_event());
        const auto& event = message.terminal_event();
        if (event.has_exited()) {
            EXPECT_EQ(event.exited(), 7);
            break;
        }
        // Output can be split at any byte, so the pieces are joined before the search. For an
        // event of another kind output() is empty and adds nothing.
        output += event.output();
    }
    EXPECT_NE(output.find("bye-9"), std::string::npos);
}

TEST_F(ServerLease, DetachEndsTheServersSideAndCommandsReachTheObserver) {
    // The observer is called from the server's side, so the list it shares with the test is
    // guarded by this mutex.
    std::mutex mutex;
    std::vector<v1::TerminalCommand::CommandCase> observed;
    test::NerimTestServerConfig config;
    config.onTerminalCommand = [&](const test::AttachmentRecord&,
                                   const v1::TerminalCommand& command) {
        std::lock_guard lock(mutex);
        observed.push_back(command.command_case());
    };
    config.streaming.stateOnAttach = test::StatePush{};
    start(std::move(config));
    const std::string id = spawnShell();
    auto raw = attachRaw(id);
    // The state on attach comes first, right after the reply.
    v1::WireMessage first = receive(raw);
    ASSERT_TRUE(first.terminal_event().has_semantic_state_chunk());

    v1::TerminalCommand ack;
    // An invented epoch is enough here, as the test checks only that the command reaches the
    // observer.
    ack.mutable_state_ack()->set_epoch(std::string(16, 'e'));
    ack.mutable_state_ack()->set_generation(1);
    sendCommand(raw, ack);
    v1::TerminalCommand detach;
    detach.set_lease_id(raw.reply.lease_id());
    detach.set_detach(true);
    sendCommand(raw, detach);
    // Everything up to the end of the stream, then the end itself.
    std::string ended;
    // receive throws once the stream has ended. If 100 messages come without an exception, `ended`
    // stays empty and the check below fails.
    try {
        for (int i = 0; i < 100; ++i) {
            receive(raw);
        }
    } catch (const std::exception& error) {
        ended = error.what();
    }
    EXPECT_FALSE(ended.empty());
    // A wait that times out throws too; its text must not be taken for the end of the stream.
    EXPECT_EQ(ended.find("did not finish in time"), std::string::npos) << ended;
    const auto record = server->attachment(raw.attachmentID());
    ASSERT_TRUE(record);
    // The record outlives the attachment, so its final flags can still be read.
    EXPECT_FALSE(record->live);
    EXPECT_FALSE(record->writable);
    std::lock_guard lock(mutex);
    EXPECT_EQ(observed, (std::vector<v1::TerminalCommand::CommandCase>{
                            v1::TerminalCommand::kStateAck, v1::TerminalCommand::kDetach}));
}

} // namespace
} // namespace nerim
