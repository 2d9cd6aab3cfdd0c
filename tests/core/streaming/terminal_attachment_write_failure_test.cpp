// A write that fails on the attach stream: the server stops reading it (QUIC STOP_SENDING), so
// the next command's write fails with the transport's error, and every later command fails
// with that same error without being written.
#include <protocol/protocol_capability.h>

#include "terminal_attachment_fixture.h"
#include "terminal_datagram_router_test_support.h"

namespace nerim {
namespace {

using testing::AttachmentFixture;
using testing::eventually;
using Kind = v1::TerminalCommand::CommandCase;
using namespace std::chrono_literals;
namespace events = NerimTerminalEvents;

// The library's text for a write to a stream whose peer stopped it; the stop's code would come
// only with the stream's close, which the server's open side holds off.
const std::string stopped = "Vessa: sending stopped by peer";

class AttachmentWriteFailure : public AttachmentFixture {
protected:
    // Viewport datagrams off, so that a full state is published as a validated state.
    static test::NerimTestServerConfig withoutDatagrams() {
        test::NerimTestServerConfig config;
        config.support = test::NerimTestServer::fullSupport();
        std::erase_if(config.support.capabilities, [](const NerimCapabilityRange& range) {
            return range.name == NerimProtocolCapability::datagramState;
        });
        return config;
    }

    // The server stops reading the attach stream. The stop travels with the output sent after
    // it, so once that output is read the client's next write meets the stop.
    void stopReading(const std::shared_ptr<NerimTerminalAttachment>& a) {
        server->stopReadingAttachStream(a->attachmentID(), 7);
        v1::TerminalEvent marker;
        marker.set_output("after-stop");
        server->pushEvent(a->attachmentID(), std::move(marker));
        outputUntil(a, "after-stop");
    }

    bool isWritable(const std::shared_ptr<NerimTerminalAttachment>& a) {
        return run([a]() { return a->isWritable(); });
    }
};

TEST_F(AttachmentWriteFailure, EveryCommandAfterAFailedWriteFailsWithItsError) {
    startServer(withoutDatagrams());
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    server->pushState(attachment->attachmentID());
    const auto seen = eventsUntil(attachment, [](const NerimTerminalEvent& event) {
        return std::holds_alternative<events::ValidatedSemanticState>(event);
    });
    ASSERT_TRUE(std::holds_alternative<events::ValidatedSemanticState>(seen.back()));
    const auto state = std::get<events::ValidatedSemanticState>(seen.back()).state.state();
    run([attachment]() { return attachment->send("before"); });
    commandsWhen(attachment, [](const auto& c) { return !c.empty(); });

    stopReading(attachment);
    EXPECT_EQ(errorText([attachment]() { return attachment->send("typed"); }), stopped);

    terminal::v2::Anchor before;
    before.set_logical_line_id(5);
    const std::string epoch = state->epoch();
    const std::uint64_t generation = state->generation();
    using Command = std::function<asio::awaitable<void>()>;
    const std::vector<std::pair<std::string, Command>> later{
        {"input", [attachment]() { return attachment->send("again"); }},
        {"resize",
         [attachment]() {
             return attachment->resize({30, 100, 0, 0});
         }},
        {"acknowledgement",
         [attachment, epoch, generation]() {
             return attachment->acknowledgeState(epoch, generation);
         }},
        {"history request",
         [attachment, before]() { return attachment->requestHistory(before, 10); }},
        {"release", [attachment]() { return attachment->releaseInput(); }},
    };
    for (const auto& [name, command] : later) {
        EXPECT_EQ(errorText(command), stopped) << name;
    }
    // The failed history request is not left in flight, so paging is not blocked by it.
    EXPECT_FALSE(run([attachment]() { return attachment->hasHistoryRequestInFlight(); }));
    EXPECT_EQ(server->terminalCommands(attachment->attachmentID()).size(), 1u);

    // The failed write released the stream, so the receive loop ends the events, with the
    // write's error and not the release's cancellation; detach, whose own send fails too,
    // still returns.
    EXPECT_EQ(endOfEvents(attachment), stopped);
    EXPECT_EQ(errorText([attachment]() { return attachment->detach(); }), "<no error>");
}

TEST_F(AttachmentWriteFailure, ARenewalAfterAFailedWriteTurnsTheAttachmentReadOnly) {
    test::NerimTestServerConfig config;
    config.streaming.leaseTTLMilliseconds = 9000;
    startServer(std::move(config));
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    ASSERT_TRUE(clock.waitForSleepers(1));
    stopReading(attachment);
    EXPECT_EQ(errorText([attachment]() { return attachment->resize({30, 100, 0, 0}); }), stopped);
    EXPECT_TRUE(isWritable(attachment));
    clock.advance(3000ms);
    EXPECT_TRUE(eventually([&] { return !isWritable(attachment); }));
    EXPECT_EQ(count(server->terminalCommands(attachment->attachmentID()), Kind::kLeaseControl), 0u);
    // Read-only now: input is dropped without an error.
    EXPECT_EQ(errorText([attachment]() { return attachment->send("dropped"); }), "<no error>");
}

TEST_F(AttachmentWriteFailure, AResumedReleaseFailsAtOnceWithTheWriteError) {
    startServer();
    connectAttacher();
    // The resume capability needs the device's recovery vault; the attachment is told it is in
    // force instead, which is all the release looks at.
    auto attachment = attachEdited(spawnTerminal(), false, [](auto& p) {
        p.inputResumeVersion = 2;
        p.leaseTTLMilliseconds = 0;
    });
    stopReading(attachment);
    EXPECT_EQ(errorText([attachment]() { return attachment->send("typed"); }), stopped);
    // The release's own send fails, which ends its wait for the server's confirmation before
    // the 5 s timeout; the failure stays for the next release. Whether the failed write or the
    // end of the stream it released reaches the waiting release first, the error is the same.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(errorText([attachment]() { return attachment->releaseInput(); }), stopped)
            << attempt;
    }
    EXPECT_EQ(count(server->terminalCommands(attachment->attachmentID()), Kind::kLeaseControl), 0u);
    EXPECT_EQ(endOfEvents(attachment), stopped);
}

} // namespace
} // namespace nerim
