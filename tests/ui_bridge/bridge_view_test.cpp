// The native view and its host in a real window: focus, keys, the caret and drawing while
// off screen.
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>

#include <support/case_names.h>
#include <support/paint_counter.h>
#include <terminal/view/caret_view.h>
#include <terminal/view/find_bar_view.h>

#include "bridge_fixture.h"

namespace nerim::test {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): found by GoogleTest

using BridgeView = BridgeFixture;
using test::PaintCounter;

// Laying the surface out again must not hand the focus back to the terminal view while the user
// types in its find field. The field is a descendant of the view, so the view having focus and the
// field having it are different states, and both are checked.
TEST_F(BridgeView, FocusedFindFieldKeepsTheFocusWhenTheWindowIsResized) {
    startServer(AttachmentKind::legacy);
    auto bridge = makeBridge(attach(spawnTerminal()));
    surface_->showBridge(bridge);
    showWindow();
    NerimNativeTerminalView& view = bridge->terminalView();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == &view; }));

    // The focus is expected to move during this call, so the focus widget is read at once, with no
    // wait.
    view.showFindBar(false);
    QWidget* field = QApplication::focusWidget();
    ASSERT_NE(field, nullptr);
    ASSERT_NE(field, &view);
    ASSERT_TRUE(view.isAncestorOf(field));
    window_->resize(900, 600);
    ASSERT_TRUE(waitFor([&] { return surface_->width() <= 900; }));
    // Runs whatever the resize left queued, so that a late focus change would show up in the check
    // below.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), field);
}

// One starting situation and its expected result. The view is to take the focus only in the first
// case, which is writable with a button focused; the other two, one of them read-only, both start
// in a text field.
struct FocusCase {
    const char* name;
    bool readOnly;
    bool viewTakesFocus;
    bool focusInTextField; // else in a button
};

class HostFocus : public BridgeFixture, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(HostFocus, LayoutInTheActiveWindow) {
    const FocusCase& c = GetParam();
    startServer(AttachmentKind::semantic);
    auto bridge = makeBridge(attach(spawnTerminal(), c.readOnly));
    // A text field the user may be typing in keeps the focus; a button gives it up.
    QWidget* other = nullptr;
    if (c.focusInTextField) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
        other = new QLineEdit(window_.get());
    } else {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
        other = new QPushButton(QStringLiteral("Other"), window_.get());
    }
    window_->layout()->addWidget(other);
    showWindow();
    other->setFocus();
    // The other widget must really hold the focus before the bridge is shown; otherwise the later
    // checks could not tell a focus that was kept from one that had never been there.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == other; }));

    surface_->showBridge(bridge);
    window_->resize(1100, 700);
    NerimNativeTerminalView& view = bridge->terminalView();
    // Focus is judged only once the view is on screen with a width, since before that the layout
    // has not reached it.
    ASSERT_TRUE(waitFor([&] { return view.isVisible() && view.width() > 0; }));
    if (c.viewTakesFocus) {
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == &view; }));
    } else {
        // Nothing can be waited for when no change is expected, so pending events run first and
        // the focus is compared afterwards.
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), other);
        if (c.readOnly) {
            EXPECT_FALSE(bridge->storedPresentationHost()->lifecycle().inputLease ==
                         NerimTerminalInputLease::writable);
        }
    }
}

// GoogleTest appends the case name to the test name, so each must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, HostFocus,
                         ::testing::Values(FocusCase{"writable", false, true, false},
                                           FocusCase{"readOnly", true, false, true},
                                           FocusCase{"writableBesideATextField", false, false,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeView, OutputWhileOffScreenIsParsedWithoutPaintingThenRepaintedOnce) {
    auto& server = startServer(AttachmentKind::legacy);
    auto hidden = makeBridge(attach(spawnTerminal()));
    auto front = makeBridge(attach(spawnTerminal()));
    surface_->showBridge(hidden);
    surface_->showBridge(front); // the first is now a page behind: mounted, not visible
    showWindow();
    NerimNativeTerminalView& view = hidden->terminalView();
    ASSERT_TRUE(hidden->viewportAuthority().isMounted);
    ASSERT_FALSE(hidden->viewportAuthority().isVisible);
    // Counting starts with the view already behind the other page, so paints from setting up the
    // window are not included.
    PaintCounter paints(view);

    // 1 MiB of output events, as a busy program's would arrive, then a marker.
    const std::string id = hidden->attachment()->attachmentID();
    // Each line is 1023 + 1 = 1024 bytes, a chunk of 64 lines is 65,536 bytes, and 16 chunks make
    // 1,048,576.
    const std::string line = std::string(1023, 'x') + "\n";
    std::string chunk;
    for (int i = 0; i < 64; ++i) {
        chunk += line;
    }
    for (int i = 0; i < 16; ++i) {
        server.pushEvent(id, outputEvent(chunk));
    }
    // In a terminal a bare newline moves down without going back to the first column. The leading
    // carriage return puts the marker at the start of a row, where wrapping cannot split it.
    server.pushEvent(id, outputEvent("\r\ndone-42\r\n"));
    ASSERT_TRUE(waitFor([&] { return shows(view, "done-42"); }, 60'000)) << screenText(view);
    // Gives a paint that was already requested the chance to arrive before the count is compared
    // with zero.
    QApplication::processEvents();
    EXPECT_EQ(paints.count(), 0);

    surface_->showBridge(hidden);
    ASSERT_TRUE(waitFor([&] { return paints.sawFullPaint(); }));
    EXPECT_TRUE(hidden->viewportAuthority().isVisible);
}

// Proves that nothing was sent by sending something afterwards: a plain Z follows the copy
// shortcut, and the server must have received exactly "z". Bytes from the shortcut would stand in
// front of it.
TEST_F(BridgeView, EditKeyWithoutSelectionSendsNothing) {
    auto bridge = focusedLegacyBridge();
    // A failed check inside the helper does not end the test by itself, so the test stops here
    // instead of using a half-prepared bridge.
    ASSERT_FALSE(HasFailure());
    const auto& attachment = bridge->attachment();
    NerimNativeTerminalView& view = bridge->terminalView();
    ASSERT_FALSE(view.selection().active());

    // Through the window system, as a real key press: shortcut override, then the key.
    QTest::keyClick(window_->windowHandle(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(window_->windowHandle(), Qt::Key_Z);
    ASSERT_TRUE(server_->waitForTerminalCommands(
        attachment->attachmentID(),
        [](const std::vector<v1::TerminalCommand>& all) {
            return std::any_of(all.begin(), all.end(), [](const auto& c) { return c.has_input(); });
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(inputReceived(attachment->attachmentID()), "z");
}

// The clipboard holds text, so an empty paste cannot explain the result. Both checks follow
// without a wait: the refusal must be reported exactly once, and no send may be left pending.
TEST_F(BridgeView, PasteWhileReadOnlyIsDroppedAndReported) {
    startServer(AttachmentKind::semantic);
    auto bridge = makeBridge(attach(spawnTerminal(), true));
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    bridge->terminalView().paste();
    EXPECT_EQ(reports().readOnlyInputs, 1);
    EXPECT_EQ(bridge->pendingInputSends(), 0);
}

TEST_F(BridgeView, CaretBlinksOnlyFocusedInTheActiveWindowAndInABlinkingStyle) {
    startServer(AttachmentKind::legacy);
    auto bridge = makeBridge(attach(spawnTerminal()));
    surface_->showBridge(bridge);
    showWindow();
    NerimNativeTerminalView& view = bridge->terminalView();
    const brisel::CaretView& caret = view.caretView();
    ASSERT_TRUE(waitFor([&] { return view.hasFocus(); }));
    view.cursorStyleChanged(brisel::CursorStyle::blinkBlock);
    // A null animation is how the caret shows that it is not blinking. The test relies on this
    // throughout, here right after the style change and without a wait.
    ASSERT_NE(caret.blinkAnimation(), nullptr);
    EXPECT_EQ(caret.blinkAnimation()->duration(), 450);
    EXPECT_EQ(caret.blinkEasing(), brisel::CaretView::easeInOut());

    // Another window becomes the active one: the caret stops, fully opaque.
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_TRUE(waitFor([&] { return caret.blinkAnimation() == nullptr; }));
    // Stopping in the middle of a fade could leave the caret half transparent, so the opacity is
    // checked as well as the missing animation.
    EXPECT_EQ(caret.opacity(), 1);

    // No style is set again here: blinking must resume from the style given earlier, once the
    // window is active.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    ASSERT_TRUE(waitFor([&] { return caret.blinkAnimation() != nullptr; }));

    // The window is active again, so this time the style alone has to stop the blinking.
    view.cursorStyleChanged(brisel::CursorStyle::steadyBar);
    EXPECT_EQ(caret.blinkAnimation(), nullptr);
    EXPECT_EQ(caret.opacity(), 1);
}

} // namespace
} // namespace nerim::test
