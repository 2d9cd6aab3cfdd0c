/*
 * Drives terminal attachments against a test server that grants, revokes and confirms input
 * leases, and checks the events, commands and error texts that result. A test attaches to a
 * spawned terminal, acts on it from the server or client side, and waits for an event or a
 * recorded command before it asserts. Timers run on a fake clock, so a test waits for a sleeper to
 * register before it advances the time. Plain attachments cover renewal and loss of the lease;
 * those with input resume cover release, its confirmation or timeout, and the callback that
 * invalidates recovery.
 */
#include <future>

#include "terminal_attachment_fixture.h"

namespace nerim {
namespace {

using testing::AttachmentFixture;
using Kind = v1::TerminalCommand::CommandCase;
using namespace std::chrono_literals;
namespace events = NerimTerminalEvents;

class AttachmentLease : public AttachmentFixture {
protected:
    // Consumes events up to the match, so earlier ones are gone for later waits. The comparison
    // includes the flag: a change to the opposite mode does not end the wait.
    void waitForLeaseEvent(const std::shared_ptr<NerimTerminalAttachment>& a, bool readOnly) {
        eventsUntil(a, [readOnly](const NerimTerminalEvent& e) {
            return e == NerimTerminalEvent(events::LeaseChanged{readOnly});
        });
    }

    // Starts a release on a thread of its own; its error text, or "<no error>".
    std::future<std::string> releaseLater(const std::shared_ptr<NerimTerminalAttachment>& a) {
        // The async policy is needed: a deferred call would not start until get(), and a test
        // waiting for the release command first would wait in vain. The lambda's copy of the
        // pointer keeps the attachment alive meanwhile.
        return std::async(std::launch::async,
                          [this, a] { return errorText([a]() { return a->releaseInput(); }); });
    }

    // Returning means the server has recorded the release, so the call is known to be pending
    // before a test moves the clock or pushes an event.
    void waitForRelease(const std::shared_ptr<NerimTerminalAttachment>& a, std::size_t n) {
        commandsWhen(a, [n](const auto& c) {
            std::size_t releases = 0;
            for (const auto& command : c) {
                // The comparison adds 1 or 0. A command of another kind reads as a default
                // lease_control message, so no case check comes first.
                releases += command.lease_control().action() == v1::LeaseControl::RELEASE;
            }
            return releases >= n;
        });
    }
};

class RegainedLease : public AttachmentLease, public ::testing::WithParamInterface<bool> {};

// Whether it started writable or read-only, an attachment that is granted the lease again takes
// the new lease's id and lifetime and renews it.
TEST_P(RegainedLease, TakesTheNewLeaseAndRenewsIt) {
    const bool startsReadOnly = GetParam();
    test::NerimTestServerConfig config;
    // Differs from the 6000 ms granted later, so the two lifetimes lead to different schedules.
    // The test advances 2000 ms, a third of 6000; a third of 9000 would be 3000 and would not be
    // reached.
    config.streaming.leaseTTLMilliseconds = 9000;
    startServer(std::move(config));
    connectAttacher();
    auto attachment = attach(spawnTerminal(), startsReadOnly);
    const std::string id = attachment->attachmentID();
    if (!startsReadOnly) {
        // A writable start has to lose its lease first, or the later grant would not be a change
        // from read-only to writable.
        server->revokeLease(id, "taken");
        waitForLeaseEvent(attachment, true);
        EXPECT_FALSE(run([attachment]() { return attachment->isWritable(); }));
    }
    // The returned id is the reference for both the attachment's current lease and the renewal
    // command.
    const std::string lease = server->grantLease(id, 6000);
    waitForLeaseEvent(attachment, false);
    EXPECT_TRUE(run([attachment]() { return attachment->isWritable(); }));
    EXPECT_EQ(run([attachment]() { return attachment->currentLeaseID(); }), lease);

    // The renewal must already be sleeping, since time advanced before that would not count
    // towards its wait.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(2000ms);
    auto commands =
        commandsWhen(attachment, [](const auto& c) { return count(c, Kind::kLeaseControl) >= 1; });
    EXPECT_EQ(commands.back().lease_control().action(), v1::LeaseControl::RENEW);
    EXPECT_EQ(commands.back().lease_id(), lease);
    // The shell works out the sum, so "regained-5" can come only from the command having run, not
    // from the echo of the typed text.
    run([attachment]() { return attachment->send("echo regained-$((2+3))\n"); });
    outputUntil(attachment, "regained-5");
}

INSTANTIATE_TEST_SUITE_P(Start, RegainedLease, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReadOnly" : "Writable"; });

// The reason "expired" has no special effect here; with input resume the same revocation ends the
// events instead.
TEST_F(AttachmentLease, ALossWithoutResumeEvenIfExpiredOnlyTurnsTheAttachmentReadOnly) {
    startServer();
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    server->revokeLease(attachment->attachmentID(), "expired");
    waitForLeaseEvent(attachment, true);
    EXPECT_FALSE(run([attachment]() { return attachment->isWritable(); }));
    run([attachment]() { return attachment->send("dropped"); });
    // Sent after the input, the acknowledgement is a command that still goes out while read-only.
    // It gives the wait below something to find, so the count of zero inputs is not just an empty
    // record.
    run([attachment]() { return attachment->acknowledgeState(std::string(16, 'e'), 1); });
    auto commands = commandsWhen(attachment, [](const auto& c) { return !c.empty(); });
    EXPECT_EQ(count(commands, Kind::kInput), 0u);
}

// With input resume (given to the attachment directly: the capability needs the device's
// recovery vault), a release waits for the server's confirmation.
class ResumedLease : public AttachmentLease {
protected:
    // The flag decides whether the server answers a release; without an answer the call stays
    // pending until a timeout, an error or a detach.
    std::shared_ptr<NerimTerminalAttachment> attachResumed(bool confirmRelease) {
        test::NerimTestServerConfig config;
        config.streaming.confirmRelease = confirmRelease;
        startServer(std::move(config));
        connectAttacher();
        // Without renewal the fake clock's only sleeper is a release's timeout.
        return attachEdited(spawnTerminal(), false, [this](auto& p) {
            p.inputResumeVersion = 2;
            p.leaseTTLMilliseconds = 0;
            p.invalidateRecovery = [this] { ++invalidations; };
        });
    }

    // Atomic because the callback may run on another thread than the test that reads it.
    std::atomic<int> invalidations{0};
};

// The callback has run by the time releaseInput returns, and the read-only event follows for the
// consumer.
TEST_F(ResumedLease, AConfirmedReleaseDiscardsTheRecoveryCredential) {
    auto attachment = attachResumed(true);
    EXPECT_EQ(errorText([attachment]() { return attachment->releaseInput(); }), "<no error>");
    EXPECT_EQ(invalidations.load(), 1);
    waitForLeaseEvent(attachment, true);
}

TEST_F(ResumedLease, AnUnconfirmedReleaseTimesOutAndARegainedLeaseClearsTheFailure) {
    auto attachment = attachResumed(false);
    auto pending = releaseLater(attachment);
    waitForRelease(attachment, 1);
    ASSERT_TRUE(clock.waitForSleepers(1));
    // The limit is 5000 ms, tested from both sides: 4999 leaves the release pending, and 1 more
    // ends it. The 100 ms wait below is real time, giving a premature end the chance to show.
    clock.advance(4999ms);
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(pending.get(), "QUIC connection setup timed out");
    // The failure stays until the lease is regained...
    EXPECT_EQ(errorText([attachment]() { return attachment->releaseInput(); }),
              "QUIC connection setup timed out");
    // No clock movement was needed for the second failure above, so it was the remembered one. The
    // grant's event must be seen before the next release, as it marks the point where the failure
    // is cleared.
    const std::string lease = server->grantLease(attachment->attachmentID());
    waitForLeaseEvent(attachment, false);
    // ...then a release goes out for the new lease and the server's confirmation names it.
    server->setStreamingPlan(test::StreamingPlan{});
    EXPECT_EQ(errorText([attachment]() { return attachment->releaseInput(); }), "<no error>");
    auto commands = server->terminalCommands(attachment->attachmentID());
    EXPECT_EQ(commands.back().lease_id(), lease);
    // One call after two failed releases and one confirmed release: the failures left the recovery
    // credential alone.
    EXPECT_EQ(invalidations.load(), 1);
}

// A second release is refused while one is pending, and the refusal leaves the first one waiting
// for its own outcome.
TEST_F(ResumedLease, AServerErrorOrADetachEndsAPendingRelease) {
    auto attachment = attachResumed(false);
    auto pending = releaseLater(attachment);
    waitForRelease(attachment, 1);
    EXPECT_EQ(errorText([attachment]() { return attachment->releaseInput(); }),
              "unexpected Nerim message: input release is already pending");
    v1::TerminalEvent error;
    error.set_error("release refused");
    server->pushEvent(attachment->attachmentID(), error);
    EXPECT_EQ(pending.get(), "lease_release_failed: server rejected input release");
    // The server's error both fails the release and reaches the consumer as an ordinary event,
    // with its original text.
    eventsUntil(attachment, [](const NerimTerminalEvent& e) {
        return e == NerimTerminalEvent(events::Error{"release refused"});
    });

    // A fresh attachment to the same terminal, because the first one has already had its release
    // fail.
    auto second = attachEdited(attachment->terminal().id, false, [](auto& p) {
        p.inputResumeVersion = 2;
        p.leaseTTLMilliseconds = 0;
    });
    auto waiting = releaseLater(second);
    waitForRelease(second, 1);
    run([second]() { return second->detach(); });
    EXPECT_EQ(waiting.get(), "CancellationError");
}

// A revocation has to name the lease held. The mismatch ends the events, but the attachment stays
// writable and recovery is not invalidated.
TEST_F(ResumedLease, ARevocationOfAnotherLeaseEndsTheEvents) {
    auto attachment = attachResumed(true);
    v1::TerminalEvent revoke;
    revoke.mutable_lease_changed()->set_read_only(true);
    revoke.mutable_lease_changed()->set_reason("released");
    revoke.mutable_lease_changed()->set_lease_id("another-lease");
    server->pushEvent(attachment->attachmentID(), revoke);
    EXPECT_EQ(endOfEvents(attachment),
              "unexpected Nerim message: lease revocation targets a different lease");
    EXPECT_TRUE(run([attachment]() { return attachment->isWritable(); }));
    EXPECT_EQ(invalidations.load(), 0);
}

// Ending with an error, rather than turning read-only, is what tells the consumer to reconnect.
TEST_F(ResumedLease, AnExpiryWhileWritableEndsTheEventsForAReconnect) {
    auto attachment = attachResumed(true);
    server->revokeLease(attachment->attachmentID(), "expired");
    EXPECT_EQ(endOfEvents(attachment), "lease_expired: input lease expired; reconnecting");
}

} // namespace
} // namespace nerim
