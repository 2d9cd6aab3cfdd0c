/*
 * Sets up a view for one platform and scale pair, feeds it terminal bytes, and turns the result
 * into images whose pixels tests can count. A test makes the view first, then calls show(), then
 * render() or grabbed(). Positions are passed in logical units and converted with the image's own
 * device pixel ratio.
 */
#include "painter_fixture.h"

#include <QPainter>
#include <cmath>

namespace brisel::testing {

std::string painterCaseName(const ::testing::TestParamInfo<PainterCase>& info) {
    std::string name = info.param.offscreen ? "Offscreen" : "Window";
    // Rounded to a whole percentage because test names cannot hold a dot: 1.25 gives "Scale125".
    name += "Scale" + std::to_string(static_cast<int>(std::lround(info.param.scale * 100)));
    return name;
}

::testing::internal::ParamGenerator<PainterCase> painterCases() {
    return ::testing::Values(PainterCase{false, 1}, PainterCase{false, 1.25},
                             PainterCase{false, 1.5}, PainterCase{false, 2}, PainterCase{true, 1},
                             PainterCase{true, 1.25}, PainterCase{true, 1.5}, PainterCase{true, 2});
}

void PainterFixture::SetUp() {
    if (GetParam().offscreen) {
        // Qt reads this when the application object is constructed, so it must be set before the
        // base set-up runs.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ViewFixture::SetUp();
}

void PainterFixture::TearDown() {
    ViewFixture::TearDown();
    if (GetParam().offscreen) {
        qunsetenv("QT_QPA_PLATFORM");
    }
}

TerminalView& PainterFixture::makePainterView(int cols, int rows) {
    return makeGridView(cols, rows);
}

void PainterFixture::show(std::string_view bytes) {
    feed(bytes);
    // Moves the test's clock on after feeding, so that work scheduled by the bytes comes due
    // before anything is drawn.
    timing_->advance(std::chrono::milliseconds(20));
}

QImage PainterFixture::render() {
    const double s = scale();
    // Rounded up so a fractional edge still gets a pixel: 101 points at 1.25 make 126.25, hence
    // 127.
    QImage image(static_cast<int>(std::ceil(view_->width() * s)),
                 static_cast<int>(std::ceil(view_->height() * s)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(s);
    // A colour the tests don't expect, so pixels the pass leaves unpainted show up in the counts.
    image.fill(Qt::magenta);
    QPainter painter(&image);
    view_->drawWithPainter(painter, view_->emulator().screen().topRow(), view_->rect());
    return image;
}

QImage PainterFixture::grabbed() {
    // Same pixel format as render(), so the two can be compared directly.
    return view_->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

double PainterFixture::cellWidth() const {
    return view_->cellDimension()->width;
}

double PainterFixture::cellHeight() const {
    return view_->cellDimension()->height;
}

QColor PainterFixture::at(const QImage& image, double x, double y) {
    const double s = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(std::floor(x * s)),
                            static_cast<int>(std::floor(y * s)));
}

namespace {

template <typename Match>
int countPixels(const QImage& image, const QRectF& logical, Match match) {
    const double s = image.devicePixelRatio();
    // Edges are rounded, not widths, so neighbouring rectangles share an edge and no pixel is
    // counted twice or skipped.
    const int x0 = static_cast<int>(std::round(logical.left() * s));
    const int x1 = static_cast<int>(std::round(logical.right() * s));
    const int y0 = static_cast<int>(std::round(logical.top() * s));
    const int y1 = static_cast<int>(std::round(logical.bottom() * s));
    int n = 0;
    // Clipped to the image; a rectangle wholly outside it counts 0.
    for (int y = std::max(y0, 0); y < std::min(y1, image.height()); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, image.width()); ++x) {
            n += match(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return n;
}

} // namespace

int PainterFixture::countColor(const QImage& image, const QRectF& logical, const QColor& color) {
    // Compares 8-bit channels including alpha, whatever way each QColor was specified.
    return countPixels(image, logical, [&](const QColor& c) { return c.rgba() == color.rgba(); });
}

int PainterFixture::countOther(const QImage& image, const QRectF& logical, const QColor& color) {
    return countPixels(image, logical, [&](const QColor& c) { return c.rgba() != color.rgba(); });
}

} // namespace brisel::testing
