// The GPU renderer's frame build for a 200 x 60 view (per-row buffers), CPU-side time only, at
// scales 1 and 2: nothing changed (goal under 0.2 ms), one row changed (under 0.3 ms), after a
// one-line scroll, which drops the row cache (at most half the CPU path's full repaint of the
// same screen, measured in the same run: counter "cpu_full_ms" and "ratio"), and a cold
// screen of distinct CJK characters and emoji that makes the atlases grow (under 100 ms):
// "first_ms" the first such screen of a new view, "second_ms" the next (other ideographs, the
// same emoji), "warm_text_ms" later ones (only the atlases and renderer caches fresh). The
// "_cpu_ms" counters are the same frames' processor time on the building thread, which a
// loaded machine distorts less (the render workers run ahead of it: it is the critical path).
// Run under tools/test-env (pinned fonts, Xvfb for the OpenGL context).
#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <time.h>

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

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

QApplication& app() {
    return nerim::bench::benchApplication("bench_gpu_frame_build");
}

/// 6,000 distinct wide characters: CJK ideographs, every tenth an emoji.
std::string wideScreen(int offset) {
    std::string text;
    int k = offset;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols / 2; ++c, ++k) {
            const char32_t scalar =
                k % 10 == 9 ? char32_t(0x1F300 + (k / 10) % 0x250) : char32_t(0x4E00 + k);
            text += QString::fromUcs4(&scalar, 1).toStdString();
        }
        text += r + 1 < rows ? "\r\n" : "";
    }
    return text;
}

struct FrameSetup {
    QApplication& application = app();
    std::unique_ptr<TerminalView> view;
    std::shared_ptr<TerminalViewGlHost> host;
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::shared_ptr<GlDevice> device;
    std::unique_ptr<GlTerminalRenderer> renderer;

    FrameSetup() {
        view = nerim::bench::makeSizedTerminalView(cols, rows);
        host = std::make_shared<TerminalViewGlHost>(*view);
        nerim::bench::makeCoreContextCurrent(surface, context);
        device = GlDevice::make(context);
        fresh();
    }
    void fresh() { renderer = GlTerminalRenderer::make(device, host, AtlasLog{}); }
    /// A frame as the frame driver builds it: again while an atlas changed, at most six times.
    DrawData frame(double scale) {
        DrawData data;
        for (int pass = 0; pass < 6; ++pass) {
            renderer->caches().clearAtlasInvalidated();
            data = renderer->buildFrameDrawData(scale);
            if (!renderer->caches().atlasInvalidatedDuringBuild()) {
                break;
            }
        }
        return data;
    }
    /// The CPU path's full repaint of the view, in milliseconds (warm caches).
    double cpuFullRepaintMs(double scale) {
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
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) {
            paint();
        }
        const std::chrono::duration<double, std::milli> spent =
            std::chrono::steady_clock::now() - start;
        return spent.count() / runs;
    }
};

void label(benchmark::State& state, double scale) {
    state.SetLabel("scale " + std::to_string(static_cast<int>(scale)) + ", " +
                   std::to_string(cols) + "x" + std::to_string(rows));
}

void BM_GpuFrameNothingChanged(benchmark::State& state) {
    FrameSetup setup;
    const auto scale = static_cast<double>(state.range(0));
    setup.view->receiveText("\x1b[H\x1b[2J" + nerim::bench::mixedScreen(0, rows, cols));
    setup.frame(scale);
    for (auto _ : state) {
        benchmark::DoNotOptimize(setup.frame(scale));
    }
    label(state, scale);
}
BENCHMARK(BM_GpuFrameNothingChanged)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_GpuFrameOneRowChanged(benchmark::State& state) {
    FrameSetup setup;
    const auto scale = static_cast<double>(state.range(0));
    setup.view->receiveText("\x1b[H\x1b[2J" + nerim::bench::mixedScreen(0, rows, cols));
    setup.frame(scale);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.view->receiveText("\x1b[31;1H" + nerim::bench::mixedRow(n++, cols));
        state.ResumeTiming();
        benchmark::DoNotOptimize(setup.frame(scale));
    }
    label(state, scale);
}
BENCHMARK(BM_GpuFrameOneRowChanged)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_GpuFrameAfterOneLineScroll(benchmark::State& state) {
    FrameSetup setup;
    const auto scale = static_cast<double>(state.range(0));
    setup.view->receiveText("\x1b[H\x1b[2J" + nerim::bench::mixedScreen(0, rows, cols));
    setup.frame(scale);
    int next = rows;
    double spent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setup.view->receiveText("\r\n" + nerim::bench::mixedRow(next++, cols));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(setup.frame(scale));
        spent += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
    }
    const double cpu = setup.cpuFullRepaintMs(scale);
    state.counters["cpu_full_ms"] = cpu;
    state.counters["ratio"] =
        state.iterations() > 0 ? spent / static_cast<double>(state.iterations()) / cpu : 0;
    label(state, scale);
}
BENCHMARK(BM_GpuFrameAfterOneLineScroll)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_GpuFrameColdWideScreen(benchmark::State& state) {
    FrameSetup setup;
    const auto scale = static_cast<double>(state.range(0));
    int screen = 0;
    // The two screens share their emoji, not their ideographs. The first meets the text
    // layout cold (fallback fonts, glyph metrics, decoded colour glyphs), the second only for
    // its ideographs; later ones find the layout warm and only the atlases and renderer caches
    // fresh.
    double spent[3] = {0, 0, 0};
    double cpu[3] = {0, 0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        setup.fresh(); // empty atlases and caches
        setup.view->receiveText("\x1b[H\x1b[2J" + wideScreen(6000 * (screen % 2)));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        benchmark::DoNotOptimize(setup.frame(scale));
        const int kind = std::min(screen++, 2);
        cpu[kind] += threadCpuMs() - cpuStart;
        spent[kind] +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    state.counters["first_ms"] = spent[0];
    state.counters["second_ms"] = spent[1];
    state.counters["warm_text_ms"] = screen > 2 ? spent[2] / (screen - 2) : 0;
    state.counters["first_cpu_ms"] = cpu[0];
    state.counters["second_cpu_ms"] = cpu[1];
    state.counters["warm_text_cpu_ms"] = screen > 2 ? cpu[2] / (screen - 2) : 0;
    state.counters["gray_atlas"] = setup.renderer->caches().grayscaleAtlas().size();
    state.counters["color_atlas"] = setup.renderer->caches().colorAtlas().size();
    label(state, scale);
}
BENCHMARK(BM_GpuFrameColdWideScreen)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
} // namespace brisel
