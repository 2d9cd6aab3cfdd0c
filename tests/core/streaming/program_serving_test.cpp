// The two ways the test server program serves terminals: each speaks one mode, so that a
// client sees a live screen in both.
#include <support/nerim_test_server_serving.h>

#include "terminal_attachment_fixture.h"

namespace nerim::testing {
namespace {

// One serving mode and what an attachment should see under it: with `semantic` true the events
// carry states and no raw output, with false the reverse.
struct ServingCase {
    std::string name;
    test::TerminalServing serving;
    bool semantic;
    // GoogleTest finds this by argument-dependent lookup and prints the name in its messages
    // instead of the bytes of the struct.
    friend void PrintTo(const ServingCase& c, std::ostream* out) { *out << c.name; }
};

// Looks at one row at a time, so a needle has to fit on a single row of the primary screen.
bool stateShows(const terminal::v2::State& state, const std::string& needle) {
    for (const auto& row : state.primary().included_rows()) {
        if (test::rowText(row).find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class ProgramServing : public AttachmentFixture,
                       public ::testing::WithParamInterface<ServingCase> {};

TEST_P(ProgramServing, OutputArrivesInTheModeTheAttachmentWasGranted) {
    test::NerimTestServerConfig config;
    test::serveTerminalsAs(GetParam().serving, config);
    startServer(std::move(config));
    connectAttacher();
    auto attachment = attach(spawnTerminal());
    EXPECT_EQ(attachment->semanticStateVersion() >= 2, GetParam().semantic);
    // The shell computes the 42. The echoed command line still reads `served-$((6*7))`, so a match
    // for "served-42" proves that the command ran.
    server->writeToTerminal(attachment->terminal().id, "echo served-$((6*7))\n");
    bool output = false;
    bool states = false;
    eventsUntil(attachment, [&](const NerimTerminalEvent& event) {
        // Both flags gather over all events read, not just the matching one, so a single event of
        // the other mode fails the expectations after the loop.
        output = output || std::holds_alternative<NerimTerminalEvents::Output>(event);
        const auto* state = stateOf(event);
        states = states || state != nullptr;
        if (const auto* data = std::get_if<NerimTerminalEvents::Output>(&event)) {
            return data->data.find("served-42") != std::string::npos;
        }
        return state != nullptr && stateShows(**state, "served-42");
    });
    EXPECT_EQ(states, GetParam().semantic);
    EXPECT_EQ(output, !GetParam().semantic);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ProgramServing,
    ::testing::Values(ServingCase{"SemanticState", test::TerminalServing::semanticState, true},
                      ServingCase{"RawOutput", test::TerminalServing::rawOutput, false}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace nerim::testing
