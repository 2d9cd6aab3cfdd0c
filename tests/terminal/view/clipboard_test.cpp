// Copy, paste and the PRIMARY selection across a real process boundary: xclip, another client
// of the same X display, reads and sets CLIPBOARD and PRIMARY while the view's window serves
// and asks for them; pastes reach a real bash with bracketed paste on.
#include <QClipboard>
#include <QProcess>

#include <terminal/view/terminal_edit_actions.h>

#include "pointer_fixture.h"
#include "program_fixture.h"

namespace brisel::testing {
namespace {

constexpr const char* xclip = "/usr/bin/xclip";
constexpr auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

/// xclip's output for a selection ("clipboard" or "primary"); the event loop runs meanwhile,
/// so this process can answer xclip's request.
std::optional<std::string> readWithXclip(const char* selection) {
    QProcess reader;
    reader.start(xclip, {"-o", "-selection", selection});
    if (!reader.waitForStarted(10'000) ||
        !QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 20'000)) {
        return std::nullopt;
    }
    return reader.readAllStandardOutput().toStdString();
}

/// xclip holding `text` as the selection until the test ends, once this process sees it.
class XclipOwner {
public:
    XclipOwner(const char* selection, const std::string& text, QClipboard::Mode mode) {
        process_.start(xclip, {"-i", "-quiet", "-selection", selection});
        process_.waitForStarted(10'000);
        process_.write(text.data(), static_cast<qint64>(text.size()));
        process_.closeWriteChannel();
        ready_ = QTest::qWaitFor(
            [&] { return QGuiApplication::clipboard()->text(mode).toStdString() == text; }, 20'000);
    }
    ~XclipOwner() {
        process_.kill();
        process_.waitForFinished(10'000);
    }
    XclipOwner(const XclipOwner&) = delete;
    XclipOwner& operator=(const XclipOwner&) = delete;
    bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

class ClipboardFixture : public PointerFixture {
protected:
    TerminalView& open() {
        TerminalView& view = openView();
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get(), 10'000));
        view.setFocus();
        return view;
    }
    void chord(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window_->windowHandle(), key, modifiers);
    }
    void middleClick(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        mouse(QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton, modifiers);
        mouse(QEvent::MouseButtonRelease, at, Qt::MiddleButton, Qt::NoButton, modifiers);
    }
    /// A double click on the cell: selects its word.
    void doubleClick(QPointF at) {
        click(at);
        click(at, {}, 50);
    }
};

TEST_F(ClipboardFixture, CopyPutsTheSelectedTextOnTheClipboard) {
    TerminalView& view = open();
    feed("first word\r\nsecond");
    doubleClick(cell(7, 0));
    ASSERT_EQ(view.selection().selectedText(), "word");
    chord(Qt::Key_C, ctrlShift);
    EXPECT_EQ(readWithXclip("clipboard"), "word");
    // Select-all then copy takes every row.
    chord(Qt::Key_A, ctrlShift);
    chord(Qt::Key_C, ctrlShift);
    const auto all = readWithXclip("clipboard");
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->rfind("first word\nsecond", 0), 0U) << *all;
}

TEST_F(ClipboardFixture, WithoutASelectionCopyIsDisabledAndLeavesTheClipboard) {
    TerminalView& view = open();
    feed("text");
    const XclipOwner owner("clipboard", "kept", QClipboard::Clipboard);
    ASSERT_TRUE(owner.ready());
    EXPECT_FALSE(view.editActions().action(TerminalEditActions::Command::copy).isEnabled());
    chord(Qt::Key_C, ctrlShift);
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), "kept");
    EXPECT_TRUE(takeSent().empty()) << "the chord never reaches the program";
}

TEST_F(ClipboardFixture, AMouseSelectionBecomesThePrimarySelection) {
    open();
    feed("alpha beta gamma");
    doubleClick(cell(8, 0));
    EXPECT_EQ(readWithXclip("primary"), "beta");
    // A drag over cells does too.
    // The drag starts where it is first seen: right at the press.
    press(cell(0, 0));
    dragTo(cell(0, 0));
    dragTo(cell(5, 0));
    release(cell(5, 0));
    const std::string dragged = view_->selection().selectedText();
    EXPECT_EQ(dragged.rfind("alph", 0), 0U) << dragged;
    EXPECT_EQ(readWithXclip("primary"), dragged);
    // The clipboard is not touched by selecting.
    EXPECT_NE(readWithXclip("clipboard"), dragged);
}

TEST_F(ClipboardFixture, AMiddleClickPastesThePrimarySelectionBracketed) {
    open();
    feed("\x1b[?2004h");
    const XclipOwner owner("primary", "from primary", QClipboard::Selection);
    ASSERT_TRUE(owner.ready());
    takeSent();
    middleClick(cell(2, 0));
    EXPECT_EQ(takeSent(), "\x1b[200~from primary\x1b[201~");
    // While the program reports the mouse, the click is the program's; Shift makes it a paste.
    feed("\x1b[?1000h");
    middleClick(cell(2, 0));
    EXPECT_EQ(takeSent(), "");
    middleClick(cell(2, 0), Qt::ShiftModifier);
    EXPECT_EQ(takeSent(), "\x1b[200~from primary\x1b[201~");
}

TEST_F(ClipboardFixture, PastingAnEmptyClipboardSendsTheTwoMarkersOnly) {
    TerminalView& view = open();
    feed("\x1b[?2004h");
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    EXPECT_TRUE(view.editActions().action(TerminalEditActions::Command::paste).isEnabled());
    takeSent();
    chord(Qt::Key_V, ctrlShift);
    EXPECT_EQ(takeSent(), "\x1b[200~\x1b[201~");
}

class ClipboardPrograms : public ProgramFixture {};

TEST_F(ClipboardPrograms, TextFromAnotherClientIsOneBracketedPasteInBash) {
    TerminalView& view = makeView({640, 400});
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), 10'000));
    view.setFocus();
    start("/usr/bin/bash", {"--norc", "--noprofile", "-i"});
    view.sendInput(std::string_view("PS1='$ '; echo ready-$((6*7))\r"));
    ASSERT_TRUE(waitFor([&] { return screenShows(view, "ready-42"); }));
    ASSERT_TRUE(waitFor([&] { return view.emulator().bracketedPasteMode(); }));
    const std::string command = "echo pasted-$((40+2))";
    const XclipOwner owner("clipboard", command, QClipboard::Clipboard);
    ASSERT_TRUE(owner.ready());
    bridge_->sends.clear();
    QTest::keyClick(window_->windowHandle(), Qt::Key_V, ctrlShift);
    EXPECT_EQ(bridge_->sentText(), "\x1b[200~" + command + "\x1b[201~");
    ASSERT_TRUE(waitFor([&] { return screenShows(view, command); }));
    view.sendInput(std::string_view("\r"));
    EXPECT_TRUE(waitFor([&] { return screenShows(view, "pasted-42"); }));
}

} // namespace
} // namespace brisel::testing
