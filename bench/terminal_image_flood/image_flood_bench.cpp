// Image floods a hostile program can send, through a real view's receiveBytes: a 40-byte
// kitty placement of one pixel over 5,000 x 5,000 cells (once, and 40 times at the home
// position), an 800 x 456 sixel redrawn in place 1,000 and 3,000 times, a 1.7 KB sixel whose
// repeats reach 10,000 x 10,000 pixels, and 388 KB of zlib data declaring 10,000 x 10,000
// RGBA. Each prints the growth of the process's peak resident memory over its start (the
// kernel's high-water mark is reset before each) beside the goal: within the image budget of
// one terminal (the placed pixels' 256 MiB plus the kitty store's 320 MiB), and time linear in
// the input (the per-redraw time of 3,000 redraws near that of 1,000).
// Run under tools/test-env (pinned fonts); drawing is real, on Qt's offscreen platform.
#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <terminal/view/terminal_view.h>

#include "../common/bench_application.h"

namespace brisel {
namespace {

constexpr double mebibyte = 1024.0 * 1024.0;
constexpr double budgetMiB = 256.0 + 320.0;

QApplication& app() {
    return nerim::bench::benchApplication("bench_terminal_image_flood",
                                          nerim::bench::WithoutDisplay::offscreen);
}

// A size of /proc/self/status in bytes: "VmHWM:" the resident high-water mark, "VmRSS:" the
// resident size now.
double statusBytes(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stod(line.substr(key.size())) * 1024.0;
        }
    }
    return 0;
}
// The high-water mark back to the present size.
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string sixel(int width, int height) {
    std::string text = "\x1bPq#0;2;100;0;0";
    for (int band = 0; band < (height + 5) / 6; ++band) {
        text += "#0!" + std::to_string(width) + "~-";
    }
    return text + "\x1b\\";
}

std::string kittyZlibFlood() {
    // 10,000 x 10,000 RGBA of one value, deflated.
    const std::vector<Bytef> pixels(400'000'000, 0x5a);
    uLongf size = compressBound(static_cast<uLong>(pixels.size()));
    QByteArray compressed(static_cast<qsizetype>(size), '\0');
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, pixels.data(),
              static_cast<uLong>(pixels.size()), 9);
    compressed.resize(static_cast<qsizetype>(size));
    const std::string encoded = compressed.toBase64().toStdString();
    return "\x1b_Ga=T,f=32,s=10000,v=10000,o=z,q=2;" + encoded + "\x1b\\";
}

struct Flood {
    const char* name;
    std::string bytes;
    int times;
};

Flood flood(int which) {
    const std::string pixel = "\x1b_Ga=T,f=24,s=1,v=1,c=5000,r=5000;/wAA\x1b\\";
    switch (which) {
    case 0:
        return {"kitty 1x1 over 5000x5000 cells", pixel, 1};
    case 1:
        return {"kitty 1x1 over 5000x5000 cells, 40 at home", "\x1b[H" + pixel, 40};
    case 2:
        return {"sixel 800x456 redrawn in place", "\x1b[H" + sixel(800, 456), 1'000};
    case 3:
        return {"sixel 800x456 redrawn in place", "\x1b[H" + sixel(800, 456), 3'000};
    case 4: {
        // A band 10,000 wide, 1,666 graphics new lines, another band: 10,000 x 10,000.
        const std::string repeats =
            "\x1bPq#0;2;100;0;0#0!10000~" + std::string(1'666, '-') + "#0!10000~\x1b\\";
        return {"sixel of 1.7 KB reaching 10000x10000", repeats, 1};
    }
    default:
        return {"kitty zlib declaring 10000x10000 RGBA", kittyZlibFlood(), 1};
    }
}

void imageFlood(benchmark::State& state) {
    app();
    const Flood f = flood(static_cast<int>(state.range(0)));
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.scrollback = 10'000;
    double seconds = 0;
    double growth = 0;
    for (auto _ : state) {
        TerminalView view(nullptr, std::nullopt, options);
        view.resize(1200, 800);
        view.show();
        QCoreApplication::processEvents();
        resetPeakResident();
        const double start = statusBytes("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < f.times; ++i) {
            view.receiveText(f.bytes);
        }
        view.displayNow();
        view.repaint();
        seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        growth = (statusBytes("VmHWM:") - start) / mebibyte;
        state.counters["placed_MiB"] = static_cast<double>(view.placedImageBytes()) / mebibyte;
    }
    state.counters["input_KiB"] = static_cast<double>(f.bytes.size()) * f.times / 1024.0;
    state.counters["seconds"] = seconds;
    state.counters["us_per_copy"] = seconds * 1e6 / f.times;
    state.counters["peak_growth_MiB"] = growth;
    state.counters["goal_MiB"] = budgetMiB;
    state.SetLabel(std::string(f.name) + " x" + std::to_string(f.times) +
                   (growth <= budgetMiB ? ": within the budget" : ": OVER THE BUDGET"));
}

BENCHMARK(imageFlood)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace brisel
