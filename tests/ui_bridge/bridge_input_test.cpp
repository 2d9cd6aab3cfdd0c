// The view's input reaching the server in order: keys typed into the real view, sends that
// wait or fail (scripted, see scripted_sends.h), and input left over from an earlier
// attachment.
#include <QElapsedTimer>
#include <QTimer>

#include "bridge_fixture.h"
#include "scripted_sends.h"

namespace nerim::test {
namespace {

using BridgeInput = BridgeFixture;

// The GUI thread keeps running the bridge's tasks while it waits, each as soon as it is due:
// a chain of a thousand sends would otherwise wait out a polling pause at every step.
bool sawInput(std::size_t bytes, const std::function<std::string()>& received) {
    QTimer wake; // bounds each wait for events, so that the condition is checked again
    wake.start(20);
    QElapsedTimer clock;
    clock.start();
    while (received().size() < bytes) {
        if (clock.elapsed() > 60'000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

TEST_F(BridgeInput, AThousandTypedKeysReachTheServerInOrder) {
    auto bridge = focusedLegacyBridge();
    ASSERT_FALSE(HasFailure());
    const auto& attachment = bridge->attachment();

    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string typed;
    for (int i = 0; i < 1000; ++i) {
        typed += alphabet[static_cast<std::size_t>(i * 7) % alphabet.size()];
    }
    // Through the window system, one key event after another.
    for (const char key : typed) {
        QTest::keyClick(window_->windowHandle(), key);
    }
    const std::string id = attachment->attachmentID();
    ASSERT_TRUE(sawInput(typed.size(), [&] { return inputReceived(id); }))
        << inputReceived(id).size();
    EXPECT_EQ(inputReceived(id), typed);
    ASSERT_TRUE(waitFor([&] { return bridge->pendingInputSends() == 0; }));
}

TEST_F(BridgeInput, SendsQueuedBehindAWaitingOneGoOutInQueueOrder) {
    startServer(AttachmentKind::legacy);
    auto real = attach(spawnTerminal());
    auto scripted = std::make_shared<ScriptedSends>(real);
    scripted->hold(0);
    auto bridge = makeBridge(scripted);
    NerimNativeTerminalView& view = bridge->terminalView();

    std::vector<std::int64_t> depths;
    for (const char* key : {"a", "b", "c"}) {
        view.insertText(key);
        depths.push_back(bridge->pendingInputSends());
    }
    EXPECT_EQ(depths, (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_TRUE(waitFor([&] { return scripted->isWaiting(0); }));
    // The ones behind stay queued while the first is in flight.
    EXPECT_EQ(scripted->log, std::vector<std::string>{"start 0"});
    EXPECT_EQ(bridge->pendingInputSends(), 3);

    ASSERT_TRUE(scripted->release(0));
    ASSERT_TRUE(waitFor([&] { return bridge->pendingInputSends() == 0; }));
    EXPECT_EQ(scripted->log, (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1",
                                                       "start 2", "end 2"}));
    const std::string id = real->attachmentID();
    ASSERT_TRUE(sawInput(3, [&] { return inputReceived(id); }));
    EXPECT_EQ(inputReceived(id), "abc");
}

TEST_F(BridgeInput, InputQueuedBeforeAReBindGoesToNeitherAttachment) {
    startServer(AttachmentKind::legacy);
    const std::string terminal = spawnTerminal();
    auto first = std::make_shared<ScriptedSends>(attach(terminal));
    first->hold(0);
    auto bridge = makeBridge(first);
    NerimNativeTerminalView& view = bridge->terminalView();
    view.insertText("1");
    ASSERT_TRUE(waitFor([&] { return first->isWaiting(0); }));
    view.insertText("2"); // waits behind the first, then finds a new attachment

    auto second = std::make_shared<ScriptedSends>(attach(terminal));
    bridge->attach(second, true);
    ASSERT_TRUE(first->release(0));
    ASSERT_TRUE(waitFor([&] { return bridge->pendingInputSends() == 0; }));
    // The send in flight at the bind finishes on its own attachment; the queued one is dropped.
    EXPECT_EQ(first->started, std::vector<std::string>{"1"});
    EXPECT_TRUE(second->started.empty());

    // Input typed after the bind goes to the new attachment only.
    view.insertText("3");
    const std::string secondID = second->attachmentID();
    ASSERT_TRUE(sawInput(1, [&] { return inputReceived(secondID); }));
    EXPECT_EQ(inputReceived(secondID), "3");
    // Whether "1" still reaches the server is the first attachment's affair (the second
    // writable attach may have taken its lease); "2" must reach it in no case.
    EXPECT_EQ(inputReceived(first->attachmentID()).find('2'), std::string::npos);
    ASSERT_TRUE(waitFor([&] { return bridge->pendingInputSends() == 0; }));
}

TEST_F(BridgeInput, FailingSendsReportOneDisconnectAndTheRestAreStillSent) {
    startServer(AttachmentKind::legacy);
    auto real = attach(spawnTerminal());
    auto scripted = std::make_shared<ScriptedSends>(real);
    scripted->fail(0);
    scripted->fail(2);
    auto bridge = makeBridge(scripted);
    for (const char* key : {"w", "x", "y", "z"}) {
        bridge->terminalView().insertText(key);
    }
    ASSERT_TRUE(waitFor([&] { return bridge->pendingInputSends() == 0; }));
    EXPECT_EQ(scripted->started, (std::vector<std::string>{"w", "x", "y", "z"}));
    EXPECT_EQ(reports().count("reconnecting"), 1);
    EXPECT_EQ(reports().disconnects, std::vector<std::string>{"scripted send failure"});
    const std::string id = real->attachmentID();
    ASSERT_TRUE(sawInput(2, [&] { return inputReceived(id); }));
    EXPECT_EQ(inputReceived(id), "xz");
}

TEST_F(BridgeInput, AFailureOfAnEarlierAttachmentIsNotReported) {
    startServer(AttachmentKind::legacy);
    const std::string terminal = spawnTerminal();
    auto first = std::make_shared<ScriptedSends>(attach(terminal));
    first->hold(0);
    first->fail(0);
    auto bridge = makeBridge(first);
    bridge->terminalView().insertText("q");
    ASSERT_TRUE(waitFor([&] { return first->isWaiting(0); }));
    bridge->attach(attach(terminal), true);
    ASSERT_TRUE(first->release(0));
    ASSERT_TRUE(waitFor([&] { return bridge->pendingInputSends() == 0; }));
    EXPECT_EQ(first->log, (std::vector<std::string>{"start 0", "end 0"}));
    EXPECT_TRUE(reports().disconnects.empty());
    EXPECT_EQ(reports().count("reconnecting"), 0);
}

} // namespace
} // namespace nerim::test
