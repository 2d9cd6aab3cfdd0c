#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <core/streaming/terminal_replica.h>
#include <protocol/protocol_negotiation.h>

#include "../../core/streaming/screen_checks.h"
#include "../../core/streaming/terminal_attachment_fixture.h"

namespace nerim {
namespace {

namespace events = NerimTerminalEvents;
using testing::AttachmentFixture;
using testing::numberRows;
using testing::screenContains;

class ServerReplica : public AttachmentFixture {
protected:
    // The server-side screen once `needle` is on it and the output has gone quiet.
    std::vector<std::string> settledScreen(const std::string& terminalID,
                                           const std::string& needle) {
        EXPECT_TRUE(server->waitForScreen(terminalID, screenContains(needle)))
            << "never saw " << needle;
        EXPECT_TRUE(server->waitForQuietOutput(terminalID));
        return server->screenText(terminalID);
    }

    // The next event of the kind; none when the events end first.
    template <class Event>
    std::optional<Event> next(const std::shared_ptr<NerimTerminalAttachment>& attachment) {
        auto seen = eventsUntil(attachment, [](const NerimTerminalEvent& event) {
            return std::holds_alternative<Event>(event);
        });
        if (seen.empty() || !std::holds_alternative<Event>(seen.back())) {
            return std::nullopt;
        }
        return std::get<Event>(seen.back());
    }

    static std::vector<std::string> replicaScreen(const NerimTerminalReplica& replica) {
        auto render = replica.renderState();
        EXPECT_TRUE(render);
        std::vector<std::string> lines;
        if (!render) {
            return lines;
        }
        for (std::size_t row = 0; row < render->metadata->rows(); ++row) {
            lines.push_back(
                test::rowText(*render->primaryRows[render->primaryViewportStart + row]));
        }
        return lines;
    }
};

// The whole reliable path over real QUIC: the attachment streams the shell's output, then a
// semantic state exported from the server's own emulator, diffs and the history pages the
// replica asks for build a replica whose text is the server's screen, scrollback included.
TEST_F(ServerReplica, StatesDiffsAndHistoryRebuildTheServersTerminal) {
    test::NerimTestServerConfig config;
    // Full states on the reliable path are published as they are only without datagrams.
    config.support = NerimProtocolSupport::clientDefault();
    startServer(std::move(config));
    connectAttacher();
    const std::string id = spawnTerminal();
    auto attachment = attach(id);
    settledScreen(id, "$"); // typed before the prompt, the echo would come first
    run([attachment]() { return attachment->send("seq 1 500; echo seq-$((40+2))\n"); });
    EXPECT_NE(outputUntil(attachment, "seq-42").find("\n499\r\n500\r\n"), std::string::npos);
    settledScreen(id, "seq-42");

    NerimTerminalReplica replica;
    server->pushState(attachment->attachmentID(), {.includedHistoryRows = 30});
    const auto state = next<events::ValidatedSemanticState>(attachment);
    ASSERT_TRUE(state);
    ASSERT_EQ(replica.applyValidatedState(state->state), NerimTerminalReplicaApplyResult::applied);
    EXPECT_EQ(replicaScreen(replica), server->screenText(id));

    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // The echoed command line never holds the output's text.
        const std::string input = "echo diff-$((" + std::to_string(n) + "*11))\n";
        run([attachment, input]() { return attachment->send(input); });
        const std::string word = std::to_string(n * 11);
        const auto screen = settledScreen(id, "diff-" + word);
        server->pushDiff(attachment->attachmentID(), {.includedHistoryRows = 30});
        const auto diff = next<events::SemanticStateDiff>(attachment);
        ASSERT_TRUE(diff);
        ASSERT_EQ(replica.applyDiff(*diff->diff), NerimTerminalReplicaApplyResult::applied);
        EXPECT_EQ(replicaScreen(replica), screen);
    }

    int pages = 0;
    while (auto request = replica.nextHistoryRequest()) {
        ASSERT_LT(++pages, 10);
        run([attachment, request]() { return attachment->requestHistoryPage(*request); });
        const auto page = next<events::HistoryPage>(attachment);
        ASSERT_TRUE(page);
        ASSERT_EQ(replica.applyHistoryPage(*page->page, *page->request),
                  NerimTerminalHistoryPageApplyResult::applied);
    }
    EXPECT_GE(pages, 2);
    EXPECT_FALSE(replica.moreHistoryBefore());
    const std::vector<std::string> numbers = numberRows(replica);
    ASSERT_EQ(numbers.size(), 500u);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], std::to_string(i + 1));
    }
    EXPECT_EQ(replicaScreen(replica), server->screenText(id));
}

} // namespace
} // namespace nerim
