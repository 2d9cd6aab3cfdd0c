// A 4K photograph sent the way kitty's icat sends it in stream mode: RGB pixels (f=24),
// zlib-compressed (o=z), base64 in 4096-byte chunks, as ImageMagick's plasma of 3840x2160
// pixels (about 29 MB of escape text). Figures: the emulator's whole path (escape parsing,
// chunk assembly, base64, inflating, RGB to RGBA, the store) and zlib alone inflating the same
// compressed bytes into a new buffer, in compressed MB per second, and their ratio (goal: at
// least 0.8).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <support/run_command.h>
#include <support/temporary_folder.h>
#include <terminal/emulator/terminal.h>
#include <terminal/images/kitty_base64.h>
#include <terminal/images/kitty_zlib.h>
#include <terminal/images/terminal_inline_images.h>

namespace {

// Every size in this benchmark derives from these two: the picture convert makes, the s= and v=
// keys of the escapes, and the 3840 * 2160 * 3 = 24,883,200 bytes of RGB that both inflaters must
// produce. Change them here only.
constexpr int width = 3840;
constexpr int height = 2160;

// The same picture in two forms: the bare zlib bytes for the zlib figure, and those bytes as
// base64 in escapes for the terminal. Both must come from one compression, or the ratio would
// compare different work.
struct Stream {
    brisel::Bytes compressed;
    std::string escapes;
};

// Standard padded base64 without line breaks; empty input gives an empty string.
std::string base64(const std::uint8_t* data, std::size_t size) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Exact final length, rounded up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as an addition because `size - 3` would wrap around for inputs under three bytes.
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes are left, padded to a full group of four. The single byte 0x4D gives
    // indexes 19 and 16, hence "TQ=="; 0x4D 0x61 gives "TWE=".
    if (i < size) {
        std::uint32_t v = std::uint32_t{data[i]} << 16;
        if (i + 1 < size) {
            v |= std::uint32_t{data[i + 1]} << 8;
        }
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < size ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Returns null when convert fails or its file is too short; otherwise the caller owns the result.
// The file is read whole before the temporary folder goes out of scope.
const Stream* makeStream() {
    nerim::test::TemporaryFolder folder;
    const std::string file = (folder.path() / "photo.rgb").string();
    // The fixed seed asks for the same plasma on each run, so figures stay comparable. The rgb:
    // format has no header, and depth 8 makes it three bytes per pixel.
    const auto made = nerim::test::runCommand(
        {"convert", "-size", std::to_string(width) + "x" + std::to_string(height), "-seed", "7",
         "plasma:", "-depth", "8", "rgb:" + file});
    if (made.exitCode != 0) {
        std::fprintf(stderr, "convert failed: %s\n", made.output.c_str());
        return nullptr;
    }
    std::ifstream in(file, std::ios::binary);
    brisel::Bytes rgb(static_cast<std::size_t>(width) * height * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (in.gcount() != static_cast<std::streamsize>(rgb.size())) {
        return nullptr;
    }
    auto stream = std::make_unique<Stream>();
    // `size` goes in as the buffer's capacity, zlib's worst case, and comes back as the length
    // written; the second resize cuts the buffer to it.
    uLongf size = compressBound(rgb.size());
    stream->compressed.resize(size);
    compress2(stream->compressed.data(), &size, rgb.data(), rgb.size(), Z_DEFAULT_COMPRESSION);
    stream->compressed.resize(size);
    const std::string text = base64(stream->compressed.data(), stream->compressed.size());
    // A multiple of 4, so each chunk before the last holds whole base64 groups (3072 bytes) and
    // padding can occur only in the last one.
    constexpr std::size_t chunk = 4096;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        const bool first = at == 0;
        // With >=, a text that is an exact multiple ends on a full chunk: for 8192 characters the
        // one at 4096 is already last, and no empty chunk follows.
        const bool last = at + chunk >= text.size();
        stream->escapes += "\x1b_G";
        // Only the first chunk describes the image; the later ones carry just m, where 0 closes
        // the transfer. The first says m=1 unconditionally, so the text must be longer than one
        // chunk. q=2 asks for no replies.
        stream->escapes += first ? "a=T,i=1,q=2,f=24,o=z,s=" + std::to_string(width) +
                                       ",v=" + std::to_string(height) + ",m=1"
                                 : std::string(last ? "m=0" : "m=1");
        stream->escapes += ';';
        // append stops at the end of the text, so a short last chunk needs no special case.
        stream->escapes.append(text, at, chunk);
        stream->escapes += "\x1b\\";
    }
    return stream.release();
}

// Built on the first call and kept until the process ends, so both benchmarks share one picture. A
// failure is kept too: convert is not run again.
const Stream* stream() {
    static const Stream* const made = makeStream();
    return made;
}

// Empty callbacks, so that the delegate adds next to nothing to the measured times.
class Silent : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan) override {}
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes, int, int) override {}
};

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void BM_KittyStreamAgainstZlib(benchmark::State& state) {
    const Stream* s = stream();
    if (s == nullptr) {
        state.SkipWithError("ImageMagick's convert is needed to make the photograph");
        return;
    }
    auto delegate = std::make_shared<Silent>();
    double kittyTime = 0;
    double zlibTime = 0;
    for (auto _ : state) {
        // A new store and terminal per iteration, made before the clock starts, so each feed
        // stores image 1 from scratch. `images` stays held here because the check after the feed
        // reads it.
        auto images = std::make_shared<brisel::TerminalInlineImages>();
        brisel::TerminalServices services;
        services.imageHooks = images;
        brisel::Terminal terminal(delegate, brisel::TerminalOptions{}, std::move(services));
        const auto start = std::chrono::steady_clock::now();
        terminal.feed(s->escapes);
        const auto fed = std::chrono::steady_clock::now();
        // A stream that was refused could finish quickly and look like a good result, so its time
        // is not counted.
        if (images->kittyGraphicsState().imagesById().size() != 1) {
            state.SkipWithError("the image was not stored");
            return;
        }
        // Into a new buffer, as the terminal's path makes a new image.
        const auto zlibStart = std::chrono::steady_clock::now();
        brisel::Bytes out(static_cast<std::size_t>(width) * height * 3);
        uLongf size = out.size();
        const int status =
            uncompress(out.data(), &size, s->compressed.data(), s->compressed.size());
        const auto zlibEnd = std::chrono::steady_clock::now();
        // Nothing reads the inflated pixels; this keeps the compiler from treating them as unused.
        benchmark::DoNotOptimize(out.data());
        if (status != Z_OK) {
            state.SkipWithError("zlib failed");
            return;
        }
        kittyTime += seconds(fed - start);
        zlibTime += seconds(zlibEnd - zlibStart);
    }
    // Both rates count compressed bytes, so the ratio reduces to the two times: 0.4 s for zlib
    // against 0.5 s for the terminal gives 0.8.
    const double megabytes = static_cast<double>(s->compressed.size()) / 1e6;
    const double iterations = static_cast<double>(state.iterations());
    state.counters["escape_MB"] = static_cast<double>(s->escapes.size()) / 1e6;
    state.counters["compressed_MB"] = megabytes;
    state.counters["kitty_MBps"] = megabytes * iterations / kittyTime;
    state.counters["zlib_MBps"] = megabytes * iterations / zlibTime;
    state.counters["ratio_to_zlib"] = zlibTime / kittyTime;
}

// Where the time goes: the escape parser alone (no image hooks), the base64 text of the joined
// chunks, and the inflater with its size hint.
void BM_KittyStreamStages(benchmark::State& state) {
    const Stream* s = stream();
    if (s == nullptr) {
        state.SkipWithError("ImageMagick's convert is needed to make the photograph");
        return;
    }
    auto delegate = std::make_shared<Silent>();
    // Encoded again because the text in the escapes is cut up by chunk headers. `textBytes` only
    // points into this string, which must outlive the loop.
    const std::string text = base64(s->compressed.data(), s->compressed.size());
    const brisel::ByteSpan textBytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     text.size());
    double parseTime = 0;
    double base64Time = 0;
    double inflateTime = 0;
    for (auto _ : state) {
        brisel::Terminal terminal(delegate, brisel::TerminalOptions{});
        // Each time stamp ends one stage and starts the next, so nothing else may be placed
        // between them.
        const auto t0 = std::chrono::steady_clock::now();
        terminal.feed(s->escapes);
        const auto t1 = std::chrono::steady_clock::now();
        const auto decoded = brisel::decodeKittyBase64(textBytes, 419'430'400);
        const auto t2 = std::chrono::steady_clock::now();
        const auto inflated = brisel::inflateZlib(*decoded, 419'430'400,
                                                  static_cast<std::size_t>(width) * height * 3);
        const auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(inflated->data());
        parseTime += seconds(t1 - t0);
        base64Time += seconds(t2 - t1);
        inflateTime += seconds(t3 - t2);
    }
    const double n = static_cast<double>(state.iterations());
    // Means per iteration. They need not add up to the whole path's time, since the RGB to RGBA
    // step and the store are not timed here.
    state.counters["parse_ms"] = parseTime / n * 1e3;
    state.counters["base64_ms"] = base64Time / n * 1e3;
    state.counters["inflate_ms"] = inflateTime / n * 1e3;
}

} // namespace

// The picture is made before the timed loop of whichever benchmark runs first, so its cost stays
// out of the figures.
BENCHMARK(BM_KittyStreamStages)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KittyStreamAgainstZlib)->Unit(benchmark::kMillisecond)->Iterations(5);
