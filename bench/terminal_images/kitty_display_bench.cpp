// Display of kitty images without a window, through the slicing delegate (cells of 10 x 20
// pixels): a 4K PNG sent in 4096-byte a=T chunks until the DA reply that follows it, and the
// throughput of a million lines scrolling past one placement against the same without it
// (goal: at least half).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <support/run_command.h>
#include <support/temporary_folder.h>
#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_base64.h>
#include <terminal/images/kitty_slicing_delegate.h>
#include <terminal/images/terminal_inline_images.h>

namespace {

std::string base64(const std::string& bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&bytes](std::size_t k) { return std::uint32_t(std::uint8_t(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63],
                alphabet[v & 63]};
    }
    if (i < bytes.size()) {
        std::uint32_t v = at(i) << 16;
        if (i + 1 < bytes.size()) {
            v |= at(i + 1) << 8;
        }
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63],
                i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

/// The 4K plasma as a PNG in 4096-byte a=T chunks, then CSI c.
const std::string* pngStream() {
    static const std::string* const made = []() -> const std::string* {
        nerim::test::TemporaryFolder folder;
        const std::string file = (folder.path() / "photo.png").string();
        const auto result = nerim::test::runCommand(
            {"convert", "-size", "3840x2160", "-seed", "7", "plasma:", "png:" + file});
        if (result.exitCode != 0) {
            return nullptr;
        }
        std::ifstream in(file, std::ios::binary);
        const std::string png((std::istreambuf_iterator<char>(in)), {});
        const std::string text = base64(png);
        auto escapes = std::make_unique<std::string>();
        constexpr std::size_t chunk = 4096;
        for (std::size_t at = 0; at < text.size(); at += chunk) {
            const bool last = at + chunk >= text.size();
            *escapes += "\x1b_G";
            *escapes += at == 0 ? "a=T,i=1,p=1,q=2,f=100,m=1" : (last ? "m=0" : "m=1");
            *escapes += ';';
            escapes->append(text, at, chunk);
            *escapes += "\x1b\\";
        }
        *escapes += "\x1b[c";
        std::printf("png_MB=%.1f escapes_MB=%.1f\n", static_cast<double>(png.size()) / 1e6,
                    static_cast<double>(escapes->size()) / 1e6);
        return escapes.release();
    }();
    return made;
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

/// Seconds to scroll a million lines, with one placement shown first or not.
double scrollMillion(bool withImage) {
    Screen screen(10'000);
    if (withImage) {
        const std::string pixels = base64(std::string(40 * 40 * 4, '\x7f'));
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
BENCHMARK(BM_ScrollPastAPlacement)->Unit(benchmark::kMillisecond)->Iterations(3);
