#pragma once
// The set-up the GPU frame benchmarks share: a terminal view of `cols` x `rows` cells in the
// pinned monospace font without a window, and an OpenGL 3.3 core context made current on an
// offscreen surface.

#include <QFont>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <terminal/view/terminal_view.h>

namespace nerim::bench {

/// A view whose size holds exactly `cols` x `rows` cells and its scroller.
inline std::unique_ptr<brisel::TerminalView> makeSizedTerminalView(int cols, int rows) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    brisel::TerminalOptions options = brisel::TerminalOptions::defaultOptions();
    options.cols = cols;
    options.rows = rows;
    auto view = std::make_unique<brisel::TerminalView>(nullptr, font, options);
    const brisel::CellSize cell = *view->cellDimension();
    view->resize(static_cast<int>(std::ceil(cols * cell.width)) + view->scrollerExtent(),
                 static_cast<int>(std::ceil(rows * cell.height)));
    view->resizeToFitBounds();
    return view;
}

/// Creates `context` for OpenGL 3.3 core and makes it current on `surface`; throws when the
/// display offers no such context.
inline void makeCoreContextCurrent(QOffscreenSurface& surface, QOpenGLContext& context) {
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    surface.setFormat(format);
    surface.create();
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&surface)) {
        throw std::runtime_error("no OpenGL 3.3 core context");
    }
}

} // namespace nerim::bench
