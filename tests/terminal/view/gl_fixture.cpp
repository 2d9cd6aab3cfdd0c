/*
 * Draws one terminal view through the GPU path and through the CPU painter, brings both results to
 * ARGB32 images in device pixels, and compares them cell by cell. The fixture skips a test at
 * set-up when no suitable OpenGL context can be made. The waits advance the test clock by hand
 * while Qt's event loop runs, because display passes follow that clock and presented frames need
 * the loop. The GPU path must be switched on before waiting for frames or grabbing its image.
 */
#include "gl_fixture.h"

#include <QOffscreenSurface>
#include <QPainter>
#include <QSurfaceFormat>
#include <algorithm>
#include <cmath>

#include <support/gl_drivers.h>

namespace brisel::testing {

bool glContextAvailable() {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    // Declared before the context, so it is destroyed after it.
    QOffscreenSurface surface;
    surface.setFormat(format);
    surface.create();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface)) {
        return false;
    }
    nerim::test::keepGlDriversLoaded();
    // A context can be created with a lower version or another profile than requested, so what was
    // actually given is checked: 4.1 core passes, 3.2 core does not.
    const QSurfaceFormat actual = context.format();
    const bool ok =
        actual.profile() == QSurfaceFormat::CoreProfile &&
        (actual.majorVersion() > 3 || (actual.majorVersion() == 3 && actual.minorVersion() >= 3));
    context.doneCurrent();
    return ok;
}

int channelDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

// The image `a` is the reference, since only its pixels decide whether a cell is flat; swapping
// the images changes the result. Both must hold 32-bit ARGB pixels, because scan lines are read
// directly as QRgb.
std::vector<CellMismatch> compareCells(const QImage& a, const QImage& b, double cellWidth,
                                       double cellHeight, std::int64_t cols, std::int64_t rows,
                                       const std::function<CellTolerance(int, int)>& tolerance) {
    std::vector<CellMismatch> out;
    const int rowCount = static_cast<int>(rows);
    const int colCount = static_cast<int>(cols);
    for (int row = 0; row < rowCount; ++row) {
        for (int col = 0; col < colCount; ++col) {
            CellTolerance t = tolerance(col, row);
            if (t.skip) {
                continue;
            }
            // Neighbouring cells round the same product for their common edge, so fractional
            // widths leave no gap or overlap: at 7.5 pixels, cell 0 covers 0 to 7 and cell 1
            // covers 8 to 14.
            const int x0 = static_cast<int>(std::round(col * cellWidth));
            const int x1 = std::min(static_cast<int>(std::round((col + 1) * cellWidth)),
                                    std::min(a.width(), b.width()));
            const int y0 = static_cast<int>(std::round(row * cellHeight));
            const int y1 = std::min(static_cast<int>(std::round((row + 1) * cellHeight)),
                                    std::min(a.height(), b.height()));
            bool flat = true;
            // Clamped because a cell may start beyond the image; its loops then run over no
            // pixels.
            const QRgb first = a.pixel(std::min(x0, a.width() - 1), std::min(y0, a.height() - 1));
            for (int y = y0; y < y1 && flat; ++y) {
                const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
                for (int x = x0; x < x1 && flat; ++x) {
                    flat = pa[x] == first;
                }
            }
            // Overrides even a loose rule, so ink spilling into a blank cell is reported.
            if (flat) {
                t = CellTolerance{0, 0};
            }
            CellMismatch m{col, row, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
                const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
                for (int x = x0; x < x1; ++x) {
                    const int d = channelDifference(pa[x], pb[x]);
                    // Includes differences within the tolerance, which are not counted below.
                    m.largestDifference = std::max(m.largestDifference, d);
                    m.differingPixels += d > t.pixelTolerance ? 1 : 0;
                }
            }
            // Under {2, 0}, a difference of 2 passes and a single pixel off by 3 fails the cell.
            if (m.differingPixels > t.allowedPixels) {
                out.push_back(m);
            }
        }
    }
    return out;
}

void GlViewFixture::SetUp() {
    ViewFixture::SetUp();
    if (!glContextAvailable()) {
        GTEST_SKIP() << "no OpenGL 3.3 core context can be made on this display";
    }
}

TerminalView& GlViewFixture::makeGlView(int cols, int rows, int fontPixels) {
    return makeGridView(cols, rows, fontPixels);
}

void GlViewFixture::show(std::string_view bytes) {
    feed(bytes);
    timing_->advance(std::chrono::milliseconds(20));
}

// `count` is a total, not a number of further frames, so a total already reached returns at once
// if the state is healthy.
bool GlViewFixture::waitForFrames(std::uint64_t count) {
    return QTest::qWaitFor(
        [&] {
            timing_->advance(std::chrono::milliseconds(20));
            return view_->glRendererStatus().presentedFrameCount >= count &&
                   view_->glRendererStatus().state == GlRendererStatus::State::healthy;
        },
        20'000);
}

bool GlViewFixture::waitForNextFrame() {
    // Read before the update is requested, so the new frame cannot be counted in the starting
    // value.
    const std::uint64_t next = view_->glRendererStatus().presentedFrameCount + 1;
    if (view_->glView() != nullptr) {
        // A view with nothing to redraw would otherwise present no frame, and the wait would run
        // out.
        view_->glView()->update();
    }
    return waitForFrames(next);
}

QImage gpuImageOf(TerminalView& view) {
    QImage image = view.glView()->grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    image.setDevicePixelRatio(1);
    return image;
}

QImage cpuImageOf(TerminalView& view) {
    const double s = view.devicePixelRatioF();
    QImage image(static_cast<int>(std::round(view.width() * s)),
                 static_cast<int>(std::round(view.height() * s)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(s);
    // Any pixel the painter leaves untouched stays magenta and shows up in the comparison.
    image.fill(Qt::magenta);
    {
        // The painter must end before the image is converted.
        QPainter painter(&image);
        view.drawWithPainter(painter, view.emulator().screen().topRow(), view.rect());
    }
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    out.setDevicePixelRatio(1);
    return out;
}

std::vector<CellMismatch> compareWithCpuPath(TerminalView& view,
                                             const std::function<bool(int, int)>& loose) {
    const double s = view.devicePixelRatioF();
    return compareCells(cpuImageOf(view), gpuImageOf(view), view.cellDimension()->width * s,
                        view.cellDimension()->height * s, view.emulator().cols(),
                        view.emulator().rows(), [&](int col, int row) {
                            // The default `loose` is empty, and calling an empty std::function
                            // throws.
                            if (loose && loose(col, row)) {
                                return CellTolerance{0, 0, true};
                            }
                            return CellTolerance{2, 0};
                        });
}

std::string describe(const std::vector<CellMismatch>& mismatches) {
    std::string out;
    for (const CellMismatch& m : mismatches) {
        out += "(" + std::to_string(m.col) + "," + std::to_string(m.row) + ": " +
               std::to_string(m.differingPixels) + " px, max " +
               std::to_string(m.largestDifference) + ") ";
    }
    return out;
}

QImage GlViewFixture::gpuImage() {
    return gpuImageOf(*view_);
}

QImage GlViewFixture::cpuImage() {
    return cpuImageOf(*view_);
}

double GlViewFixture::ratio() const {
    return view_->devicePixelRatioF();
}

} // namespace brisel::testing
