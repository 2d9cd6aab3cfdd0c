// The caret: its shapes, the character under a block caret, and its blink.
#include <QPainter>
#include <cmath>

#include <terminal/view/caret_view.h>

#include "painter_fixture.h"

namespace brisel::testing {
namespace {

// Checks the caret in two ways. The drawing tests put the cursor on a character, have drawCaret
// paint the caret into an image of its own, and count or sample pixels against this grey, so it
// has to match the caret colour the painter fixture's view draws with. They run once for each
// painter case. The blink tests use a real window instead, change focus, style or position, and
// look at the caret's opacity and the animation behind it, which is null while the caret does not
// blink.
const QColor caretGrey(200, 200, 200);

using CaretDrawing = PainterFixture;

/// The caret drawn alone into a transparent image of its size.
QImage drawCaret(CaretView& caret, bool focused, double scale) {
    // The size is in device pixels, rounded to the nearest: a caret 9.6 points wide at a scale of
    // 1.5 gives 14.4, so 14 pixels.
    QImage image(static_cast<int>(std::lround(caret.width() * scale)),
                 static_cast<int>(std::lround(caret.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    // With the ratio set the painter works in points, so the caret draws with the same coordinates
    // at each scale.
    image.setDevicePixelRatio(scale);
    // A new QImage starts with undefined contents. The fill makes each pixel the caret leaves
    // alone read as transparent, which the hollow box test relies on.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    caret.drawCaret(painter, focused);
    return image;
}

struct StripCase {
    const char* name;
    CursorStyle style;
    /// The filled rectangle in points (negative: from the far edge).
    double x, y, width, height;
};

TEST_P(CaretDrawing, StylesFillTheirShapes) {
    makePainterView();
    show("A");
    // The cursor goes back onto the A, so that there is a character under the caret which these
    // shapes must not draw.
    show("\x1b[H");
    CaretView& caret = view_->caretView();
    const double w = caret.width();
    const double h = caret.height();
    const StripCase cases[] = {
        {"underline", CursorStyle::steadyUnderline, 0, h - 2, w, 2},
        {"bar", CursorStyle::blinkBar, 0, 0, 2, h},
    };
    for (const StripCase& c : cases) {
        SCOPED_TRACE(c.name);
        caret.style = c.style;
        const QImage image = drawCaret(caret, true, scale());
        const QRectF strip(c.x, c.y, c.width, c.height);
        // No other colour inside the strip means that it is filled completely, without a trace of
        // the character.
        EXPECT_EQ(countOther(image, strip, caretGrey), 0);
        // Equal counts for the whole caret and for the strip leave no grey pixel elsewhere.
        // Together with the check before it this fixes the shape exactly.
        EXPECT_EQ(countColor(image, QRectF(0, 0, w, h), caretGrey),
                  countColor(image, strip, caretGrey))
            << "nothing outside the strip";
    }
}

TEST_P(CaretDrawing, UnfocusedIsAHollowBoxThreePointsWide) {
    makePainterView();
    show("A\x1b[H");
    CaretView& caret = view_->caretView();
    const double w = caret.width();
    const double h = caret.height();
    // One block and one bar, one blinking and one steady: without focus the style makes no
    // difference to the shape.
    for (CursorStyle style : {CursorStyle::blinkBlock, CursorStyle::steadyBar}) {
        caret.style = style;
        const QImage image = drawCaret(caret, false, scale());
        // The four sides are checked as full strips that overlap in the corners, so a gap at a
        // corner would be found as well.
        EXPECT_EQ(countOther(image, QRectF(0, 0, w, 3), caretGrey), 0);
        EXPECT_EQ(countOther(image, QRectF(0, h - 3, w, 3), caretGrey), 0);
        EXPECT_EQ(countOther(image, QRectF(0, 0, 3, h), caretGrey), 0);
        EXPECT_EQ(countOther(image, QRectF(w - 3, 0, 3, h), caretGrey), 0);
        // Taking three points off each side leaves an inside of w - 6 by h - 6, which must still
        // be as transparent as the fill.
        EXPECT_EQ(countOther(image, QRectF(3, 3, w - 6, h - 6), Qt::transparent), 0)
            << "no character, nothing inside";
    }
}

TEST_P(CaretDrawing, BlockCentresAWideCharacterOverBothCells) {
    makePainterView();
    show("\u4e2d\x1b[H");
    CaretView& caret = view_->caretView();
    ASSERT_EQ(caret.glyphColumnWidth(), 2);
    caret.style = CursorStyle::steadyBlock;
    const QImage image = drawCaret(caret, true, scale());
    // The character in the caret text colour (the background, black) over the caret colour.
    int left = image.width();
    // The bounds start out crossed, left at the image's width and right at -1. If no pixel differs
    // from the grey they stay crossed, and the assertion after the loops fails instead of
    // measuring nothing.
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != caretGrey) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    ASSERT_GE(right, left);
    // right is the last pixel included, hence the + 1: pixels 4 to 15 in an image 20 wide give (4
    // + 15 + 1) / 2 = 10, the exact middle. The tolerance is 1.5 points, scaled to pixels.
    EXPECT_NEAR((left + right + 1) / 2.0, image.width() / 2.0, 1.5 * scale());
    EXPECT_NEAR(caret.width(), 2 * cellWidth(), 1);
}

TEST_P(CaretDrawing, OnARightToLeftRowTheCaretSitsOnTheVisualCell) {
    makePainterView();
    // A right-to-left paragraph: logical column 0 is shown far from the left edge.
    show("\u05d0\u05d1\u05d2\x1b[H");
    const ScreenReader screen = view_->emulator().screen();
    const BufferRow row = screen.screenRow(0).bufferRow;
    const int visual = view_->textLayout().visualOrder(row, screen.cols(), screen).visualColumn(0);
    // Were the visual column 0, the position check below would pass even if the caret ignored the
    // reordering.
    ASSERT_GT(visual, 0);
    EXPECT_NEAR(view_->caretView().x(), visual * cellWidth(), 1);
}

TEST_P(CaretDrawing, BlockOverAPowerlineSeparatorDrawsTheTriangle) {
    makePainterView();
    show("\ue0b0\x1b[H");
    CaretView& caret = view_->caretView();
    // The separator has to be recognised by its code point first; the triangle checked below
    // depends on it.
    ASSERT_EQ(caret.powerlineCodePoint(), std::optional<std::uint32_t>(0xE0B0));
    caret.style = CursorStyle::steadyBlock;
    const QImage image = drawCaret(caret, true, scale());
    const double w = caret.width();
    const double h = caret.height();
    // Text colour (black) along the flat side, caret colour in the corners by the tip.
    EXPECT_EQ(at(image, 0.5 / scale(), h / 2), QColor(Qt::black));
    // Half a device pixel, turned into points, hits the middle of the outermost pixel: 0.25 points
    // from the edge at a scale of 2.
    EXPECT_EQ(at(image, w - 0.5 / scale(), 0.5 / scale()), caretGrey);
    EXPECT_EQ(at(image, w - 0.5 / scale(), h - 0.5 / scale()), caretGrey);
}

TEST_P(CaretDrawing, BlockOverHiddenBlinkingTextIsBlank) {
    makePainterView();
    // Text blinks only while the application is active; without this the hidden phase would never
    // come.
    view_->setApplicationActive(true);
    show("\x1b[5mX\x1b[0m\x1b[H");
    // Into the hidden phase of text blink.
    timing_->advance(std::chrono::nanoseconds(TerminalView::textBlinkPeriodNs));
    // Longer than one display delay, so a pass scheduled by the phase change has run as well.
    timing_->advance(std::chrono::milliseconds(20));
    ASSERT_FALSE(view_->textBlinkVisible());
    // The caret keeps its own copy of the text under it, so it is refreshed now that the hidden
    // phase is known to have been reached.
    view_->updateCaretView();
    CaretView& caret = view_->caretView();
    // A space takes the place of the X, so the block is drawn plain and does not show a character
    // its row is hiding.
    EXPECT_EQ(caret.text(), std::optional<std::u16string>(u" "));
    caret.style = CursorStyle::steadyBlock;
    const QImage image = drawCaret(caret, true, scale());
    EXPECT_EQ(countOther(image, QRectF(0, 0, caret.width(), caret.height()), caretGrey), 0);
}

TEST_P(CaretDrawing, BlockKeepsTheRowsEmojiPresentation) {
    makePainterView();
    // U+263A has a text presentation by default; the row asks for the emoji one.
    show("\u263a\x1b[H");
    const ScreenReader screen = view_->emulator().screen();
    const VisibleRow row = screen.screenRow(0);
    const RowSegments segments =
        view_->textLayout().buildRowSegments(row.bufferRow, row.line, screen.cols(), screen);
    ASSERT_FALSE(segments.segments.empty());
    const std::u16string& rowText = segments.segments.front().text;
    // U+263A and the selector U+FE0F take one UTF-16 unit each, so two units hold the whole
    // sequence compared next.
    ASSERT_GE(rowText.size(), 2U);
    EXPECT_EQ(rowText.substr(0, 2), u"\u263a\ufe0f");
    // The caret must carry the same selector as the row, or the character would change its look
    // when the cursor lands on it.
    EXPECT_EQ(view_->caretView().text(), std::optional<std::u16string>(u"\u263a\ufe0f"));
}

INSTANTIATE_TEST_SUITE_P(Scales, CaretDrawing, painterCases(), painterCaseName);

// Focus on the offscreen platform, where window activation is the application's own.
class CaretBlink : public ViewFixture {
protected:
    void SetUp() override {
        // Qt reads this variable when the application object is created, so it is set before the
        // base set-up runs, and removed only after the base has torn down.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ViewFixture::SetUp();
    }
    void TearDown() override {
        ViewFixture::TearDown();
        qunsetenv("QT_QPA_PLATFORM");
    }
    // Turning focus on needs an active window first, and the wait gives the activation time to
    // arrive. Turning it off only clears the view's flag; the window stays active.
    void focus(bool on) {
        if (on) {
            window_->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        }
        view_->setHasFocus(on);
    }
};

TEST_F(CaretBlink, BlinksOnlyWhileFocusedInABlinkingStyle) {
    makeView(QSize(400, 200));
    CaretView& caret = view_->caretView();
    EXPECT_EQ(caret.objectName(), QStringLiteral("CaretView"));
    EXPECT_TRUE(caret.testAttribute(Qt::WA_TransparentForMouseEvents));
    struct Case {
        const char* name;
        CursorStyle style;
        bool focused;
        // When false, focus is ignored. The table follows one rule: the caret blinks if its style
        // does and it is either focused or not tracking focus. An unfocused, untracked blinking
        // block therefore blinks.
        bool tracksFocus;
        bool blinks;
    };
    const Case cases[] = {
        {"blinking block, focused", CursorStyle::blinkBlock, true, true, true},
        {"blinking bar, focused", CursorStyle::blinkBar, true, true, true},
        {"steady bar, focused", CursorStyle::steadyBar, true, true, false},
        {"blinking underline, unfocused", CursorStyle::blinkUnderline, false, true, false},
        {"blinking block, unfocused, not tracking", CursorStyle::blinkBlock, false, false, true},
        {"steady block, not tracking", CursorStyle::steadyBlock, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        caret.tracksFocus = c.tracksFocus;
        caret.style = c.style;
        focus(c.focused);
        // The two fields are assigned directly, so the animation is brought in line with them by
        // this call.
        caret.updateAnimation();
        // A caret that does not blink must have no animation at all, not merely a stopped one.
        ASSERT_EQ(caret.blinkAnimation() != nullptr, c.blinks);
        EXPECT_EQ(caret.opacity(), 1.0) << "every change restarts from fully opaque";
        if (c.blinks) {
            const QVariantAnimation& blink = *caret.blinkAnimation();
            EXPECT_EQ(blink.state(), QAbstractAnimation::Running);
            EXPECT_EQ(blink.duration(), 700);
            EXPECT_EQ(blink.startValue().toDouble(), 1.0);
            EXPECT_EQ(blink.endValue().toDouble(), 0.0);
            EXPECT_EQ(blink.easingCurve(), CaretView::easeIn());
        }
    }
}

TEST_F(CaretBlink, FollowsTheViewsFocusAndStyleChanges) {
    makeView(QSize(400, 200));
    CaretView& caret = view_->caretView();
    view_->cursorStyleChanged(CursorStyle::blinkBar);
    focus(true);
    EXPECT_NE(caret.blinkAnimation(), nullptr);
    focus(false);
    EXPECT_EQ(caret.blinkAnimation(), nullptr);
    focus(true);
    // A style arriving through the view's callback takes effect without a call to updateAnimation
    // here, and it ends the blink even though the focus stays.
    view_->cursorStyleChanged(CursorStyle::steadyBar);
    EXPECT_EQ(caret.blinkAnimation(), nullptr);
    EXPECT_EQ(caret.opacity(), 1.0);
}

TEST_F(CaretBlink, AMovedCaretRestartsFullyVisible) {
    makeView(QSize(400, 200));
    CaretView& caret = view_->caretView();
    // Blinking regardless of focus spares this test from activating the window.
    caret.tracksFocus = false;
    view_->cursorStyleChanged(CursorStyle::blinkBlock);
    ASSERT_NE(caret.blinkAnimation(), nullptr);
    // The accessor hands out a const pointer; the cast lets the test move the animation's own
    // clock instead of waiting in real time.
    auto* blink = const_cast<QVariantAnimation*>(caret.blinkAnimation());
    // At 600 of 700 ms the fade is nearly through, so a caret left where it was could not pass for
    // fully opaque afterwards.
    blink->setCurrentTime(600);
    ASSERT_LT(caret.opacity(), 0.5);
    feed("abc");
    // The feed alone does not move the caret; the display pass does, and 20 ms is longer than its
    // delay.
    timing_->advance(std::chrono::milliseconds(20));
    EXPECT_EQ(caret.opacity(), 1.0);
    // The animation is fetched again rather than reached through blink, so the check holds whether
    // the restart reused the object or replaced it.
    ASSERT_NE(caret.blinkAnimation(), nullptr);
    EXPECT_LT(caret.blinkAnimation()->currentTime(), 600);
}

TEST_F(CaretBlink, FadesForthAndBackWithTheTimingSet) {
    makeView(QSize(400, 200));
    CaretView& caret = view_->caretView();
    caret.tracksFocus = false;
    caret.style = CursorStyle::blinkBlock;
    // The timing is set before updateAnimation, so that the animation it starts already uses the
    // 450 ms and the other curve.
    caret.setBlinkTiming(450, CaretView::easeInOut());
    caret.updateAnimation();
    ASSERT_NE(caret.blinkAnimation(), nullptr);
    auto* blink = const_cast<QVariantAnimation*>(caret.blinkAnimation());
    EXPECT_EQ(blink->duration(), 450);
    EXPECT_EQ(blink->easingCurve(), CaretView::easeInOut());
    // Halfway through ease-in-out is halfway down.
    blink->setCurrentTime(225);
    EXPECT_NEAR(caret.opacity(), 0.5, 0.01);
    // At the end of a fade it turns round and runs back up.
    QTRY_VERIFY_WITH_TIMEOUT(blink->direction() == QAbstractAnimation::Backward, 10000);
    // These waits run the event loop in real time, because the animation is driven by Qt and not
    // by the stepped clock.
    QTRY_VERIFY_WITH_TIMEOUT(blink->direction() == QAbstractAnimation::Forward, 10000);
    // Having gone down and up once it is still running: a turn must not end the blink.
    EXPECT_EQ(blink->state(), QAbstractAnimation::Running);
}

} // namespace
} // namespace brisel::testing
