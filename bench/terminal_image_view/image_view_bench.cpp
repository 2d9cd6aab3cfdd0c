// A 4K photograph (ImageMagick's plasma, 3840x2160, a PNG of about 13 MB) sent by a child on a
// pseudo-terminal in 4096-byte a=T chunks, then CSI c; the child times itself from its first
// write to the arrival of the DA reply. Once in the local-process view drawn by the CPU pass,
// once in kitty (Debian's, `--config NONE`) under the same X display, rounds alternating. Goal:
// the view no slower than kitty. Run under tools/test-env (Xvfb; kitty draws with llvmpipe).
#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <support/temporary_folder.h>
#include <terminal/view/local_process_terminal_view.h>

#include "../common/bench_application.h"
#include "../common/kitty_peer.h"
#include "../common/kitty_photo_child.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

QApplication& app() {
    return nerim::bench::benchApplication("bench_terminal_image_view");
}

class EndWatcher final : public LocalProcessTerminalViewDelegate {
public:
    bool ended = false;
    void processEnded(LocalProcessTerminalView&, const ProcessExit&) override { ended = true; }
};

struct ViewRun {
    double seconds = -1;
    bool imageShown = false;
};

ViewRun runView(const fs::path& child, const fs::path& escapes, const fs::path& result) {
    fs::remove(result);
    QWidget window;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    auto owned = std::make_unique<LocalProcessTerminalView>(nullptr, font);
    LocalProcessTerminalView* view = owned.get();
    layout->addWidget(owned.release());
    window.resize(800, 600);
    window.show();
    QApplication::processEvents();
    auto watcher = std::make_shared<EndWatcher>();
    view->setProcessDelegate(watcher);
    view->startProcess("/usr/bin/python3", {child.string(), escapes.string(), result.string()});
    QElapsedTimer deadline;
    deadline.start();
    while (!watcher->ended && deadline.elapsed() < 300'000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    ViewRun run;
    run.seconds = nerim::bench::childSeconds(result);
    const ScreenReader screen = view->emulator().screen();
    for (int row = 0; row < screen.rows() && !run.imageShown; ++row) {
        const auto& images = screen.screenRow(row).line.images();
        run.imageShown = images && !images->empty();
    }
    return run;
}

/// kitty's time, or a negative value when it cannot run here.
double runKitty(const fs::path& child, const fs::path& escapes, const fs::path& result) {
    fs::remove(result);
    const bool ran = nerim::bench::runInKitty(
        {"-o", "initial_window_width=800", "-o", "initial_window_height=600", "-o",
         "remember_window_size=no"},
        {"/usr/bin/python3", QString::fromStdString(child.string()),
         QString::fromStdString(escapes.string()), QString::fromStdString(result.string())});
    if (!ran) {
        return -1;
    }
    return nerim::bench::childSeconds(result);
}

void BM_Kitty4KDisplayAgainstKitty(benchmark::State& state) {
    app();
    nerim::test::TemporaryFolder folder;
    const fs::path escapes = folder.path() / "photo.escapes";
    if (!nerim::bench::writeKitty4KEscapes(folder.path(), escapes)) {
        state.SkipWithError("ImageMagick's convert is needed to make the photograph");
        return;
    }
    const fs::path child = folder.path() / "child.py";
    std::ofstream(child) << nerim::bench::kittyTimingChild;
    const fs::path result = folder.path() / "result.ns";
    constexpr double none = std::numeric_limits<double>::infinity();
    double viewBest = none;
    double kittyBest = none;
    bool shown = true;
    for (auto _ : state) {
        // Alternate which terminal goes first, so neither always meets a warm or cold cache.
        for (int round = 0; round < 3; ++round) {
            const bool viewFirst = round % 2 == 0;
            double kitty = viewFirst ? -1 : runKitty(child, escapes, result);
            const ViewRun view = runView(child, escapes, result);
            if (viewFirst) {
                kitty = runKitty(child, escapes, result);
            }
            std::printf("round %d: view %.3f s, kitty %.3f s\n", round, view.seconds, kitty);
            shown = shown && view.imageShown;
            if (view.seconds > 0) {
                viewBest = std::min(viewBest, view.seconds);
            }
            if (kitty > 0) {
                kittyBest = std::min(kittyBest, kitty);
            }
        }
    }
    if (viewBest == none) {
        state.SkipWithError("the view's child reported no time");
        return;
    }
    state.counters["view_s"] = viewBest;
    state.counters["kitty_s"] = kittyBest == none ? -1 : kittyBest;
    state.counters["ratio_to_kitty"] = kittyBest == none ? -1 : viewBest / kittyBest;
    state.counters["image_shown"] = shown ? 1 : 0;
}
BENCHMARK(BM_Kitty4KDisplayAgainstKitty)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace brisel
