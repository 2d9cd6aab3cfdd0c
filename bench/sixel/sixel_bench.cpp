// img2sixel's output of two photograph-like pictures (ImageMagick's plasma, 800x450 and
// 3840x2160: about 0.4 MB and 9 MB of sixel data), decoded by the emulator's whole path
// (escape parser, sixel handler, decoder, hand-off) and, on the same bytes in the same run, by
// libsixel's own decoder (sixel_decode_raw). Figures (best of the iterations): MB/s of sixel
// data and milliseconds per image for both, and the ratio (goal: at least 1.5x libsixel's rate, the
// 4K image under 150 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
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

/// The three decodes of one picture, each timed alone; false when one made another size.
class Contestants {
public:
    Contestants(const std::string& sixel, int width, int height, sixel_allocator_t* allocator)
        : sixel_(sixel), copy_(sixel), width_(width), height_(height), allocator_(allocator) {}

    /// The emulator's whole path: parser, handler, decoder, hand-off.
    bool ours(double& time) {
        brisel::TerminalServices services;
        services.imageHooks = std::make_shared<brisel::TerminalInlineImages>();
        brisel::Terminal terminal(delegate_, brisel::TerminalOptions{}, std::move(services));
        delegate_->width = 0;
        const auto t0 = std::chrono::steady_clock::now();
        terminal.feed(sixel_);
        time = seconds(std::chrono::steady_clock::now() - t0);
        return delegate_->width == width_ && delegate_->height == height_;
    }

    /// The decoder alone, on the string's data.
    bool decoderOnly(double& time) {
        const auto body = std::string_view(sixel_).substr(2, sixel_.size() - 4);
        const auto t0 = std::chrono::steady_clock::now();
        const auto image = brisel::decodeSixel(
            brisel::ByteSpan(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
            colors_);
        time = seconds(std::chrono::steady_clock::now() - t0);
        benchmark::DoNotOptimize(image.pixels.data());
        return image.width == width_ && image.height == height_;
    }

    bool libsixel(double& time) {
        unsigned char* pixels = nullptr;
        unsigned char* palette = nullptr;
        int theirWidth = 0;
        int theirHeight = 0;
        int colors = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const SIXELSTATUS status = sixel_decode_raw(
            reinterpret_cast<unsigned char*>(copy_.data()), static_cast<int>(copy_.size()), &pixels,
            &theirWidth, &theirHeight, &palette, &colors, allocator_);
        time = seconds(std::chrono::steady_clock::now() - t0);
        benchmark::DoNotOptimize(pixels);
        sixel_allocator_free(allocator_, pixels);
        sixel_allocator_free(allocator_, palette);
        return !SIXEL_FAILED(status) && theirWidth == width_ && theirHeight == height_;
    }

private:
    const std::string& sixel_;
    std::string copy_; // libsixel takes a non-const pointer
    const int width_;
    const int height_;
    sixel_allocator_t* const allocator_;
    std::shared_ptr<Recorder> delegate_ = std::make_shared<Recorder>();
    brisel::ColorTable colors_ =
        brisel::Terminal(delegate_, brisel::TerminalOptions{}, {}).defaultAnsiColors();
};

/// Best of the benchmark's iterations for each side (this machine is shared: the mean follows
/// the load, the best follows the code). Each side has one untimed run first, and the order of
/// the two sides alternates, so neither always finds the caches the other left.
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
    Contestants contestants(sixel, width, height, allocator);
    double oursTime = 0;
    double decoderTime = 0;
    double libsixelTime = 0;
    const bool warmed = contestants.ours(oursTime) && contestants.decoderOnly(decoderTime) &&
                        contestants.libsixel(libsixelTime);
    double bestOurs = std::numeric_limits<double>::infinity();
    double bestDecoder = bestOurs;
    double bestLibsixel = bestOurs;
    bool oursFirst = true;
    for (auto _ : state) {
        if (!warmed) {
            state.SkipWithError("a decoder failed or made an image of another size");
            break;
        }
        bool same = oursFirst ? contestants.ours(oursTime) && contestants.libsixel(libsixelTime)
                              : contestants.libsixel(libsixelTime) && contestants.ours(oursTime);
        same = same && contestants.decoderOnly(decoderTime);
        if (!same) {
            state.SkipWithError("a decoder failed or made an image of another size");
            break;
        }
        oursFirst = !oursFirst;
        bestOurs = std::min(bestOurs, oursTime);
        bestDecoder = std::min(bestDecoder, decoderTime);
        bestLibsixel = std::min(bestLibsixel, libsixelTime);
    }
    sixel_allocator_unref(allocator);
    const double megabytes = static_cast<double>(sixel.size()) / 1e6;
    state.counters["sixel_MB"] = megabytes;
    state.counters["ours_MBps"] = megabytes / bestOurs;
    state.counters["libsixel_MBps"] = megabytes / bestLibsixel;
    state.counters["ours_ms"] = bestOurs * 1e3;
    state.counters["decoder_only_ms"] = bestDecoder * 1e3;
    state.counters["libsixel_ms"] = bestLibsixel * 1e3;
    state.counters["ratio_to_libsixel"] = bestLibsixel / bestOurs;
}

} // namespace

// Best of 40 for the 5 ms picture, of 20 for the 4K one.
BENCHMARK(BM_SixelAgainstLibsixel)->Args({800, 450})->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SixelAgainstLibsixel)
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
