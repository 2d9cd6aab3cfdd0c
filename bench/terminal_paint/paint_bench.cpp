// The CPU draw pass of a 200 x 60 view into an image of the view's size with warm glyph caches:
// every row new, the same screen after a one-line scroll (its rows drawn before: row images),
// and one changed row. Goals at scale 1: under 8 ms, under 4 ms and under 0.5 ms; every row
// new at scale 2 under 16.7 ms. "Every row drawn" is the same screen again with the row images
// off: the drawing alone, without the work of a new screen's lines.
// The scale is the process's: run it again with QT_SCALE_FACTOR=2. Run under tools/test-env
// (pinned fonts).
#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <terminal/view/terminal_view.h>

#include "../common/bench_application.h"

namespace brisel {
namespace {

QApplication& app() {
    return nerim::bench::benchApplication("bench_terminal_paint",
                                          nerim::bench::WithoutDisplay::offscreen);
}

/// A screen of mixed text: plain, coloured runs, bold, underlined, box drawing.
std::string screenText(int rows, int first) {
    std::string text;
    for (int r = 0; r < rows; ++r) {
        const int n = first + r;
        std::string line = "\x1b[0m" + std::to_string(n) + " ";
        line += "\x1b[3" + std::to_string(1 + n % 7) + "mcoloured text " + "\x1b[1mbold\x1b[22m ";
        line += "\x1b[4munderlined\x1b[24m \x1b[0m\u2502 ";
        int cells = static_cast<int>(std::to_string(n).size()) + 1 + 14 + 5 + 11 + 2;
        while (cells < 199) {
            line += static_cast<char>('a' + (cells * 7 + n) % 26);
            ++cells;
        }
        text += line + (r + 1 < rows ? "\r\n" : "");
    }
    return text;
}

struct PaintSetup {
    QApplication& application = app();
    QWidget window;
    TerminalView* view = nullptr;
    QImage image;
    double scale = 1;

    PaintSetup() {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(13);
        TerminalOptions options = TerminalOptions::defaultOptions();
        options.cols = 200;
        options.rows = 60;
        auto owned = std::make_unique<TerminalView>(nullptr, font, options);
        view = owned.get();
        layout->addWidget(owned.release());
        const CellSize cell = *view->cellDimension();
        window.resize(static_cast<int>(std::ceil(200 * cell.width)) + view->scrollerExtent(),
                      static_cast<int>(std::ceil(60 * cell.height)));
        window.show();
        QApplication::processEvents();
        view->resizeToFitBounds();
        scale = view->backingScale();
        image = QImage(static_cast<int>(std::ceil(view->width() * scale)),
                       static_cast<int>(std::ceil(view->height() * scale)),
                       QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        view->receiveText("\x1b[H\x1b[2J" + screenText(60, 0));
        draw(view->rect());
    }
    void draw(const QRect& dirty) {
        QPainter painter(&image);
        view->drawWithPainter(painter, view->emulator().screen().topRow(), dirty);
    }
};

void label(benchmark::State& state, const PaintSetup& setup) {
    state.SetLabel("scale " + std::to_string(setup.scale).substr(0, 4) + ", " +
                   std::to_string(setup.view->emulator().cols()) + "x" +
                   std::to_string(setup.view->emulator().rows()));
}

void BM_PaintAllRows(benchmark::State& state) {
    PaintSetup setup;
    int next = 60;
    for (auto _ : state) {
        state.PauseTiming();
        // A new screen over the old one: every line changed, no row image applies.
        setup.view->receiveText("\x1b[H" + screenText(60, next));
        next += 60;
        state.ResumeTiming();
        setup.draw(setup.view->rect());
    }
    label(state, setup);
}
BENCHMARK(BM_PaintAllRows)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PaintEveryRowDrawn(benchmark::State& state) {
    PaintSetup setup;
    setup.view->setPainterRowImages(false);
    for (auto _ : state) {
        setup.draw(setup.view->rect());
    }
    label(state, setup);
}
BENCHMARK(BM_PaintEveryRowDrawn)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PaintAfterOneLineScroll(benchmark::State& state) {
    PaintSetup setup;
    int next = 60;
    for (auto _ : state) {
        state.PauseTiming();
        // One more line at the bottom: every row but the last was drawn before, one row up.
        setup.view->receiveText("\r\n" + screenText(1, next++));
        state.ResumeTiming();
        setup.draw(setup.view->rect());
    }
    label(state, setup);
}
BENCHMARK(BM_PaintAfterOneLineScroll)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_PaintOneChangedRow(benchmark::State& state) {
    PaintSetup setup;
    const CellSize cell = *setup.view->cellDimension();
    const QRect row(0, static_cast<int>(30 * cell.height), setup.view->width(),
                    static_cast<int>(std::ceil(cell.height)));
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.view->receiveText("\x1b[31;1H" + screenText(1, n++));
        state.ResumeTiming();
        setup.draw(row);
    }
    label(state, setup);
}
BENCHMARK(BM_PaintOneChangedRow)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace
} // namespace brisel
