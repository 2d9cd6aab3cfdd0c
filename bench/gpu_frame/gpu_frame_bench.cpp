// The CPU time of one whole GPU frame of a 200 x 60 view: building the draw data, encoding the
// layers and submitting the GL work into a framebuffer, at scales 1 and 2. Unchanged screen
// (goal under 1 ms) and after a one-line scroll (goal under 4 ms at scale 1, the CPU path's
// budget for the same case); counters give the CPU path's full repaint of the same screen
// ("cpu_full_ms") and the ratio to it. A third case builds every row for every frame, as a
// scroll in the view does: its display pass marks the rows the emulator reports changed, and
// a scroll reports them all. The GPU's own time is not counted: each frame's fence
// is waited for outside the measurement. Run under tools/test-env (pinned fonts, Xvfb for the
// OpenGL context).
#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include <QOpenGLFunctions_3_3_Core>
#include <benchmark/benchmark.h>

#include <terminal/render/gl/gl_terminal_renderer.h>
#include <terminal/view/terminal_view.h>
#include <terminal/view/terminal_view_gl_host.h>

#include "../common/bench_application.h"
#include "../common/gl_view_setup.h"
#include "../common/mixed_screen.h"

namespace brisel {
namespace {

constexpr int cols = 200;
constexpr int rows = 60;

QApplication& app() {
    return nerim::bench::benchApplication("bench_gpu_frame");
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct FrameSetup {
    QApplication& application = app();
    std::unique_ptr<TerminalView> view;
    std::shared_ptr<TerminalViewGlHost> host;
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::shared_ptr<GlDevice> device;
    std::unique_ptr<GlTerminalRenderer> renderer;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    double scale = 1;

    explicit FrameSetup(double s) : scale(s) {
        view = nerim::bench::makeSizedTerminalView(cols, rows);
        // Without a window the view's scale is 1: scale 2 draws through the override (an own
        // framebuffer, blitted into the target).
        if (s != 1) {
            view->glScaleFactorOverride = s;
        }
        host = std::make_shared<TerminalViewGlHost>(*view);
        nerim::bench::makeCoreContextCurrent(surface, context);
        device = GlDevice::make(context);
        GlRendererCallbacks callbacks;
        callbacks.canPresentFrames = [] { return true; };
        renderer = GlTerminalRenderer::create(device, host, {}, std::move(callbacks), AtlasLog{});
        target = std::make_unique<QOpenGLFramebufferObject>(
            QSize(static_cast<int>(std::lround(view->width() * s)),
                  static_cast<int>(std::lround(view->height() * s))));
    }
    /// One frame; returns its CPU milliseconds. The GL work is then waited for, uncounted.
    double frame() {
        GlDrawTarget t;
        t.framebuffer = target->handle();
        t.pixelSize = target->size();
        t.keepsContents = true;
        const double start = threadCpuMs();
        const bool drawn = renderer->draw(t);
        const double spent = threadCpuMs() - start;
        device->gl().glFinish();
        renderer->pollFrames();
        if (!drawn) {
            throw std::runtime_error("frame refused");
        }
        return spent;
    }
    double cpuFullRepaintMs() {
        QImage image(static_cast<int>(std::ceil(view->width() * scale)),
                     static_cast<int>(std::ceil(view->height() * scale)),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        // Every row drawn: row images would make the repeats blits of the first.
        view->setPainterRowImages(false);
        const auto paint = [&] {
            QPainter painter(&image);
            view->drawWithPainter(painter, view->emulator().screen().topRow(), view->rect());
        };
        paint();
        constexpr int runs = 10;
        const double start = threadCpuMs();
        for (int i = 0; i < runs; ++i) {
            paint();
        }
        return (threadCpuMs() - start) / runs;
    }
};

void report(benchmark::State& state, FrameSetup& setup, double spent) {
    const double perFrame =
        state.iterations() > 0 ? spent / static_cast<double>(state.iterations()) : 0;
    const double cpu = setup.cpuFullRepaintMs();
    state.counters["frame_cpu_ms"] = perFrame;
    state.counters["cpu_full_ms"] = cpu;
    state.counters["ratio_to_cpu_path"] = cpu > 0 ? perFrame / cpu : 0;
    state.SetLabel("scale " + std::to_string(static_cast<int>(setup.scale)) + ", " +
                   std::to_string(cols) + "x" + std::to_string(rows));
}

void BM_GpuFrameUnchanged(benchmark::State& state) {
    FrameSetup setup(static_cast<double>(state.range(0)));
    setup.view->receiveText("\x1b[?25l\x1b[H\x1b[2J" + nerim::bench::mixedScreen(0, rows, cols));
    setup.frame();
    double spent = 0;
    for (auto _ : state) {
        spent += setup.frame();
    }
    report(state, setup, spent);
}
BENCHMARK(BM_GpuFrameUnchanged)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

/// Frames after a one-line scroll each; with `everyRowBuilt`, every row is built again.
void scrollFrames(benchmark::State& state, bool everyRowBuilt) {
    FrameSetup setup(static_cast<double>(state.range(0)));
    setup.view->receiveText("\x1b[?25l\x1b[H\x1b[2J" + nerim::bench::mixedScreen(0, rows, cols));
    setup.frame();
    int next = rows;
    double spent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.view->receiveText("\r\n" + nerim::bench::mixedRow(next++, cols));
        if (everyRowBuilt) {
            setup.renderer->clearRowCache();
        }
        state.ResumeTiming();
        spent += setup.frame();
    }
    report(state, setup, spent);
}

void BM_GpuFrameAfterOneLineScroll(benchmark::State& state) {
    scrollFrames(state, false);
}
BENCHMARK(BM_GpuFrameAfterOneLineScroll)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_GpuFrameEveryRowBuilt(benchmark::State& state) {
    scrollFrames(state, true);
}
BENCHMARK(BM_GpuFrameEveryRowBuilt)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisel
