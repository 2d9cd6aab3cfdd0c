// The GPU path's cursor follows the same focus rule as the CPU path's caret: the view's focus
// flag and its window being the active one, unless the caret does not track focus. Both are
// drawn in a real window; the window is made inactive by activating a second one.
#include <QPainter>

#include "gl_fixture.h"

namespace brisel::testing {
namespace {

struct FocusCase {
    const char* name;
    bool tracksFocus;
    bool focusFlag;
    bool windowActive;
    bool filled;
    friend void PrintTo(const FocusCase& c, std::ostream* out) { *out << c.name; }
};

class GlCursorFocus : public GlViewFixture, public ::testing::WithParamInterface<FocusCase> {
protected:
    void TearDown() override {
        other_.reset();
        GlViewFixture::TearDown();
    }
    /// Makes the test's window the active one, or another window active instead.
    bool setWindowActive(bool active) {
        if (active) {
            window_->activateWindow();
            return QTest::qWaitForWindowActive(window_.get(), 10'000);
        }
        if (!other_) {
            other_ = std::make_unique<QWidget>();
            // Away from the test's window: its showing exposes nothing there.
            other_->setGeometry(1500, 900, 120, 80);
            other_->show();
        }
        other_->activateWindow();
        return QTest::qWaitFor([&] { return other_->isActiveWindow() && !view_->isActiveWindow(); },
                               10'000);
    }
    /// Is the cursor's cell (column 0, row 1) filled, judged by its centre pixel?
    bool filledIn(const QImage& image) const {
        const double s = ratio();
        const CellSize cell = *view_->cellDimension();
        const QPoint centre(static_cast<int>(cell.width * s / 2),
                            static_cast<int>(cell.height * s * 1.5));
        return channelDifference(image.pixel(centre), qRgb(0, 0, 0)) > 64;
    }
    /// Is the cell's left edge drawn in the caret's colour (both filled and hollow cursors)?
    bool edgeDrawnIn(const QImage& image) const {
        const double s = ratio();
        const CellSize cell = *view_->cellDimension();
        const QPoint edge(0, static_cast<int>(cell.height * s * 1.5));
        return channelDifference(image.pixel(edge), qRgb(0, 0, 0)) > 64;
    }
    /// The CPU path's drawing with its caret painted over it, device pixels.
    QImage cpuImageWithCaret() {
        QImage image = cpuImage();
        const double s = ratio();
        image.setDevicePixelRatio(s);
        {
            QPainter painter(&image);
            CaretView& caret = view_->caretView();
            caret.render(&painter, caret.mapTo(view_, QPoint(0, 0)), QRegion(),
                         QWidget::DrawChildren);
        }
        image.setDevicePixelRatio(1);
        return image;
    }

    std::unique_ptr<QWidget> other_;
};

TEST_P(GlCursorFocus, BothPathsFollowTheCaretsRule) {
    const FocusCase& c = GetParam();
    TerminalView& view = makeGlView(20, 3);
    // A steady block on an empty cell: filled or hollow, nothing blinks, no glyph under it.
    show("ab\r\n\x1b[2 q");
    view.caretView().tracksFocus = c.tracksFocus;
    // The GPU path starts focused in the active window, then the window and focus change
    // under it and a frame follows. (Qt makes the window anew for OpenGL composition when the
    // GPU view first shows, so the window is activated after that.)
    view.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames()) << "no frame presented";
    ASSERT_TRUE(setWindowActive(true));
    view.setHasFocus(true);
    ASSERT_TRUE(waitForNextFrame());
    ASSERT_TRUE(filledIn(gpuImage()));

    const std::uint64_t before = view.glRendererStatus().presentedFrameCount;
    ASSERT_TRUE(setWindowActive(c.windowActive));
    view.setHasFocus(c.focusFlag);
    // Grabbing draws a frame of its own: wait for the requested one first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            timing_->advance(std::chrono::milliseconds(20));
            return view.glRendererStatus().presentedFrameCount > before;
        },
        20'000))
        << "the GPU path drew no frame for the change";
    const QImage gpu = gpuImage();
    EXPECT_EQ(filledIn(gpu), c.filled);
    EXPECT_TRUE(edgeDrawnIn(gpu));

    view.setUseGlRenderer(false);
    timing_->advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.caretView().isVisible(); }, 10'000));
    const QImage cpu = cpuImageWithCaret();
    EXPECT_EQ(filledIn(cpu), c.filled);
    EXPECT_TRUE(edgeDrawnIn(cpu));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlCursorFocus,
    ::testing::Values(FocusCase{"FocusedInTheActiveWindow", true, true, true, true},
                      FocusCase{"FocusedInAnInactiveWindow", true, true, false, false},
                      FocusCase{"UnfocusedInTheActiveWindow", true, false, true, false},
                      FocusCase{"NotTrackingInAnInactiveWindow", false, true, false, true},
                      FocusCase{"NotTrackingUnfocused", false, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisel::testing
