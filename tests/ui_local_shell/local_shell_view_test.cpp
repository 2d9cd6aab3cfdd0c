// The local shell's view in a real window: drops, output while hidden, the caret's blink.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStackedWidget>
#include <QUrl>
#include <QVariantAnimation>

#include "local_shell_fixture.h"

namespace nerim::test {
namespace {

using View = NerimLocalProcessTerminalView;

// Counts paint events of a widget.
class PaintCounter : public QObject {
public:
    // Counts up from the moment the filter is installed; a test that wants a fresh count sets it
    // to zero itself.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // False passes the event on, so the widget still paints and is only observed.
        return false;
    }
};

class LocalShellViewTest : public LocalShellFixture {
protected:
    // A shown screen whose one shell (bash) has its line editor ready.
    View& readyShell() {
        // The new workspace is empty. Showing the screen creates the session that front() returns
        // below.
        makeWorkspace();
        showScreen();
        NerimLocalShellSession& session = *workspace_->sessions().front();
        View& view = session.terminalView();
        // Bash's line editor turns bracketed paste on when it is ready to read a line, so this
        // mode serves as the sign that a prompt is waiting. EXPECT is used because the ASSERT
        // macros cannot be used in a function that returns a value.
        EXPECT_TRUE(waitFor([&] { return view.emulator().bracketedPasteMode(); }))
            << screenText(view);
        return view;
    }

    static std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(list);
        return data;
    }
    // A local file URL holding `path`'s bytes, UTF-8 or not.
    static QUrl fileUrl(const std::string& path) {
        // Built from percent-encoded bytes instead of a QString, which could not carry bytes that
        // are not UTF-8. The byte \xe9 becomes %E9 and a space %20, while slashes stay as
        // separators.
        return QUrl::fromEncoded("file://" +
                                 QByteArray::fromStdString(path).toPercentEncoding("/"));
    }

    // Enters and drops; whether the enter and the drop were accepted.
    static std::pair<bool, bool> drop(View& view, const QMimeData& data) {
        // Both events are sent directly and handled before sendEvent returns. The drop is sent
        // even when the enter was refused, so the two answers are independent of each other.
        const QPoint at(view.width() / 2, view.height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &dropped);
        return {enter.isAccepted(), dropped.isAccepted()};
    }
};

TEST_F(LocalShellViewTest, DroppedNamesArriveExactlyAsArguments) {
    View& view = readyShell();
    const std::string base = (folder_.path() / "drop").string();
    // A space, a quote and bytes outside UTF-8 each break a different kind of careless quoting.
    // The files are never created, since printf needs only their names.
    const std::vector<std::string> names = {base + "/a b", base + "/it's",
                                            base + "/caf\xe9-\xff\xfe" /* Latin-1, not UTF-8 */};
    const auto out = folder_.path() / "out.txt";
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), 20'000));
    // Moves the focus away from the terminal first, so that the focus check after the drop proves
    // something.
    screen_->frame().createControl()->setFocus();
    // printf repeats its format for each argument, so each name gets its own brackets. A name
    // split at its space would show as two pairs. The trailing space keeps the first dropped name
    // apart from the format.
    type(view, "printf '[%s]\\n' ");
    // The temporary mime data lives until the end of this statement, which covers both events.
    const auto [entered, dropped] =
        drop(view, *urls({fileUrl(names[0]), fileUrl(names[1]), fileUrl(names[2])}));
    EXPECT_TRUE(entered);
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == &view; }))
        << "the drop gives the view the keyboard";
    // The sum tells output from echo: the typed line shows done-$((2+3)), and only the executed
    // command prints done-5. By then printf has finished and the file can be read.
    type(view, "> '" + out.string() + "'; echo done-$((2+3))\r");
    ASSERT_TRUE(waitFor([&] { return shows(view, "done-5"); })) << screenText(view);
    EXPECT_EQ(readFile(out), "[" + names[0] + "]\n[" + names[1] + "]\n[" + names[2] + "]\n");
}

TEST_F(LocalShellViewTest, DropsThatTheShellCouldActOnAreRefused) {
    View& view = readyShell();
    const std::string base = (folder_.path() / "x").string();
    struct Case {
        const char* name;
        QList<QUrl> urls;
        // The expected answer to the drag's enter only. The drop itself must be refused in every
        // row.
        bool entered;
    };
    // File URLs are accepted on enter whatever their names hold, and control characters lead to a
    // refusal at the drop. One bad name refuses the good one beside it as well. The web address is
    // already turned away on enter.
    const std::vector<Case> cases = {
        {"backspace", {fileUrl(base + "/\b\bid\r")}, true},
        {"carriage return", {fileUrl(base + "/a\rid")}, true},
        {"DEL", {fileUrl(base + "/a\x7f")}, true},
        {"C1 as a character", {fileUrl(base + "/a\xc2\x9b")}, true},
        {"one bad name of two", {fileUrl(base + "/fine"), fileUrl(base + "/\x15id\r")}, true},
        {"not a file", {QUrl(QStringLiteral("https://example.org/a"))}, false},
    };
    for (const Case& c : cases) {
        const auto [entered, dropped] = drop(view, *urls(c.urls));
        EXPECT_EQ(entered, c.entered) << c.name;
        EXPECT_FALSE(dropped) << c.name;
    }
    // Nothing reached the line editor: the next command runs on its own.
    type(view, "echo clean-$((3+4))\r");
    ASSERT_TRUE(waitFor([&] { return shows(view, "clean-7"); })) << screenText(view);
    // The base path is part of each dropped file name, so its absence shows that not even a
    // harmless part of a name was inserted.
    EXPECT_EQ(screenText(view).find(base), std::string::npos) << screenText(view);

    // Nor on a shell that has ended.
    type(view, "exit 0\r");
    NerimLocalShellSession& session = *workspace_->sessions().front();
    ASSERT_TRUE(waitFor([&] { return session.status() == QStringLiteral("exited 0"); }));
    // The name is harmless here, so the refusal can only come from the ended shell.
    EXPECT_FALSE(drop(view, *urls({fileUrl(base + "/late")})).second);
}

TEST_F(LocalShellViewTest, HiddenOutputOnlyFeedsTheEmulatorAndShowsAtOnce) {
    View& view = readyShell();
    PaintCounter counter;
    view.installEventFilter(&counter);
    // Lets display work from the prompt finish first, so that it cannot be counted as painting
    // while hidden.
    ASSERT_TRUE(waitFor([&] { return !view.pendingDisplay(); }));
    screen_->hide();
    ASSERT_FALSE(view.isVisible());
    // Reset after hiding, so that the paints of the visible phase do not count.
    counter.paints = 0;
    // An empty prompt: the screen is final once the marker shows.
    type(view, "PS1=; seq 1 100000; echo end-$((9*9))\r");
    // The text is readable although nothing is painted, because the emulator takes in output while
    // the view is hidden.
    ASSERT_TRUE(waitFor([&] { return shows(view, "end-81"); })) << screenText(view);
    // The line breaks around the numbers require complete, neighbouring lines; without them 99999
    // could match inside a longer text.
    EXPECT_TRUE(shows(view, "\n99999\n100000\n")) << screenText(view);
    EXPECT_EQ(counter.paints, 0) << "nothing is drawn while hidden";
    EXPECT_FALSE(view.pendingDisplay());

    const std::string shown = screenText(view);
    screen_->show();
    // No input is typed after the hiding, so this paint has to come from showing the screen alone.
    ASSERT_TRUE(waitFor([&] { return counter.paints > 0; }));
    EXPECT_EQ(screenText(view), shown) << "no new output was needed";
    view.removeEventFilter(&counter);
    saveShots("local-shell-after-hidden");
}

struct BlinkCase {
    const char* name;
    brisel::CursorStyle style;
    bool blinks;
    friend std::ostream& operator<<(std::ostream& out, const BlinkCase& c) { return out << c.name; }
};

class LocalShellCaretTest : public LocalShellFixture,
                            public ::testing::WithParamInterface<BlinkCase> {};

TEST_P(LocalShellCaretTest, BlinksOnlyWithFocusInTheActiveWindow) {
    const BlinkCase& c = GetParam();
    makeWorkspace();
    showScreen();
    View& view = workspace_->sessions().front()->terminalView();
    // A missing animation and a stopped one both count as not blinking, so the same check serves
    // the steady caret.
    const auto blinking = [&] {
        const QVariantAnimation* blink = view.caretView().blinkAnimation();
        return blink != nullptr && blink->state() == QAbstractAnimation::Running;
    };
    view.cursorStyleChanged(c.style);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), 20'000));
    view.setFocus();
    ASSERT_TRUE(waitFor([&] { return view.hasFocus(); }));
    // The blink is armed by the focus and activation events, which a loaded machine may deliver
    // after the focus flag is already set.
    EXPECT_TRUE(waitFor([&] { return blinking() == c.blinks; }));
    if (c.blinks) {
        const QVariantAnimation& blink = *view.caretView().blinkAnimation();
        EXPECT_EQ(blink.duration(), View::caretBlinkDurationMs);
        EXPECT_EQ(blink.easingCurve(), brisel::CaretView::easeInOut());
        // Forth and back: a fade turns round and goes on.
        const QAbstractAnimation::Direction first = blink.direction();
        // The animation is fetched anew on each poll and checked for null, as it may be gone or
        // replaced between two polls.
        EXPECT_TRUE(waitFor([&] {
            return view.caretView().blinkAnimation() != nullptr &&
                   view.caretView().blinkAnimation()->direction() != first;
        }));
    }

    // A second window takes the activation away while the first stays on screen, which separates
    // losing activation from being hidden.
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 20'000));
    EXPECT_TRUE(waitFor([&] { return !blinking(); }));
    // A blink stopped in mid-fade must not leave a faint caret, so the opacity has to be back at
    // exactly 1.
    EXPECT_EQ(view.caretView().opacity(), 1.0);

    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), 20'000));
    EXPECT_TRUE(waitFor([&] { return blinking() == c.blinks; }));
    screen_->hide();
    // Checked without waiting: hiding has to stop the blink before hide() returns.
    EXPECT_FALSE(blinking()) << "never while off screen";
    EXPECT_EQ(view.caretView().opacity(), 1.0);
}

// The steady style goes through the same steps with the opposite expectation, which shows that
// focus alone does not start a blink.
INSTANTIATE_TEST_SUITE_P(
    Styles, LocalShellCaretTest,
    ::testing::Values(BlinkCase{"blinkBlock", brisel::CursorStyle::blinkBlock, true},
                      BlinkCase{"blinkBar", brisel::CursorStyle::blinkBar, true},
                      BlinkCase{"steadyBar", brisel::CursorStyle::steadyBar, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim::test
