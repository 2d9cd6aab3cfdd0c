#pragma once
// The CPU draw pass of a real view at one device-pixel ratio, on the test display (Xvfb) or on
// Qt's offscreen platform: renders into an image of the view's size, or grabs the window.
#include <QImage>
#include <ostream>
#include <string>

#include "view_fixture.h"

namespace brisel::testing {

struct PainterCase {
    bool offscreen = false;
    double scale = 1;
    friend void PrintTo(const PainterCase& c, std::ostream* out) {
        *out << (c.offscreen ? "offscreen@" : "window@") << c.scale << "x";
    }
};
std::string painterCaseName(const ::testing::TestParamInfo<PainterCase>& info);
/// Both platforms at 1, 1.25, 1.5 and 2.
::testing::internal::ParamGenerator<PainterCase> painterCases();

class PainterFixture : public ViewFixture, public ::testing::WithParamInterface<PainterCase> {
protected:
    double scaleFactor() const override { return GetParam().scale; }
    void SetUp() override;
    void TearDown() override;

    /// A 40 x 8 view, black on black background with a grey foreground, steps done.
    TerminalView& makePainterView(int cols = 40, int rows = 8);
    /// Feeds and runs the display pass.
    void show(std::string_view bytes);
    /// `drawWithPainter` of the whole view into an image of its size at the scale.
    QImage render();
    /// The window's own paint (paintEvent through the backing store).
    QImage grabbed();
    double cellWidth() const;
    double cellHeight() const;
    double scale() const { return GetParam().scale; }
    /// The device pixel under the logical point.
    static QColor at(const QImage& image, double x, double y);
    /// Device pixels of the rectangle (logical) whose colour is `color` (exact).
    static int countColor(const QImage& image, const QRectF& logical, const QColor& color);
    /// Device pixels of the rectangle that differ from `color`.
    static int countOther(const QImage& image, const QRectF& logical, const QColor& color);
};

} // namespace brisel::testing
