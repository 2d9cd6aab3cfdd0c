// img2sixel's output of two photograph-like pictures (ImageMagick's plasma, 800x450 and
// 3840x2160: about 0.4 MB and 9 MB of sixel data), decoded by the emulator's whole path
// (escape parser, sixel handler, decoder, hand-off) and, on the same bytes in the same run, by
// libsixel's own decoder (sixel_decode_raw). Figures: MB/s of sixel data and milliseconds per
// image for both, and the ratio (goal: at least 1.5x libsixel's rate, the 4K image under
// 150 ms).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <sixel.h>

#include <support/run_command.h>
#include <support/temporary_folder.h>
#include <terminal/emulator/terminal.h>
#include <terminal/images/sixel_decoder.h>
#include <terminal/images/terminal_inline_images.h>

namespace {

/// img2sixel's output for a plasma of this size, or empty when the tools are missing.
std::string makeSixel(int width, int height) {
    nerim::test::TemporaryFolder folder;
    const std::string picture = (folder.path() / "plasma.png").string();
    const std::string sixel = (folder.path() / "plasma.six").string();
    const auto made = nerim::test::runCommand({"convert", "-seed", "11", "-size",
                                               std::to_string(width) + "x" + std::to_string(height),
                                               "plasma:fractal", "-depth", "8", picture});
    const auto converted = nerim::test::runCommand({"img2sixel", "-o", sixel, picture});
    if (made.exitCode != 0 || converted.exitCode != 0) {
        std::fprintf(stderr, "convert or img2sixel failed: %s%s\n", made.output.c_str(),
                     converted.output.c_str());
        return {};
    }
    std::ifstream in(sixel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string& sixelOf(int width, int height) {
    static std::map<std::pair<int, int>, std::string> made;
    auto [at, inserted] = made.try_emplace({width, height});
    if (inserted) {
        at->second = makeSixel(width, height);
    }
    return at->second;
}

class Recorder : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan) override {}
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes pixels, int w, int h) override {
        benchmark::DoNotOptimize(pixels.data());
        width = w;
        height = h;
    }
    int width = 0;
    int height = 0;
};

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_SixelAgainstLibsixel(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::string& sixel = sixelOf(width, height);
    if (sixel.empty()) {
        state.SkipWithError("ImageMagick's convert and img2sixel are needed");
        return;
    }
    sixel_allocator_t* allocator = nullptr;
    if (SIXEL_FAILED(sixel_allocator_new(&allocator, nullptr, nullptr, nullptr, nullptr))) {
        state.SkipWithError("no libsixel allocator");
        return;
    }
    auto delegate = std::make_shared<Recorder>();
    std::string copy = sixel; // libsixel takes a non-const pointer
    double oursTime = 0;
    double decoderTime = 0;
    double libsixelTime = 0;
    for (auto _ : state) {
        brisel::TerminalServices services;
        services.imageHooks = std::make_shared<brisel::TerminalInlineImages>();
        brisel::Terminal terminal(delegate, brisel::TerminalOptions{}, std::move(services));
        delegate->width = 0;
        const auto t0 = std::chrono::steady_clock::now();
        terminal.feed(sixel);
        const auto t1 = std::chrono::steady_clock::now();
        if (delegate->width != width || delegate->height != height) {
            state.SkipWithError("the emulator made an image of another size");
            break;
        }
        // The decoder alone, on the string's data.
        const auto body = std::string_view(sixel).substr(2, sixel.size() - 4);
        const auto t2 = std::chrono::steady_clock::now();
        const auto image = brisel::decodeSixel(
            brisel::ByteSpan(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
            terminal.defaultAnsiColors());
        const auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(image.pixels.data());

        unsigned char* pixels = nullptr;
        unsigned char* palette = nullptr;
        int theirWidth = 0;
        int theirHeight = 0;
        int colors = 0;
        const auto t4 = std::chrono::steady_clock::now();
        const SIXELSTATUS status = sixel_decode_raw(
            reinterpret_cast<unsigned char*>(copy.data()), static_cast<int>(copy.size()), &pixels,
            &theirWidth, &theirHeight, &palette, &colors, allocator);
        const auto t5 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pixels);
        sixel_allocator_free(allocator, pixels);
        sixel_allocator_free(allocator, palette);
        if (SIXEL_FAILED(status) || theirWidth != width || theirHeight != height) {
            state.SkipWithError("libsixel failed");
            break;
        }
        oursTime += seconds(t1 - t0);
        decoderTime += seconds(t3 - t2);
        libsixelTime += seconds(t5 - t4);
    }
    sixel_allocator_unref(allocator);
    const double megabytes = static_cast<double>(sixel.size()) / 1e6;
    const double n = static_cast<double>(state.iterations());
    state.counters["sixel_MB"] = megabytes;
    state.counters["ours_MBps"] = megabytes * n / oursTime;
    state.counters["libsixel_MBps"] = megabytes * n / libsixelTime;
    state.counters["ours_ms"] = oursTime / n * 1e3;
    state.counters["decoder_only_ms"] = decoderTime / n * 1e3;
    state.counters["libsixel_ms"] = libsixelTime / n * 1e3;
    state.counters["ratio_to_libsixel"] = libsixelTime / oursTime;
}

} // namespace

BENCHMARK(BM_SixelAgainstLibsixel)
    ->Args({800, 450})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
