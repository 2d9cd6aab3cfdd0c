// Links under the pointer in a real view: the link key (Ctrl) shows the highlight and the URL
// preview, a click opens through the owner, and opening refuses what is not a web or mail
// link or an existing file.
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QThread>
#include <QThreadPool>
#include <fstream>

#include "pointer_fixture.h"

namespace brisel::testing {
namespace {

// Checks how links are found, shown and opened. Some tests feed text to a view, put the pointer on
// a cell found by counting columns, then read the highlight, the preview label and the links the
// owner recorded. Others call static TerminalView functions that turn link text into a URL, with
// real files in the fixture's folder deciding what exists. The view has to be open and fed before
// the pointer goes to a cell, since there is no link to find earlier. OSC8 joins adjacent string
// literals at compile time, so its argument has to be a literal.
#define OSC8(uri) "\x1b]8;;" uri "\x1b\\"

class Links : public PointerFixture {
protected:
    /// The link key goes down with the pointer resting over a cell.
    void holdLinkKeyOver(QPointF at) {
        // The cursor moves first because a key event carries no pointer position. The cell is in
        // view coordinates, hence the mapping to the screen.
        QCursor::setPos(view_->mapToGlobal(at.toPoint()));
        key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    }
    void releaseLinkKey() { key(QEvent::KeyRelease, Qt::Key_Control, {}); }
};

// The steps share one view and run in order: no key, key held, new colors, click, key released.
TEST_F(Links, LinkKeyOverAHyperlinkHighlightsPreviewsAndClickOpens) {
    openView();
    feed("go " OSC8("https://example.com/target") "label" OSC8("") " end");
    // Without the key: nothing under the pointer, and a click opens nothing.
    moveTo(cell(4, 0));
    EXPECT_FALSE(view_->pointer().linkHighlightRange().has_value());
    click(cell(4, 0));
    EXPECT_TRUE(pointerOwner_->openedLinks.empty());

    holdLinkKeyOver(cell(4, 0));
    ASSERT_TRUE(view_->pointer().linkHighlightRange().has_value());
    // The range is row 0 with a half-open column span: "go " fills columns 0 to 2 and "label"
    // columns 3 to 7, so the end is 8.
    EXPECT_EQ(*view_->pointer().linkHighlightRange(),
              (std::vector<LinkMatch::RowRange>{{0, {3, 8}}}));
    QLabel* preview = view_->pointer().urlPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->text(), QStringLiteral("https://example.com/target"));
    // QRect counts its bottom edge as top + height - 1, so a label flush with the view's lower
    // edge ends at height() - 1.
    EXPECT_EQ(preview->geometry().bottomLeft(), QPoint(0, view_->height() - 1));
    EXPECT_EQ(preview->font().pixelSize(), 12);
    EXPECT_EQ(preview->palette().color(QPalette::Window), view_->nativeForegroundColor());
    EXPECT_EQ(view_->pointer().lastReportedLink(), "https://example.com/target");
    timing_->advance(std::chrono::milliseconds(20)); // the display pass the highlight asked for
    saveShots("link-preview", true);
    // A light terminal: the label stays its inverse.
    view_->setNativeForegroundColor(Qt::black);
    view_->setNativeBackgroundColor(Qt::white);
    // Releasing and holding the key again brings the preview up under the new colors. The label is
    // fetched anew below because a release leaves urlPreview() null, so the earlier pointer must
    // not be used.
    releaseLinkKey();
    holdLinkKeyOver(cell(4, 0));
    preview = view_->pointer().urlPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(preview->palette().color(QPalette::WindowText), QColor(Qt::white));
    timing_->advance(std::chrono::milliseconds(20));
    saveShots("link-preview", false);

    click(cell(5, 0), Qt::ControlModifier);
    EXPECT_EQ(pointerOwner_->openedLinks, (std::vector<std::string>{"https://example.com/target"}));

    releaseLinkKey();
    EXPECT_EQ(view_->pointer().urlPreview(), nullptr);
    EXPECT_FALSE(view_->pointer().linkHighlightRange().has_value());
    EXPECT_FALSE(view_->pointer().lastReportedLink().has_value());
}

// A link target comes from the program's output and may contain markup. QLabel guesses the format
// by default and could render such text as rich text, hiding the real address; plain text shows
// every character.
TEST_F(Links, PreviewShowsAMarkupTargetAsItIs) {
    openView();
    feed("go " OSC8("https://e.example/<a href=https:evil.example>CLICK</a><font size=7>") "x" OSC8(
        "") " end");
    holdLinkKeyOver(cell(3, 0));
    QLabel* preview = view_->pointer().urlPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->textFormat(), Qt::PlainText);
    EXPECT_EQ(
        preview->text(),
        QStringLiteral("https://e.example/<a href=https:evil.example>CLICK</a><font size=7>"));
    releaseLinkKey();
}

// These links have no escape sequence around them and are recognized from the text alone. Column 8
// of row 0 lies in the URL, which starts at column 4; column 6 of row 1 lies in the path, which
// starts at column 3. The owner gets the path with its ":12:4" still attached.
TEST_F(Links, ImplicitLinksAndPathsOpenWithTheKeyHeld) {
    openView();
    feed("see https://example.org/page now\r\nat src/main.c:12:4 here");
    holdLinkKeyOver(cell(8, 0));
    click(cell(8, 0), Qt::ControlModifier);
    moveTo(cell(6, 1), Qt::ControlModifier);
    click(cell(6, 1), Qt::ControlModifier);
    EXPECT_EQ(pointerOwner_->openedLinks,
              (std::vector<std::string>{"https://example.org/page", "src/main.c:12:4"}));
    releaseLinkKey();
    // Leaving the view drops the hover highlight.
    holdLinkKeyOver(cell(8, 0));
    ASSERT_TRUE(view_->pointer().linkHighlightRange().has_value());
    QEvent leave(QEvent::Leave);
    // sendEvent delivers at once, so the state can be checked on the next line. No key release is
    // sent: leaving alone has to end the command state.
    QApplication::sendEvent(view_, &leave);
    EXPECT_FALSE(view_->pointer().commandActive());
    EXPECT_FALSE(view_->pointer().linkHighlightRange().has_value());
}

TEST_F(Links, HoverModeHighlightsWithoutTheKey) {
    openView();
    view_->setLinkHighlightMode(LinkHighlightMode::hover);
    // Qt sends move events without a pressed button only while mouse tracking is on, and hover
    // mode depends on them.
    EXPECT_TRUE(view_->hasMouseTracking());
    feed("see https://example.org/page now");
    moveTo(cell(8, 0));
    EXPECT_TRUE(view_->pointer().linkHighlightRange().has_value());
    // No modifier here: in hover mode a plain click opens the link. Column 1, used next, is in
    // "see" and outside it.
    click(cell(8, 0));
    EXPECT_EQ(pointerOwner_->openedLinks, (std::vector<std::string>{"https://example.org/page"}));
    moveTo(cell(1, 0));
    EXPECT_FALSE(view_->pointer().linkHighlightRange().has_value());
    view_->setLinkHighlightMode(LinkHighlightMode::always);
    EXPECT_FALSE(view_->hasMouseTracking());
}

TEST_F(Links, OpeningRefusesAllButWebMailAndExistingFiles) {
    const std::filesystem::path folder = folder_.path();
    std::filesystem::create_directories(folder / "src");
    std::ofstream(folder / "src" / "main.c") << "int main() {}\n";
    const std::string file = (folder / "src" / "main.c").string();
    const QString fileUrl = QUrl::fromLocalFile(QString::fromStdString(file)).toString();
    // Each case gives the link text and the URL expected from linkTarget, or nullopt for a
    // refusal. Line and column suffixes are dropped, so main.c:12:4 yields the URL of main.c. Mail
    // links lose attachment parameters in any letter case, percent-encoded (%61ttach) or without a
    // value; of the five parameters in the long case only subject=hi stays.
    const struct {
        const char* name;
        std::string link;
        std::optional<QString> opened;
    } cases[] = {
        {"https", "https://example.com/a?b=c", QStringLiteral("https://example.com/a?b=c")},
        {"http", "http://example.com/", QStringLiteral("http://example.com/")},
        {"mailto", "mailto:someone@example.com", QStringLiteral("mailto:someone@example.com")},
        {"mailto with attachments",
         "mailto:a@example.com?attach=~/.ssh/id_rsa&subject=hi&Attachment=%2Fetc%2Fpasswd&"
         "%61ttach=x&attach",
         QStringLiteral("mailto:a@example.com?subject=hi")},
        {"mailto with only an attachment", "MAILTO:a@example.com?attachment=/etc/shadow",
         QStringLiteral("mailto:a@example.com")},
        {"a path", file, fileUrl},
        {"a path with line and column", file + ":12:4", fileUrl},
        {"a path with a line", file + ":12", fileUrl},
        {"a file URL", fileUrl.toStdString(), fileUrl},
        {"a missing file URL", "file:///no/such/file.txt", std::nullopt},
        {"a missing path", (folder / "missing.c:3").string(), std::nullopt},
        {"javascript", "javascript:alert(1)", std::nullopt},
        {"another scheme", "ssh://host/", std::nullopt},
        {"a custom handler scheme", "x-app-open:do-something", std::nullopt},
        {"plain words", "not a link", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QUrl> target = TerminalView::linkTarget(c.link);
        EXPECT_EQ(target ? std::optional<QString>(target->toString()) : std::nullopt, c.opened);
        // Without local files: the same web and mail links, and no file at all.
        const std::optional<QUrl> web = TerminalView::webOrMailLinkTarget(c.link);
        // Whether a case is local is read from the expected URL, not from the link, so bare paths
        // count as files too.
        const bool local = c.opened && c.opened->startsWith(QStringLiteral("file:"));
        EXPECT_EQ(web ? std::optional<QString>(web->toString()) : std::nullopt,
                  local ? std::nullopt : c.opened);
    }
}

TEST_F(Links, TildeIsTheHomeFolder) {
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(folder_.path().string()));
    std::ofstream(folder_.path() / "notes.txt") << "x\n";
    const std::optional<QUrl> target = TerminalView::linkTarget("~/notes.txt:7");
    // HOME is put back before the assertions, because a failed ASSERT returns from the test and
    // would leave the changed value to later tests in this process.
    qputenv("HOME", saved);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->toLocalFile(),
              QString::fromStdString((folder_.path() / "notes.txt").string()));
}

// Web links open at once; a file is looked for off the GUI thread and opened back on it.
TEST_F(Links, OpeningAFileLooksForItOffTheGuiThread) {
    openView();
    const std::string file = (folder_.path() / "found.txt").string();
    std::ofstream(file) << "x\n";
    std::vector<QString> opened;
    bool onGuiThread = true;
    const auto record = [&](const QUrl& url) {
        // Accumulates over all calls, so a single call on another thread leaves it false.
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        opened.push_back(url.toString());
    };
    TerminalView::openLink("https://example.com/now", record);
    // No event loop has run since openLink, so this passes only if the web link was opened within
    // the call itself.
    EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("https://example.com/now")}));
    TerminalView::openLink(file + ":3", record);
    TerminalView::openLink("javascript:alert(1)", record);
    // qWaitFor runs the event loop, which lets the file's result come back to this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, 10'000));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString(file)).toString());
    EXPECT_TRUE(onGuiThread);
    // The refused one never comes: the pool has finished with it once it is idle.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10'000));
    // Delivers what the pool may have queued for this thread; without it a wrongly opened link
    // could still be waiting unseen when the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(opened.size(), 2u);
}

} // namespace
} // namespace brisel::testing
