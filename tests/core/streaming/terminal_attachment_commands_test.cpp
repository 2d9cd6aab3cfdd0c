/*
 * Checks the commands a terminal attachment writes to its stream: input, resizes, state
 * acknowledgements, lease renewals, releases and detach. Apart from the interval table, the tests
 * start the server, connect the attacher and attach to a spawned terminal, in that order, then act
 * on the attachment and look at what the server recorded or the events reported. Commands arrive
 * in stream order, so a later command that is known to be sent shows that an earlier one was
 * dropped and is not just late. Lease time moves only through the fake clock.
 */
#include "terminal_attachment_fixture.h"

namespace nerim {
namespace {

using testing::AttachmentFixture;
using Kind = v1::TerminalCommand::CommandCase;
using namespace std::chrono_literals;

class AttachmentCommands : public AttachmentFixture {};

TEST_F(AttachmentCommands, OverlappingSendsReachTheStreamInSequenceOrder) {
    startServer();
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    const std::string lease = run([attachment]() { return attachment->currentLeaseID(); });
    constexpr int sends = 20;
    run([this, attachment]() -> asio::awaitable<void> {
        // All sends are spawned before the first is awaited, so that they overlap.
        std::vector<Task<void>> pending;
        for (int i = 0; i < sends; ++i) {
            auto send = [attachment, i]() { return attachment->send(std::to_string(i)); };
            pending.push_back(Task<void>::spawn(core.executor(), std::move(send)));
        }
        for (auto& task : pending) {
            co_await task.value();
        }
    });
    auto commands = commandsWhen(attachment, [](const auto& c) { return c.size() >= sends; });
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(sends));
    // The sends may reach the stream in any order, so the inputs are only checked to be complete
    // and distinct; the sequence numbers must follow the position, starting at 1.
    std::set<std::string> inputs;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].sequence(), i + 1);
        EXPECT_EQ(commands[i].command_case(), Kind::kInput);
        EXPECT_EQ(commands[i].lease_id(), lease);
        EXPECT_EQ(commands[i].terminal_id(), attachment->terminal().id);
        EXPECT_EQ(commands[i].attachment_id(), attachment->attachmentID());
        inputs.insert(commands[i].input());
    }
    EXPECT_EQ(inputs.size(), static_cast<std::size_t>(sends));
}

TEST_F(AttachmentCommands, OnlyAWellFormedSizeIsSent) {
    startServer();
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    const std::vector<NerimTerminalSize> sizes{
        {24, 80, 0, 0},        // sent
        {24, 80, 0, 800},      // one pixel dimension alone
        {24, 80, 70'000, 800}, // over 65,535 pixels
        {0, 80, 0, 0},         // no rows
        {24, 0, 0, 0},         // no columns
        {30, 100, 1000, 600},  // sent
    };
    for (const auto& size : sizes) {
        run([attachment, size]() { return attachment->resize(size); });
    }
    // Sent after the resizes on the same stream. Once it arrives, a size that is missing from the
    // recorded commands was dropped.
    run([attachment]() { return attachment->send("marker"); });
    auto commands = commandsWhen(
        attachment, [](const auto& c) { return !c.empty() && c.back().input() == "marker"; });
    std::vector<std::vector<std::uint32_t>> resizes;
    for (const auto& command : commands) {
        if (command.has_resize()) {
            const auto& r = command.resize();
            resizes.push_back({r.rows(), r.cols(), r.pixel_width(), r.pixel_height()});
        }
    }
    const std::vector<std::vector<std::uint32_t>> expected{{24, 80, 0, 0}, {30, 100, 1000, 600}};
    EXPECT_EQ(resizes, expected);
}

TEST_F(AttachmentCommands, AReadOnlyAttachmentDropsInputButAcknowledges) {
    startServer();
    connectAttacher();
    auto attachment = attach(spawnTerminal(), true);
    EXPECT_TRUE(attachment->readOnly());
    // Neither this input nor the resize fails; both are dropped without a word.
    run([attachment]() { return attachment->send("ignored"); });
    run([attachment]() { return attachment->resize({24, 80, 0, 0}); });
    // Generation 0 is refused even with a full 16-byte epoch, and the next check refuses a short
    // epoch even with a valid generation.
    EXPECT_EQ(
        errorText([attachment]() { return attachment->acknowledgeState(std::string(16, 'e'), 0); }),
        "unexpected Nerim message: invalid semantic state acknowledgement");
    EXPECT_EQ(errorText([attachment]() { return attachment->acknowledgeState("short", 4); }),
              "unexpected Nerim message: invalid semantic state acknowledgement");
    run([attachment]() { return attachment->acknowledgeState(std::string(16, 'e'), 4); });
    auto commands = commandsWhen(attachment, [](const auto& c) { return !c.empty(); });
    ASSERT_EQ(commands.size(), 1u);
    // The dropped input and resize used up no sequence numbers, so the acknowledgement is the
    // first. It carries no lease, since a read-only attachment has none.
    EXPECT_EQ(commands[0].sequence(), 1u);
    EXPECT_EQ(commands[0].lease_id(), "");
    EXPECT_EQ(commands[0].state_ack().generation(), 4u);
}

TEST_F(AttachmentCommands, RenewalIntervalIsAThirdOfTheLeaseAndAtLeast50ms) {
    // The division drops the remainder: 152 / 3 gives 50 and 153 / 3 gives 51. Below 150 the
    // minimum applies, so 0 gives 50 as well.
    const std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> cases{
        {0, 50ms}, {150, 50ms}, {152, 50ms}, {153, 51ms}, {9000, 3000ms}, {30'000, 10'000ms}};
    for (const auto& [ttl, interval] : cases) {
        EXPECT_EQ(NerimTerminalAttachment::renewalInterval(ttl), interval) << ttl;
    }
}

TEST_F(AttachmentCommands, TheLeaseIsRenewedEveryThirdOfItsLifetimeOnTheClock) {
    test::NerimTestServerConfig config;
    config.streaming.leaseTTLMilliseconds = 9000;
    startServer(std::move(config));
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    const std::string lease = run([attachment]() { return attachment->currentLeaseID(); });
    // The renewal has to be asleep before the clock moves. A sleep that began after the advance
    // would count its 3000 ms from the later time.
    ASSERT_TRUE(clock.waitForSleepers(1));
    // One millisecond short of 9000 / 3 = 3000. The marker then shows that no renewal was written
    // before it.
    clock.advance(2999ms);
    run([attachment]() { return attachment->send("marker"); });
    auto commands = commandsWhen(attachment, [](const auto& c) { return !c.empty(); });
    EXPECT_EQ(count(commands, Kind::kLeaseControl), 0u);
    for (int round = 1; round <= 2; ++round) {
        // The first round adds the one missing millisecond; the second needs a full interval.
        clock.advance(round == 1 ? 1ms : 3000ms);
        commands = commandsWhen(attachment, [round](const auto& c) {
            return count(c, Kind::kLeaseControl) == static_cast<std::size_t>(round);
        });
        ASSERT_EQ(commands.back().lease_control().action(), v1::LeaseControl::RENEW);
        EXPECT_EQ(commands.back().lease_id(), lease);
        // The next round may advance only when the renewal sleeps again.
        ASSERT_TRUE(clock.waitForSleepers(1));
    }
}

TEST_F(AttachmentCommands, NoRenewalWhenReadOnlyLifetimelessOrWithoutTheLeaseCapability) {
    startServer();
    connectAttacher();
    const std::string terminal = spawnTerminal();
    auto readOnly = attach(terminal, true);
    auto lifetimeless = attachEdited(terminal, false, [](auto& p) { p.leaseTTLMilliseconds = 0; });
    auto unleased = attachEdited(terminal, false, [](auto& p) { p.inputLeaseVersion = 0; });
    // The read-only attachment is left out because its input is dropped, and waiting for a command
    // from it would not succeed.
    for (const auto& attachment : {lifetimeless, unleased}) {
        run([attachment]() { return attachment->send("x"); });
        commandsWhen(attachment, [](const auto& c) { return !c.empty(); });
    }
    // Covers all three attachments at once: a renewal for one of them would be sleeping on the
    // shared clock.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(AttachmentCommands, DetachReleasesTheLeaseThenEndsTheStreamAndTheEvents) {
    startServer();
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    const std::string lease = run([attachment]() { return attachment->currentLeaseID(); });
    run([attachment]() { return attachment->detach(); });
    auto commands = commandsWhen(attachment, [](const auto& c) { return c.size() >= 2; });
    ASSERT_EQ(commands.size(), 2u);
    // The release has to precede the detach, which is the last command on the stream.
    EXPECT_EQ(commands[0].lease_control().action(), v1::LeaseControl::RELEASE);
    EXPECT_EQ(commands[0].lease_id(), lease);
    EXPECT_TRUE(commands[1].detach());
    EXPECT_EQ(commands[1].sequence(), 2u);
    EXPECT_EQ(endOfEvents(attachment), "<end>");
    // A second detach, a cancel and later commands change nothing.
    run([attachment]() { return attachment->detach(); });
    run([attachment]() { return attachment->cancel(); });
    run([attachment]() { return attachment->send("late"); });
    EXPECT_FALSE(run([attachment]() { return attachment->isWritable(); }));
    // Read without waiting, since no further command is expected; the count stays at the release
    // and the detach.
    EXPECT_EQ(server->terminalCommands(attachment->attachmentID()).size(), 2u);
}

TEST_F(AttachmentCommands, WithInputResumeDetachSendsNoRelease) {
    startServer();
    connectAttacher();
    // The resume capability needs the device's recovery vault; the attachment is told it is in
    // force instead, which is all detach looks at.
    auto attachment =
        attachEdited(spawnTerminal(), false, [](auto& p) { p.inputResumeVersion = 2; });
    run([attachment]() { return attachment->detach(); });
    auto commands = commandsWhen(attachment, [](const auto& c) { return !c.empty(); });
    // The detach is the only command: with input resume in force the lease is not given up.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(commands[0].detach());
}

TEST_F(AttachmentCommands, AReleaseWithoutResumeReturnsOnceWritten) {
    startServer();
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    run([attachment]() { return attachment->releaseInput(); });
    // Not writable as soon as the release returns, before the test has read the server's
    // confirmation from the events.
    EXPECT_FALSE(run([attachment]() { return attachment->isWritable(); }));
    auto commands = commandsWhen(attachment, [](const auto& c) { return !c.empty(); });
    EXPECT_EQ(commands[0].lease_control().action(), v1::LeaseControl::RELEASE);
    // The server confirms; the attachment goes read-only and input is dropped.
    eventsUntil(attachment, [](const NerimTerminalEvent& e) {
        return e == NerimTerminalEvent(NerimTerminalEvents::LeaseChanged{true});
    });
    run([attachment]() { return attachment->send("dropped"); });
    // Acknowledgements are still sent after the release. This one arrives as the second command,
    // which shows that the input before it was dropped.
    run([attachment]() { return attachment->acknowledgeState(std::string(16, 'e'), 1); });
    commands = commandsWhen(attachment, [](const auto& c) { return c.size() >= 2; });
    EXPECT_EQ(count(commands, Kind::kInput), 0u);
}

} // namespace
} // namespace nerim
