// The CPU pass's row images: after every kind of change that alters a row's pixels, a pass
// that blits kept rows draws exactly what drawing every row draws.
#include <QMouseEvent>
#include <QTest>
#include <functional>

#include "painter_fixture.h"

namespace brisel::testing {
namespace {

using PainterRowImages = PainterFixture;

#define OSC8(uri) "\x1b]8;;" uri "\x1b\\"

/// Every row draws something different: colours, styles, decorations, shapes, wide and
/// combined characters, blinking text, a link, backgrounds.
const char* const screen =
    "\x1b[H\x1b[2J"
    "plain text \x1b[31mred\x1b[0m \x1b[1mbold\x1b[0m \x1b[44m blue \x1b[0m\r\n"
    "\x1b[4:1msingle\x1b[0m \x1b[4:2mdouble\x1b[0m \x1b[4:3mcurly\x1b[0m "
    "\x1b[4:4mdot\x1b[0m \x1b[4:5mdash\x1b[0m \x1b[9mstrike\x1b[0m\r\n"
    "\u250c\u2500\u252c\u2510 \u2588\u2592\u2580 \ue0b0\ue0b1 "
    "\x1b[32m\u6f22\u5b57\x1b[0m e\u0301 \u263a\ufe0f\r\n"
    "\x1b[5mblinking\x1b[0m " OSC8("https://example.org") "a link" OSC8(
        "") " gjpqy\r\n"
            "\x1b[31;42mred on green\x1b[0m \x1b[7mreverse\x1b[0m\r\n"
            "\u2502 row five \u2502\r\n"
            "\x1b[2mdim\x1b[0m \x1b[3mitalic\x1b[0m\r\n"
            "\x1b[4:3mlast row curly gjpqy\x1b[0m";

TEST_P(PainterRowImages, DrawExactlyWhatDrawingEveryRowDrawsAcrossChanges) {
    makePainterView(40, 8);
    show(screen);
    const double h = cellHeight();
    struct Change {
        const char* name;
        std::function<void()> apply;
        /// Rows keep images after the change; else fewer rows than before keep them.
        bool keepsImages = true;
    };
    // Cumulative: each change starts from the screen the earlier ones left.
    const Change changes[] = {
        {"nothing", [] {}},
        {"a line scrolls in", [&] { show("\r\n\x1b[33mscrolled in\x1b[0m"); }},
        {"one cell changes", [&] { show("\x1b[2;3HZ"); }},
        {"a palette entry", [&] { show("\x1b]4;1;rgb:00/80/ff\x1b\\"); }},
        {"the selection", [&] { view_->selectAll(); }},
        {"the selection cleared", [&] { view_->clearSearchAndSelection(); }},
        {"a search mark", [&] { view_->findNext("row", SearchOptions{}, false); }},
        {"the cursor row", [&] { show("\x1b[4;2H"); }},
        {"the blink phase",
         [&] {
             timing_->advance(std::chrono::nanoseconds(TerminalView::textBlinkPeriodNs));
             timing_->advance(std::chrono::milliseconds(20));
         }},
        {"links highlighted", [&] { view_->setLinkHighlightMode(LinkHighlightMode::always); }},
        {"a link hovered",
         [&] {
             view_->setLinkHighlightMode(LinkHighlightMode::hover);
             // The link's row, one up since a line scrolled in. Sent, not moved on the
             // display: the pointer reads the event.
             const QPointF at(11.5 * cellWidth(), 2.5 * h);
             QMouseEvent move(QEvent::MouseMove, at, view_->mapToGlobal(at), Qt::NoButton,
                              Qt::NoButton, Qt::NoModifier,
                              QPointingDevice::primaryPointingDevice());
             QApplication::sendEvent(view_, &move);
             EXPECT_TRUE(view_->pointer().linkHighlightRange().has_value());
         }},
        {"an image over a row",
         [&] {
             QImage picture(static_cast<int>(3 * cellWidth()), static_cast<int>(h),
                            QImage::Format_ARGB32_Premultiplied);
             picture.fill(QColor(0, 128, 255, 128));
             show("\x1b[6;4H");
             view_->emulator().placeImageSlices(
                 {std::make_shared<TerminalView::QtImage>(
                     picture, picture.width(), picture.height(), 3, KittyLineImageProperties{})},
                 cellWidth());
             view_->emulator().markScreenDirty();
             timing_->advance(std::chrono::milliseconds(20));
         }},
        {"a double-height line", [&] { show("\x1b[7;1H\x1b#3"); }},
        {"background opacity", [&] { view_->setBackgroundOpacity(0.5); }},
        {"reverse video", [&] { show("\x1b[?5h"); }},
        {"the font", [&] { view_->setFont(dejaVuMono(15)); }},
        {"the view's width",
         [&] {
             window_->resize(window_->width() - static_cast<int>(3 * cellWidth()),
                             window_->height());
             QTest::qWait(0);
             timing_->advance(std::chrono::milliseconds(20));
         }},
        // Glyphs and underlines reach into the rows around them: no row keeps an image.
        {"lines closer than the glyphs", [&] { view_->textLayout().setLineSpacing(0.6); }, false},
    };
    // Row images only where every row starts on a whole device pixel at a whole scale.
    const bool whole = scale() == 1 || scale() == 2;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // The second pass keeps the images, the third blits them.
        render();
        render();
        const std::size_t before = view_->painterRowImageCount();
        change.apply();
        const QImage first = render();
        render();
        const QImage kept = render();
        if (change.keepsImages) {
            EXPECT_EQ(view_->painterRowImageCount() > 0, whole);
        } else if (whole) {
            EXPECT_LT(view_->painterRowImageCount(), before);
        }
        view_->setPainterRowImages(false);
        const QImage drawn = render();
        view_->setPainterRowImages(true);
        ASSERT_EQ(first.size(), drawn.size());
        EXPECT_TRUE(first == drawn) << "the first pass after the change";
        EXPECT_TRUE(kept == drawn) << "a pass from the kept images";
    }
}

TEST_P(PainterRowImages, TheWindowsOwnPassesKeepThemAndShowTheSame) {
    makePainterView(40, 8);
    show(screen);
    for (int i = 0; i < 3; ++i) {
        view_->repaint();
    }
    const QImage kept = grabbed();
    view_->setPainterRowImages(false);
    const QImage drawn = grabbed();
    view_->setPainterRowImages(true);
    EXPECT_TRUE(kept == drawn);
    view_->repaint();
    view_->repaint();
    // The window's backing store at a whole scale; elsewhere rows are drawn every time.
    EXPECT_EQ(view_->painterRowImageCount() > 0, scale() == 1 || scale() == 2);
}

INSTANTIATE_TEST_SUITE_P(Scales, PainterRowImages, painterCases(), painterCaseName);

} // namespace
} // namespace brisel::testing
