#pragma once
// A real view in a real window under the test display with the GPU path switched on (Mesa's
// software OpenGL), and a cell-by-cell comparison of its frames with the CPU path's drawing.
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <terminal/view/gl_view.h>

#include "view_fixture.h"

namespace brisel::testing {

/// Can this display give an OpenGL 3.3 core context at all?
bool glContextAvailable();

/// Largest difference of one colour channel between two pixels.
int channelDifference(QRgb a, QRgb b);

/// How a cell may differ between the two paths: pixels whose largest channel difference is
/// above `pixelTolerance` count, and the cell fails when more than `allowedPixels` do.
struct CellTolerance {
    int pixelTolerance = 0;
    int allowedPixels = 0;
    /// Not compared at all (a cell only one path draws into, such as the cursor's).
    bool skip = false;
};

struct CellMismatch {
    int col = 0;
    int row = 0;
    int differingPixels = 0;
    int largestDifference = 0;
};

/// Compares `a` and `b` (same size, device pixels) cell by cell on a grid of `cellWidth` x
/// `cellHeight` device pixels; `tolerance` gives each cell's rule, except that a cell of one
/// colour in `a` (a background, a fill) must match exactly.
std::vector<CellMismatch> compareCells(const QImage& a, const QImage& b, double cellWidth,
                                       double cellHeight, std::int64_t cols, std::int64_t rows,
                                       const std::function<CellTolerance(int, int)>& tolerance);

/// The GPU path's drawing of the view and the CPU path's at the window's ratio, device pixels.
QImage gpuImageOf(TerminalView& view);
QImage cpuImageOf(TerminalView& view);
/// Cells of the view that differ between the two paths beyond the glyph rule (`loose` cells
/// excepted).
std::vector<CellMismatch> compareWithCpuPath(TerminalView& view,
                                             const std::function<bool(int, int)>& loose = {});
std::string describe(const std::vector<CellMismatch>& mismatches);

class GlViewFixture : public ViewFixture {
protected:
    void SetUp() override;
    /// A view of `cols` x `rows` cells, black background, grey text, display passes done.
    TerminalView& makeGlView(int cols, int rows, int fontPixels = 13);
    void show(std::string_view bytes);
    /// Waits until the GPU path has presented `count` frames since it was switched on.
    bool waitForFrames(std::uint64_t count = 1);
    /// Waits for the next presented frame after a change.
    bool waitForNextFrame();
    /// The GPU path's drawing of the view, device pixels.
    QImage gpuImage();
    /// The CPU path's drawing of the view at the window's ratio, device pixels.
    QImage cpuImage();
    double ratio() const;
};

} // namespace brisel::testing
