// The viewer over documents installed into a real text state: what it shows, the position it
// restores and stores, selection and copying, and long lines.
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>

#include <support/case_names.h>

#include "shots.h"
#include "viewer_fixture.h"

namespace nerim::test {
namespace {

using Page = NerimRemoteTextViewer::Page;

class TextViewer : public ViewerFixture {
protected:
    NerimRemoteCodeView& codeOf(NerimRemoteTextViewer& viewer) {
        EXPECT_TRUE(waitFor([&] { return viewer.page() == Page::code; }));
        return viewer.codeView();
    }

    // A left-button drag over the code view's viewport.
    static void drag(NerimRemoteCodeView& view, QPoint from, QPoint to) {
        auto* port = view.viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, from);
        QTest::mouseMove(port, to);
        QTest::mouseRelease(port, Qt::LeftButton, {}, to);
    }

    static void copyWithKeys(NerimRemoteCodeView& view) {
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    }

    static QStringList visibleTexts(QWidget& page) {
        QStringList texts;
        for (auto* label : page.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&page)) {
                texts << label->text();
            }
        }
        return texts;
    }
};

TEST_F(TextViewer, NothingLoadedShowsPreparing) {
    auto& viewer = showViewer();
    EXPECT_EQ(viewer.page(), Page::preparing);
    auto* pages = viewer.findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    EXPECT_TRUE(visibleTexts(*pages->currentWidget()).contains(QStringLiteral("正在准备文件…")));
}

TEST_F(TextViewer, FixedTextsFollowALanguageChange) {
    auto& viewer = showViewer();
    auto* pages = viewer.findChild<QStackedWidget*>();
    ASSERT_NE(pages, nullptr);
    languages_->setLanguage(NerimAppLanguage::english);
    ASSERT_TRUE(waitFor([&] {
        return visibleTexts(*pages->currentWidget()).contains(QStringLiteral("Preparing file…"));
    }));
    QStringList buttons;
    for (auto* button : viewer.findChildren<QPushButton*>()) {
        buttons << button->text();
    }
    EXPECT_EQ(buttons,
              (QStringList{QStringLiteral("Retry"), QStringLiteral("Use System Preview")}));
}

TEST_F(TextViewer, InstalledDocumentReplacesPreparingWithoutBadge) {
    auto& viewer = showViewer();
    ASSERT_EQ(viewer.page(), Page::preparing);
    install(numberedLines(30));
    auto& code = codeOf(viewer);
    EXPECT_EQ(code.lineCount(), 30u);
    EXPECT_FALSE(viewer.badge().isVisible());
}

TEST_F(TextViewer, PinsWhileShownAndUnpinsOnceOnHideAndDestruction) {
    install(numberedLines(5));
    auto& viewer = showViewer();
    EXPECT_TRUE(cache_->isPinned(path_));
    viewer.hide();
    EXPECT_FALSE(cache_->isPinned(path_));
    // A pin of another holder survives this viewer's hide and destruction.
    cache_->pin(path_);
    viewer.show();
    delete &viewer;
    EXPECT_TRUE(cache_->isPinned(path_));
    cache_->unpin(path_);
    EXPECT_FALSE(cache_->isPinned(path_));
}

TEST_F(TextViewer, SavedTopLineIsTheFirstRowAndIsNotStoredAgain) {
    install(numberedLines(1000));
    auto& code = codeOf(showViewer(120));
    EXPECT_EQ(code.topLine(), 120u);
    // The row at the top is the line numbered 121.
    const auto top =
        code.positionAt({code.viewport()->width() / 2, code.rowRect(120).center().y()});
    ASSERT_TRUE(top);
    EXPECT_EQ(top->line, 120u);
    EXPECT_EQ(code.rowRect(120).top(), NerimRemoteCodeView::verticalPadding);
    // Past the settle time and the interval: nothing was pending.
    QTest::qWait(600);
    EXPECT_TRUE(stored_.empty());
}

TEST_F(TextViewer, ScrollingStoresTheTopLineOnceItSettles) {
    install(numberedLines(1000));
    auto& code = codeOf(showViewer());
    // The line numbered 10 at the top.
    code.verticalScrollBar()->setValue(9);
    ASSERT_TRUE(waitFor([&] { return !stored_.empty() && stored_.back().line == 9; }));
    EXPECT_EQ(stored_.back().project, project_);
    EXPECT_EQ(stored_.back().path, path_);
}

TEST_F(TextViewer, BurstOfScrollStepsStoresAFewTimesAndEndsOnTheLastLine) {
    install(numberedLines(5000));
    auto& code = codeOf(showViewer());
    QElapsedTimer clock;
    clock.start();
    for (int step = 1; step <= 1000; ++step) {
        QTest::keyClick(&code, Qt::Key_Down);
        if (step % 50 == 0) {
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(waitFor([&] { return !stored_.empty() && stored_.back().line == 1000; }));
    const auto elapsed = clock.elapsed();
    // One at once, one per interval while it kept changing, the last once it settled.
    EXPECT_LE(static_cast<long long>(stored_.size()), elapsed / 250 + 2) << elapsed << " ms";
}

TEST_F(TextViewer, HidingStoresThePendingLineAtOnce) {
    install(numberedLines(1000));
    auto& viewer = showViewer();
    auto& code = codeOf(viewer);
    code.verticalScrollBar()->setValue(5);
    // Within the interval of the first report: held back until the hide.
    code.verticalScrollBar()->setValue(50);
    ASSERT_FALSE(stored_.empty());
    viewer.hide();
    EXPECT_EQ(stored_.back().line, 50);
    const auto count = stored_.size();
    delete &viewer;
    EXPECT_EQ(stored_.size(), count);
}

struct SelectionCase {
    const char* name;
    // Drag from (line, column) to (line, column), 0-based.
    std::size_t fromLine;
    std::uint64_t fromColumn;
    std::size_t toLine;
    std::uint64_t toColumn;
    std::string copied;
};

class TextViewerSelection : public TextViewer,
                            public ::testing::WithParamInterface<SelectionCase> {};

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): prints cases by name

TEST_P(TextViewerSelection, DragCopiesExactlyTheCoveredText) {
    install(numberedLines(12));
    auto& code = codeOf(showViewer());
    const auto& c = GetParam();
    drag(code, pointAt(code, c.fromLine, c.fromColumn), pointAt(code, c.toLine, c.toColumn));
    copyWithKeys(code);
    EXPECT_EQ(clipboardText(), c.copied);
    if (QGuiApplication::clipboard()->supportsSelection()) {
        EXPECT_EQ(clipboardText(QClipboard::Selection), c.copied);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextViewerSelection,
    ::testing::Values(
        // Columns are cells: the drag ends before the cell it lands in the left half of.
        SelectionCase{"PartialLinesThreeToFive", 2, 2, 4, 3, "ne 3\nline 4\nlin"},
        SelectionCase{"BackwardsDrag", 4, 3, 2, 2, "ne 3\nline 4\nlin"},
        SelectionCase{"WithinOneLine", 0, 0, 0, 4, "line"},
        SelectionCase{"PastTheLineEnd", 1, 5, 1, 40, "2"},
        SelectionCase{"IntoTheNextLineStart", 0, 5, 1, 0, "1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextViewer, LineNumbersAreNeverCopied) {
    install(numberedLines(12));
    auto& code = codeOf(showViewer());
    // From inside the number gutter of the first row to the end of the second.
    const QPoint gutter(10, code.rowRect(0).center().y());
    drag(code, gutter, pointAt(code, 1, 30));
    copyWithKeys(code);
    EXPECT_EQ(clipboardText(), "line 1\nline 2");
}

TEST_F(TextViewer, ClicksSelectWordLineAndExtend) {
    install("alpha beta_gamma delta\nsecond line\nthird");
    auto& code = codeOf(showViewer());
    auto* port = code.viewport();
    // A third click counts within the interval: long enough here for a loaded machine.
    QApplication::setDoubleClickInterval(60'000);
    const auto onGamma = pointAt(code, 0, 8);
    QTest::mouseDClick(port, Qt::LeftButton, {}, onGamma);
    EXPECT_EQ(code.selectedText(), "beta_gamma");
    // A third click soon after selects the line with its break.
    QTest::mousePress(port, Qt::LeftButton, {}, onGamma);
    QTest::mouseRelease(port, Qt::LeftButton, {}, onGamma);
    EXPECT_EQ(code.selectedText(), "alpha beta_gamma delta\n");
    if (QGuiApplication::clipboard()->supportsSelection()) {
        EXPECT_EQ(clipboardText(QClipboard::Selection), "alpha beta_gamma delta\n");
    }
    // A click, then Shift+click further on, past the interval of the clicks before.
    QApplication::setDoubleClickInterval(1);
    QTest::qWait(20);
    QTest::mouseClick(port, Qt::LeftButton, {}, pointAt(code, 1, 0) - QPoint(3, 0));
    QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, pointAt(code, 2, 2) - QPoint(3, 0));
    EXPECT_EQ(code.selectedText(), "second line\nth");
}

TEST_F(TextViewer, SelectAllCopiesAFiveMebibyteDocumentWhole) {
    std::string text;
    for (int i = 0; text.size() < 5 * 1'048'576; ++i) {
        text += "row " + std::to_string(i) + std::string(70, 'x') + "\n";
    }
    text += "end";
    install(text);
    auto& code = codeOf(showViewer());
    QTest::keyClick(&code, Qt::Key_A, Qt::ControlModifier);
    copyWithKeys(code);
    const auto copied = clipboardText();
    EXPECT_EQ(copied.size(), text.size());
    EXPECT_TRUE(copied == text);
}

TEST_F(TextViewer, KeysScrollByRowPageAndToTheEnds) {
    install(numberedLines(500));
    auto& code = codeOf(showViewer());
    auto* bar = code.verticalScrollBar();
    QTest::keyClick(&code, Qt::Key_Down);
    EXPECT_EQ(bar->value(), 1);
    QTest::keyClick(&code, Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), 1 + bar->pageStep());
    QTest::keyClick(&code, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last line is whole above the bottom padding.
    EXPECT_LE(code.rowRect(499).bottom(), code.viewport()->height());
    QTest::keyClick(&code, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
}

// A long line of distinct, checkable content: "<index>," repeated.
std::string countingLine(std::size_t bytes) {
    std::string line;
    for (std::size_t i = 0; line.size() < bytes; ++i) {
        line += std::to_string(i);
        line += ',';
    }
    line.resize(bytes);
    return line;
}

TEST_F(TextViewer, TenMebibyteLineScrollsToItsEndAndCopiesASliceFromTheMiddle) {
    const auto line = countingLine(10 * 1'048'576);
    install(line);
    auto& code = codeOf(showViewer());
    ASSERT_TRUE(waitFor([&] { return code.isMeasured(); }));
    EXPECT_EQ(code.widestColumns(), line.size());
    auto* bar = code.horizontalScrollBar();
    bar->setValue(bar->maximum());
    // The last column ends inside the view, before the trailing padding.
    const auto lastEnd = code.columnX(line.size());
    EXPECT_LE(lastEnd, code.viewport()->width() - NerimRemoteCodeView::trailingPadding + 1);
    EXPECT_GT(lastEnd, code.viewport()->width() / 2);
    const auto end = code.positionAt({code.viewport()->width() - 2, code.rowRect(0).center().y()});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->byte, line.size());

    // The middle: columns 5,000,000 to 5,000,030 at the view's left.
    const std::uint64_t from = 5'000'000;
    bar->setValue(static_cast<int>(std::lround(static_cast<double>(from) * code.advance())));
    const auto first =
        static_cast<std::uint64_t>(std::ceil((0 - code.columnX(0)) / code.advance()));
    drag(code, pointAt(code, 0, first) - QPoint(static_cast<int>(code.advance() / 2), 0),
         pointAt(code, 0, first + 30) - QPoint(static_cast<int>(code.advance() / 2), 0));
    EXPECT_EQ(code.selectedText(), line.substr(first, 30));
}

// A Hebrew line reads right to left on the columns its letters take, beside the line
// numbers as every other line: the leftmost cell shows the word's last letter.
TEST_F(TextViewer, RightToLeftLinesShowInTheirOwnOrder) {
    // Then English with Hebrew inside, and Arabic, whose letters join, for the screenshot.
    install("\u05E9\u05DC\u05D5\u05DD\nplain\nsay \"\u05E9\u05DC\u05D5\u05DD 42\" here\n"
            "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\n");
    auto& viewer = showViewer();
    auto& code = codeOf(viewer);
    ASSERT_EQ(code.rowRect(1).top() - code.rowRect(0).top(), code.rowHeight());
    // The left half of the leftmost cell: after its letter (the line's end), the right half of
    // the rightmost: before the first letter.
    const auto left = code.positionAt(pointAt(code, 0, 0) - QPoint(2, 0));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->byte, 8u);
    const auto right = code.positionAt(pointAt(code, 0, 3) + QPoint(2, 0));
    ASSERT_TRUE(right);
    EXPECT_EQ(right->byte, 0u);
    // A drag over the two left cells selects the word's last two letters.
    drag(code, pointAt(code, 0, 0) - QPoint(static_cast<int>(code.advance() / 2) - 1, 0),
         pointAt(code, 0, 1) + QPoint(static_cast<int>(code.advance() / 2) - 1, 0));
    EXPECT_EQ(code.selectedText(), "\u05D5\u05DD");
    test::keepShots(viewer, "viewer-right-to-left");
}

TEST_F(TextViewer, WideCharactersInALongLineKeepTheirColumns) {
    // Each unit is 6 columns: a wide ideograph, a letter, a wide emoji, a letter.
    const std::string unit = "\xe4\xb8\xad"
                             "a"
                             "\xf0\x9f\x98\x80"
                             "b";
    std::string line;
    for (int i = 0; i < 3000; ++i) {
        line += unit;
    }
    install(line);
    auto& code = codeOf(showViewer());
    ASSERT_TRUE(waitFor([&] { return code.isMeasured(); }));
    EXPECT_EQ(code.widestColumns(), 6u * 3000u);
    const std::uint64_t unitColumn = 6 * 2000;
    auto* bar = code.horizontalScrollBar();
    bar->setValue(static_cast<int>(std::lround(static_cast<double>(unitColumn) * code.advance())));
    const auto left = [&](std::uint64_t column) {
        return pointAt(code, 0, column) - QPoint(static_cast<int>(code.advance() / 2) - 1, 0);
    };
    drag(code, left(unitColumn), left(unitColumn + 6));
    EXPECT_EQ(code.selectedText(), unit);
    // Inside the right half of the ideograph: the boundary after it.
    drag(code, left(unitColumn + 6), pointAt(code, 0, unitColumn + 7) + QPoint(2, 0));
    EXPECT_EQ(code.selectedText(), "\xe4\xb8\xad");
}

} // namespace
} // namespace nerim::test
