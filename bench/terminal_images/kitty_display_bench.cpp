// Display of kitty images without a window, through the slicing delegate (cells of 10 x 20
// pixels): a 4K PNG sent in 4096-byte a=T chunks until the DA reply that follows it, fed
// in-process and written by a child on a pseudo-terminal, and the throughput of a million lines
// scrolling past one placement against the same without it (goal: at least half).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include <support/temporary_folder.h>
#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_base64.h>
#include <terminal/images/kitty_slicing_delegate.h>
#include <terminal/images/terminal_inline_images.h>
#include <terminal/process/local_process.h>
#include <terminal/process/run_loop_executor.h>

#include "../common/kitty_photo_child.h"

namespace {

/// The 4K plasma as a PNG in 4096-byte a=T chunks, then CSI c.
const std::string* pngStream() {
    static const std::optional<std::string> made = []() -> std::optional<std::string> {
        nerim::test::TemporaryFolder folder;
        const auto file = folder.path() / "photo.escapes";
        if (!nerim::bench::writeKitty4KEscapes(folder.path(), file)) {
            return std::nullopt;
        }
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return made ? &*made : nullptr;
}

struct Screen {
    explicit Screen(std::int64_t scrollback) {
        brisel::TerminalOptions options;
        options.scrollback = scrollback;
        brisel::TerminalServices services;
        services.imageHooks = images;
        terminal = std::make_unique<brisel::Terminal>(delegate, options, std::move(services));
    }
    std::shared_ptr<brisel::TerminalInlineImages> images =
        std::make_shared<brisel::TerminalInlineImages>();
    std::shared_ptr<brisel::KittySlicingDelegate> delegate =
        std::make_shared<brisel::KittySlicingDelegate>(images, std::pair{10, 20});
    std::unique_ptr<brisel::Terminal> terminal;
};

void BM_Kitty4KDisplayUntilTheDAReply(benchmark::State& state) {
    const std::string* escapes = pngStream();
    if (escapes == nullptr) {
        state.SkipWithError("ImageMagick's convert is needed to make the photograph");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        Screen screen(500);
        const auto start = std::chrono::steady_clock::now();
        screen.terminal->feed(*escapes);
        const auto end = std::chrono::steady_clock::now();
        if (screen.delegate->replies().find("\x1b[?") == std::string::npos ||
            screen.delegate->insertedImages() != 1) {
            state.SkipWithError("no image or no DA reply");
            return;
        }
        total += std::chrono::duration<double>(end - start).count();
    }
    state.counters["seconds_to_DA"] = total / static_cast<double>(state.iterations());
}

/// The slicing delegate on a real pseudo-terminal: the child's output is fed to the terminal,
/// its replies go back to the child, and the window reports cells of 10 x 20 pixels.
class PtyScreen final : public brisel::KittySlicingDelegate, public brisel::LocalProcessDelegate {
public:
    explicit PtyScreen(const std::shared_ptr<brisel::TerminalInlineImages>& images)
        : KittySlicingDelegate(images, std::pair{10, 20}) {}
    std::unique_ptr<brisel::Terminal> terminal;
    std::unique_ptr<brisel::LocalProcess> process;
    bool ended = false;

    void sendReply(brisel::Terminal&, brisel::ByteSpan bytes) override { process->send(bytes); }
    void processTerminated(brisel::LocalProcess&, const brisel::ProcessExit&) override {
        ended = true;
    }
    void dataReceived(std::span<const std::uint8_t> slice) override { terminal->feed(slice); }
    brisel::WindowSize getWindowSize() override {
        return brisel::WindowSize::clamped(terminal->rows(), terminal->cols(),
                                           terminal->cols() * 10, terminal->rows() * 20);
    }
};

// The same photograph from a child (python3) on a pseudo-terminal, timed by the child to the DA
// reply: the headless counterpart of the run against kitty in bench_terminal_image_view.
void BM_Kitty4KFromAChildUntilTheDAReply(benchmark::State& state) {
    nerim::test::TemporaryFolder folder;
    const auto escapes = folder.path() / "photo.escapes";
    if (!nerim::bench::writeKitty4KEscapes(folder.path(), escapes)) {
        state.SkipWithError("ImageMagick's convert is needed to make the photograph");
        return;
    }
    const auto child = folder.path() / "child.py";
    std::ofstream(child) << nerim::bench::kittyTimingChild;
    const auto result = folder.path() / "result.ns";
    double total = 0;
    for (auto _ : state) {
        std::filesystem::remove(result);
        auto images = std::make_shared<brisel::TerminalInlineImages>();
        auto screen = std::make_shared<PtyScreen>(images);
        brisel::TerminalServices services;
        services.imageHooks = images;
        screen->terminal = std::make_unique<brisel::Terminal>(
            screen, brisel::TerminalOptions::defaultOptions(), std::move(services));
        auto executor = std::make_shared<brisel::RunLoopExecutor>();
        screen->process = std::make_unique<brisel::LocalProcess>(screen, executor);
        screen->process->startProcess("/usr/bin/python3",
                                      {child.string(), escapes.string(), result.string()});
        executor->runUntil([&] { return screen->ended; }, std::chrono::minutes(5));
        const double seconds = nerim::bench::childSeconds(result);
        if (seconds < 0 || screen->insertedImages() != 1) {
            state.SkipWithError("no image or no time from the child");
            return;
        }
        total += seconds;
    }
    state.counters["seconds_to_DA"] = total / static_cast<double>(state.iterations());
}

/// Seconds to scroll a million lines, with one placement shown first or not.
double scrollMillion(bool withImage) {
    Screen screen(10'000);
    if (withImage) {
        const std::string pixels = nerim::bench::kittyBase64(std::string(40 * 40 * 4, '\x7f'));
        screen.terminal->feed("\x1b_Ga=T,i=1,p=1,q=2,f=32,s=40,v=40,c=4,r=2;" + pixels + "\x1b\\");
    }
    std::string block;
    for (int i = 0; i < 1000; ++i) {
        block += "line of text number " + std::to_string(i) + "\r\n";
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        screen.terminal->feed(block);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ScrollPastAPlacement(benchmark::State& state) {
    double with = 0;
    double without = 0;
    for (auto _ : state) {
        without += scrollMillion(false);
        with += scrollMillion(true);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["lines_per_s_without"] = 1e6 * n / without;
    state.counters["lines_per_s_with"] = 1e6 * n / with;
    state.counters["ratio"] = without / with;
}

} // namespace

BENCHMARK(BM_Kitty4KDisplayUntilTheDAReply)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Kitty4KFromAChildUntilTheDAReply)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ScrollPastAPlacement)->Unit(benchmark::kMillisecond)->Iterations(3);
