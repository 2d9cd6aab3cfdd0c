// The bridge's binding and event loop against the test server: byte-stream and semantic
// attachments, their history, snapshots, exits, wrong-kind data and the repair after it.
#include <support/case_names.h>

#include "bridge_fixture.h"

namespace nerim::test {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): found by GoogleTest

using BridgeEvents = BridgeFixture;

TEST_F(BridgeEvents, LegacyHistoryFirstBindKeepsTheScreenReattachResetsIt) {
    startServer(AttachmentKind::legacy);
    const std::string terminal = spawnTerminal();
    // An attachment that brings history instead of a snapshot, as an SSH shell's would.
    auto withHistory = [this, &terminal] {
        // Each call makes a new attachment to the same terminal, so every bind below gets one of
        // its own. Dropping the snapshot leaves the history as the only content to replay.
        return attachEdited(terminal, [](NerimTerminalAttachmentParameters& p) {
            p.snapshot.reset();
            p.history = "history-42\r\n";
        });
    };
    auto bridge = makeBridge(withHistory());
    NerimNativeTerminalView& view = bridge->terminalView();
    EXPECT_TRUE(shows(view, "history-42")) << screenText(view);

    // A bind that is not a re-attach writes no reset: what the screen held stays.
    bridge->writeOutput("\r\nlocal-mark\r\n");
    bridge->attach(withHistory(), false);
    EXPECT_TRUE(shows(view, "local-mark")) << screenText(view);

    // A re-attach starts from a full reset, then the history.
    bridge->attach(withHistory(), true);
    EXPECT_FALSE(shows(view, "local-mark")) << screenText(view);
    EXPECT_TRUE(shows(view, "history-42")) << screenText(view);
    // Counts every bind, re-attach or not: one from makeBridge() and two from the attach() calls
    // above.
    EXPECT_EQ(bridge->attachmentGeneration(), 3);
}

// rows and columns are what the snapshot claims. The expected values are the grid the emulator
// ends up with, which differs when the claim is too small.
struct SnapshotCase {
    const char* name;
    std::uint32_t rows;
    std::uint32_t columns;
    bool alternate;
    int expectedRows;
    int expectedColumns;
};

class LegacySnapshot : public BridgeFixture, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(LegacySnapshot, ReplaysTheScreensAtTheSnapshotSize) {
    const SnapshotCase& c = GetParam();
    StreamingPlan plan;
    v1::TerminalSnapshot snapshot;
    snapshot.set_rows(c.rows);
    snapshot.set_cols(c.columns);
    snapshot.set_contents("alt-contents");
    snapshot.set_alternate_screen(c.alternate);
    snapshot.set_normal_contents(c.alternate ? "normal-contents" : "");
    // The snapshot has to be in the plan before the server starts, because it is delivered as part
    // of the attach.
    plan.attachSnapshot = snapshot;
    startServer(AttachmentKind::legacy, plan);
    auto bridge = makeBridge(attach(spawnTerminal()));
    NerimNativeTerminalView& view = bridge->terminalView();
    // The window is not shown in this test, so the grid comes from the snapshot and not from a
    // measured frame.
    EXPECT_EQ(view.emulator().rows(), c.expectedRows);
    EXPECT_EQ(view.emulator().cols(), c.expectedColumns);
    // The empty case ends with a grid of one row and two columns, too small to look for text in.
    if (!c.alternate) {
        return;
    }
    EXPECT_TRUE(shows(view, "alt-contents")) << screenText(view);
    // Both screens are replayed, but while the alternate one is active the normal contents must
    // stay hidden.
    EXPECT_FALSE(shows(view, "normal-contents")) << screenText(view);
    // The normal screen holds what it held when the snapshot was taken.
    bridge->writeOutput("\x1b[?1049l");
    // The sequence just written leaves the alternate screen, so this text can only come from the
    // normal contents replayed earlier.
    EXPECT_TRUE(shows(view, "normal-contents")) << screenText(view);
}

// A snapshot of 0 by 0 is raised to one row and two columns instead of being used as it is.
INSTANTIATE_TEST_SUITE_P(Cases, LegacySnapshot,
                         ::testing::Values(SnapshotCase{"alternateScreen", 10, 40, true, 10, 40},
                                           // The emulator's own minimum of two columns holds.
                                           SnapshotCase{"empty", 0, 0, false, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeEvents, ExitThenEndOfStreamIsNoDisconnect) {
    auto& server = startServer(AttachmentKind::legacy);
    auto attachment = attach(spawnTerminal());
    auto bridge = makeBridge(attachment);
    v1::TerminalEvent exited;
    exited.set_exited(0);
    // The exit is pushed before the stream is finished. This order is what lets the bridge tell a
    // normal end from a lost connection.
    server.pushEvent(attachment->attachmentID(), exited);
    server.finishAttachStream(attachment->attachmentID());
    // Once the event task has finished, no further reports can come from it, so the checks for
    // absent disconnects below are final.
    ASSERT_TRUE(waitFor([&] { return bridge->eventTask().isFinished(); }));
    EXPECT_TRUE(shows(bridge->terminalView(), "[Nerim: process exited 0]"))
        << screenText(bridge->terminalView());
    EXPECT_EQ(reports().statuses, std::vector<std::string>{"exited"});
    EXPECT_TRUE(reports().disconnects.empty());
}

TEST_F(BridgeEvents, EndOfStreamWithoutExitIsOneDisconnect) {
    startServer(AttachmentKind::legacy);
    auto attachment = attach(spawnTerminal());
    auto bridge = makeBridge(attachment);
    // Ended from this side: the events end without an exit.
    testing::runSync(core_.executor(), [attachment] { return attachment->cancel(); });
    ASSERT_TRUE(waitFor([&] { return !reports().disconnects.empty(); }));
    ASSERT_TRUE(waitFor([&] { return bridge->eventTask().isFinished(); }));
    EXPECT_EQ(
        reports().disconnects,
        std::vector<std::string>{"terminal attachment ended before the remote process exited"});
    // Without an exit event the bridge asks for a reconnect, where the test above reports
    // "exited".
    EXPECT_EQ(reports().statuses, std::vector<std::string>{"reconnecting"});
}

TEST_F(BridgeEvents, ServerErrorLineOnLegacyStatusOnSemantic) {
    auto& server = startServer(AttachmentKind::legacy);
    auto attachment = attach(spawnTerminal());
    auto bridge = makeBridge(attachment);
    v1::TerminalEvent error;
    error.set_error("disk full");
    server.pushEvent(attachment->attachmentID(), error);
    ASSERT_TRUE(waitFor([&] { return shows(bridge->terminalView(), "[Nerim: disk full]"); }))
        << screenText(bridge->terminalView());
    // On a byte-stream attachment the error appears as a line in the terminal and is not reported
    // as a status.
    EXPECT_TRUE(reports().statuses.empty());
    // A server error does not end the event loop, so the attachment stays in use.
    EXPECT_FALSE(bridge->eventTask().isFinished());
}

TEST_F(BridgeEvents, LegacyDataOnSemanticIsReportedOnceAndTheSameFaultAfterReattachStops) {
    auto& server = startServer(AttachmentKind::semantic);
    const std::string terminal = spawnTerminal();
    auto first = attach(terminal);
    // The test needs an attachment that really carries semantic state, or the output pushed below
    // would be ordinary data.
    ASSERT_GE(first->semanticStateVersion(), 2u);
    auto bridge = makeBridge(first);
    server.pushEvent(first->attachmentID(), outputEvent("stray"));
    // A second stray event checks that the fault is reported once only, although more wrong data
    // is waiting behind it.
    server.pushEvent(first->attachmentID(), outputEvent("stray again"));
    // The loop ends at the fault, so the single disconnect and single "reconnecting" below are
    // final counts.
    ASSERT_TRUE(waitFor([&] { return bridge->eventTask().isFinished(); }));
    EXPECT_EQ(reports().disconnects,
              std::vector<std::string>{"semantic terminal attachment received legacy parser data"});
    EXPECT_EQ(reports().count("reconnecting"), 1);

    // The reconnect brings the same fault: the loop ends in "error", not in another reconnect.
    auto second = attach(terminal);
    // No state is pushed after this re-attach, so the bridge has no sign that the repair worked
    // when the next fault arrives.
    bridge->attach(second, true);
    server.pushEvent(second->attachmentID(), outputEvent("stray once more"));
    ASSERT_TRUE(waitFor([&] { return reports().count("error") == 1; }));
    ASSERT_TRUE(waitFor([&] { return bridge->eventTask().isFinished(); }));
    // Still the one disconnect from the first attachment. The second fault adds none, so it cannot
    // start an endless round of reconnects.
    EXPECT_EQ(reports().disconnects.size(), 1u);
    EXPECT_EQ(reports().count("reconnecting"), 1);
    // The ended tab says why and takes no more input.
    EXPECT_TRUE(shows(bridge->terminalView(),
                      "[Nerim: semantic terminal attachment received legacy parser data]"))
        << screenText(bridge->terminalView());
    EXPECT_FALSE(bridge->terminalView().acceptsUserInput());
}

TEST_F(BridgeEvents, AFailureAfterAGoodReattachIsReportedAgain) {
    auto& server = startServer(AttachmentKind::semantic);
    const std::string terminal = spawnTerminal();
    auto first = attach(terminal);
    auto bridge = makeBridge(first);
    server.pushEvent(first->attachmentID(), outputEvent("stray"));
    // Waits for the first fault to be reported, so that the re-attach below counts as its repair.
    ASSERT_TRUE(waitFor([&] { return reports().disconnects.size() == 1; }));

    // This time the fresh attach shows a state first: the repair worked, and a later fault is
    // a new one.
    auto second = attach(terminal);
    bridge->attach(second, true);
    server.pushState(second->attachmentID());
    // No state was pushed before this, so a rendered theme shows that the new one has been drawn.
    // Pushing the stray output earlier would turn this into the repeated fault of the test above.
    ASSERT_TRUE(waitFor([&] { return bridge->renderedColorTheme().has_value(); }));
    server.pushEvent(second->attachmentID(), outputEvent("stray later"));
    ASSERT_TRUE(waitFor([&] { return reports().disconnects.size() == 2; }));
    EXPECT_EQ(reports().count("error"), 0);
    // One "reconnecting" for each fault: the state drawn in between makes the second fault count
    // as new, so it does not end in "error".
    EXPECT_EQ(reports().count("reconnecting"), 2);
}

TEST_F(BridgeEvents, StaleStateRendersNothingButIsAcknowledged) {
    // Acknowledgements are sent only without viewport datagrams.
    auto& server = startServer(AttachmentKind::semantic, {}, false);
    auto attachment = attach(spawnTerminal());
    ASSERT_NE(attachment->stateAckVersion(), 0u);
    // Preconditions for the acknowledgement count: the attachment must support acknowledgements
    // and must not use state datagrams.
    ASSERT_EQ(attachment->datagramStateVersion(), 0u);
    auto bridge = makeBridge(attachment);
    const std::string id = attachment->attachmentID();

    // The title the shell's terminal reports, with blanks around it.
    server.writeToTerminal(attachment->terminal().id, "printf '\\033]0;  first title  \\007'\n");
    // Waits for the typed command to appear on the screen. The title it sets is awaited
    // separately, since it may arrive later.
    ASSERT_TRUE(server.waitForScreen(attachment->terminal().id, [](const auto& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
            return row.find("printf") != std::string::npos;
        });
    }));
    terminal::v2::State state;
    ASSERT_TRUE(waitFor([&] {
        state = server.exportState(attachment->terminal().id);
        // Looks for the text inside the title and not for equality, because the blanks around it
        // may still be there on the server's side.
        return state.title().find("first title") != std::string::npos;
    }));
    // Sends the server's own exported state, so that the very same state can be sent once more
    // below.
    server.pushScriptedState(id, state);
    ASSERT_TRUE(waitFor([&] { return !reports().titles.empty(); }))
        << ::testing::PrintToString(reports().disconnects);
    // The state's title, and the view's own report of the imported title: both trimmed.
    for (const std::string& title : reports().titles) {
        EXPECT_EQ(title, "first title");
    }
    const std::size_t titles = reports().titles.size();
    const std::uint64_t renders = bridge->renderCount();

    // The same generation again: stale.
    state.set_title("second title");
    server.pushScriptedState(id, state);
    auto acknowledgements = [&] {
        const auto all = commands(id);
        return std::count_if(all.begin(), all.end(),
                             [](const v1::TerminalCommand& c) { return c.has_state_ack(); });
    };
    // One acknowledgement for each of the two pushed states. The second also shows that the bridge
    // has dealt with the stale state, so the unchanged counts below mean something.
    ASSERT_TRUE(waitFor([&] { return acknowledgements() == 2; }));
    EXPECT_EQ(reports().titles.size(), titles);
    EXPECT_EQ(bridge->renderCount(), renders);
    EXPECT_TRUE(reports().disconnects.empty());
}

TEST_F(BridgeEvents, StateOfAnotherSizeIsShownThenTheLocalSizeIsRestoredAndPublished) {
    StreamingPlan plan;
    // The state comes with the attach itself, so it can be waiting before the window has been
    // measured.
    plan.stateOnAttach = StatePush{};
    auto& server = startServer(AttachmentKind::semantic, plan);
    // The terminal starts at 30 rows and 100 columns, the size that the attached state carries.
    const std::string terminal = spawnTerminal(30, 100);
    auto attachment = attach(terminal);
    auto bridge = makeBridge(attachment);
    // Shown before the loop runs: the local measurement exists when the state arrives.
    surface_->showBridge(bridge);
    showWindow();
    ASSERT_TRUE(waitFor([&] { return bridge->renderedColorTheme().has_value(); }));
    const auto& measured = bridge->viewportAuthority().measurement;
    ASSERT_TRUE(measured);
    // If the window happened to measure exactly 30 by 100, there would be no size to restore and
    // the test would prove nothing.
    ASSERT_TRUE(measured->rows != 30 || measured->columns != 100);
    ASSERT_TRUE(bridge->replica().heldState());
    // The replica keeps the state at the server's 30 rows, while the emulator below is already
    // back at the local size. The two may differ until the server has followed.
    EXPECT_EQ(bridge->replica().heldState()->metadata->rows(), 30u);
    EXPECT_EQ(bridge->terminalView().emulator().rows(), measured->rows);
    EXPECT_EQ(bridge->terminalView().emulator().cols(), measured->columns);
    // The restored size reaches the server, which then resizes its terminal to it.
    ASSERT_TRUE(server.waitForTerminalCommands(
        attachment->attachmentID(),
        [&](const std::vector<v1::TerminalCommand>& all) {
            // Looks for one resize with both measured values among all commands, since others may
            // come before it. The casts turn the message's numbers into the signed type of the
            // measurement.
            return std::any_of(all.begin(), all.end(), [&](const v1::TerminalCommand& c) {
                return c.has_resize() &&
                       static_cast<std::int64_t>(c.resize().rows()) == measured->rows &&
                       static_cast<std::int64_t>(c.resize().cols()) == measured->columns;
            });
        },
        std::chrono::seconds(20)));
}

TEST_F(BridgeEvents, LeaseChangeGatesInputAndIsReported) {
    auto& server = startServer(AttachmentKind::semantic);
    auto attachment = attach(spawnTerminal());
    auto bridge = makeBridge(attachment);
    // Another client's takeover is imitated by having the server withdraw the lease while the
    // attachment stays open.
    server.revokeLease(attachment->attachmentID(), "takeover");
    ASSERT_TRUE(waitFor([&] { return !reports().leases.empty(); }))
        << ::testing::PrintToString(reports().disconnects);
    // Exactly one report is expected, for the loss of the lease.
    EXPECT_EQ(reports().leases, std::vector<bool>{true});
    EXPECT_FALSE(bridge->terminalView().acceptsUserInput());
    ASSERT_NE(bridge->storedPresentationHost(), nullptr);
    // The lease is also recorded in the stored host's lifecycle, which has to agree with the
    // view's refusal of input.
    EXPECT_EQ(bridge->storedPresentationHost()->lifecycle().inputLease,
              NerimTerminalInputLease::readOnly);

    // Typed text is dropped and reported, once per attempt.
    bridge->terminalView().insertText("dropped");
    // The seven letters went in with one insertText call, so they count as one attempt and not as
    // seven.
    EXPECT_EQ(reports().readOnlyInputs, 1);
}

} // namespace
} // namespace nerim::test
