// Throughput of Terminal::feed on five 24 MB corpora (plain ASCII, SGR-heavy colour, CJK and
// emoji, cursor movement over a full screen, wrapping lines of wide text) at 80x24 and 200x60,
// beside two peers fed the same bytes in the same run: libvterm with its screen layer, and the
// xterm.js headless terminal (bench/terminal_emulator/xterm_headless_feed.mjs under node, its
// packages installed by the `bench_terminal_emulator_setup` target). After a warm-up, each round
// feeds every engine once in turn; each figure is an engine's best round (three unless
// `--rounds=N`), and the table ends with our ratio to the better peer and the machine's load
// average. `--processor_time` times each run by its process's processor time instead of the wall
// clock.
//
// `--table_only` prints the table alone, `--no_table` (for profiling one case through
// --benchmark_filter) leaves it out; otherwise the Google benchmarks run first.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <terminal/emulator/escape_sequence_parser.h>
#include <terminal/emulator/terminal.h>

#ifdef NERIM_HAVE_LIBVTERM
#include <vterm.h>
#endif

namespace {

constexpr std::size_t corpusBytes = 24 * 1024 * 1024;
constexpr std::int64_t scrollbackLines = 10000;

std::string plainCorpus() {
    std::mt19937 random(1);
    std::string out;
    while (out.size() < corpusBytes) {
        int column = 0;
        while (column < 70) {
            const int length = 1 + static_cast<int>(random() % 9);
            for (int i = 0; i < length; ++i) {
                out += static_cast<char>('a' + random() % 26);
            }
            out += ' ';
            column += length + 1;
        }
        out += "\r\n";
    }
    return out;
}

std::string sgrCorpus() {
    std::mt19937 random(2);
    std::string out;
    while (out.size() < corpusBytes) {
        for (int word = 0; word < 10; ++word) {
            switch (random() % 4) {
            case 0:
                out += "\x1b[38;5;" + std::to_string(random() % 256) + "m";
                break;
            case 1:
                out += "\x1b[48;2;" + std::to_string(random() % 256) + ";" +
                       std::to_string(random() % 256) + ";" + std::to_string(random() % 256) + "m";
                break;
            case 2:
                out += "\x1b[1;4;3" + std::to_string(random() % 8) + "m";
                break;
            default:
                out += "\x1b[0m";
                break;
            }
            const int length = 2 + static_cast<int>(random() % 6);
            for (int i = 0; i < length; ++i) {
                out += static_cast<char>('A' + random() % 26);
            }
            out += ' ';
        }
        out += "\x1b[m\r\n";
    }
    return out;
}

std::string cjkEmojiCorpus() {
    std::mt19937 random(3);
    std::string out;
    while (out.size() < corpusBytes) {
        for (int i = 0; i < 30; ++i) {
            switch (random() % 8) {
            case 0:
                brisel::appendUtf8(out, 0x1F600 + random() % 64); // emoji
                break;
            case 1: // a ZWJ sequence: woman technologist
                brisel::appendUtf8(out, 0x1F469);
                brisel::appendUtf8(out, 0x200D);
                brisel::appendUtf8(out, 0x1F4BB);
                break;
            case 2:
                brisel::appendUtf8(out, U'e');
                brisel::appendUtf8(out, 0x0301);
                break;
            case 3:
                brisel::appendUtf8(out, 0xAC00 + random() % 1000); // Hangul
                break;
            default:
                brisel::appendUtf8(out, 0x4E00 + random() % 20000); // CJK ideographs
                break;
            }
        }
        out += "\r\n";
    }
    return out;
}

// What full-screen programs send: absolute moves to every row, a short field, an erase to the
// end of the line, relative moves and a status line in reverse video.
std::string cursorCorpus() {
    std::mt19937 random(4);
    std::string out;
    while (out.size() < corpusBytes) {
        for (int row = 1; row <= 24; ++row) {
            out += "\x1b[" + std::to_string(row) + ";" + std::to_string(1 + random() % 60) + "H";
            for (int i = 0, n = 3 + static_cast<int>(random() % 12); i < n; ++i) {
                out += static_cast<char>('a' + random() % 26);
            }
            out += "\x1b[K";
            switch (random() % 4) {
            case 0:
                out += "\x1b[" + std::to_string(1 + random() % 5) + "A";
                break;
            case 1:
                out += "\x1b[" + std::to_string(1 + random() % 5) + "B";
                break;
            case 2:
                out += "\x1b[" + std::to_string(1 + random() % 9) + "C";
                break;
            default:
                out += "\x1b[" + std::to_string(1 + random() % 9) + "D";
                break;
            }
            out += "x";
        }
        out += "\x1b[24;1H\x1b[7m top - " + std::to_string(random() % 100000) + " \x1b[m\x1b[K";
    }
    return out;
}

// The 3,000 most common ideographs: the first 32 rows of GB 2312's first level (3,008 of its
// 3,755 frequent characters), through ICU's converter; empty when it has no GB 2312 table.
std::vector<char32_t> commonIdeographs() {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, void (*)(UConverter*)> gb(ucnv_open("GB2312", &status),
                                                                ucnv_close);
    std::vector<char32_t> out;
    for (int row = 0xB0; row < 0xD0 && U_SUCCESS(status); ++row) {
        for (int col = 0xA1; col <= 0xFE && out.size() < 3000; ++col) {
            const char bytes[2] = {static_cast<char>(row), static_cast<char>(col)};
            const char* source = bytes;
            UErrorCode one = U_ZERO_ERROR;
            const UChar32 c = ucnv_getNextUChar(gb.get(), &source, bytes + 2, &one);
            if (U_SUCCESS(one) && c >= 0x4E00) {
                out.push_back(static_cast<char32_t>(c));
            }
        }
    }
    return out;
}

// Lines of 10 to 60 characters ending in CR LF, nearly all common ideographs with now and then
// an emoji with a skin-tone modifier, a flag or a letter with a combining accent: most lines
// wrap at 80 columns, and a wide character often meets the last column.
std::string wideTextCorpus() {
    std::vector<char32_t> ideographs = commonIdeographs();
    if (ideographs.empty()) {
        for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) {
            ideographs.push_back(c);
        }
    }
    std::mt19937 random(5);
    std::string out;
    while (out.size() < corpusBytes) {
        const int length = 10 + static_cast<int>(random() % 51);
        for (int i = 0; i < length; ++i) {
            switch (random() % 100) {
            case 0: // thumbs up, medium skin tone
                brisel::appendUtf8(out, 0x1F44D);
                brisel::appendUtf8(out, 0x1F3FD);
                break;
            case 1: // the flag of Japan
                brisel::appendUtf8(out, 0x1F1EF);
                brisel::appendUtf8(out, 0x1F1F5);
                break;
            case 2:
                brisel::appendUtf8(out, U'a' + random() % 26);
                brisel::appendUtf8(out, 0x0300 + random() % 5);
                break;
            default:
                brisel::appendUtf8(out, ideographs[random() % ideographs.size()]);
                break;
            }
        }
        out += "\r\n";
    }
    return out;
}

constexpr int corpusCount = 5;

const std::string& corpus(int which) {
    static const std::vector<std::string> all = {plainCorpus(), sgrCorpus(), cjkEmojiCorpus(),
                                                 cursorCorpus(), wideTextCorpus()};
    return all[static_cast<std::size_t>(which)];
}

const char* corpusName(int which) {
    static const char* names[] = {"ascii", "sgr", "cjk_emoji", "cursor", "wide_text"};
    return names[which];
}

class NullDelegate : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan) override {}
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes, int, int) override {}
};

// The bytes are fed in 64 KiB blocks, as a pseudo-terminal reader delivers them.
constexpr std::size_t blockBytes = 64 * 1024;

/// What a run is timed by: the wall clock, or the process's processor time (steadier on a
/// loaded machine, where the wall clock also counts the time other programs ran).
enum class Clock { wall, processor };

double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

template <typename Feed>
double timed(Clock clock, Feed&& feed) {
    if (clock == Clock::processor) {
        const double start = processorSeconds();
        feed();
        return processorSeconds() - start;
    }
    const auto start = std::chrono::steady_clock::now();
    feed();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double briselFeedOnce(const std::string& bytes, int cols, int rows, Clock clock = Clock::wall) {
    auto delegate = std::make_shared<NullDelegate>();
    brisel::TerminalOptions options;
    options.cols = cols;
    options.rows = rows;
    options.scrollback = scrollbackLines;
    brisel::Terminal terminal(delegate, options);
    return timed(clock, [&] {
        for (std::size_t i = 0; i < bytes.size(); i += blockBytes) {
            terminal.feed(std::string_view(bytes).substr(i, blockBytes));
        }
        terminal.clearDirtyRange();
        benchmark::DoNotOptimize(terminal.buffer().yBase());
    });
}

void briselFeedTimedBy(benchmark::State& state, Clock clock) {
    const int which = static_cast<int>(state.range(0));
    const std::string& bytes = corpus(which);
    for (auto _ : state) {
        state.SetIterationTime(briselFeedOnce(bytes, static_cast<int>(state.range(1)),
                                              static_cast<int>(state.range(2)), clock));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
    state.SetLabel(corpusName(which));
}

#ifdef NERIM_HAVE_LIBVTERM
// libvterm's screen layer with a scrollback of the same depth that keeps the pushed cells.
struct VtermScrollback {
    std::vector<std::vector<VTermScreenCell>> lines;
    std::size_t next = 0;
};

int pushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* scrollback = static_cast<VtermScrollback*>(user);
    auto& slot = scrollback->lines[scrollback->next];
    slot.assign(cells, cells + cols);
    scrollback->next = (scrollback->next + 1) % scrollback->lines.size();
    return 1;
}

struct VtermFree {
    void operator()(VTerm* vt) const { vterm_free(vt); }
};

double libvtermFeedOnce(const std::string& bytes, int cols, int rows, Clock clock = Clock::wall) {
    const std::unique_ptr<VTerm, VtermFree> vt(vterm_new(rows, cols));
    vterm_set_utf8(vt.get(), 1);
    VTermScreen* screen = vterm_obtain_screen(vt.get());
    VtermScrollback scrollback;
    scrollback.lines.resize(scrollbackLines);
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = pushLine;
    vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
    vterm_screen_reset(screen, 1);
    return timed(clock, [&] {
        for (std::size_t i = 0; i < bytes.size(); i += blockBytes) {
            const std::size_t n = std::min(blockBytes, bytes.size() - i);
            vterm_input_write(vt.get(), bytes.data() + i, n);
        }
        vterm_screen_flush_damage(screen);
    });
}
#endif

void sizes(benchmark::internal::Benchmark* b) {
    for (int which = 0; which < corpusCount; ++which) {
        b->Args({which, 80, 24});
        b->Args({which, 200, 60});
    }
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}

void briselFeed(benchmark::State& state) {
    briselFeedTimedBy(state, Clock::wall);
}
BENCHMARK(briselFeed)->Apply(sizes);

// The parser alone on the same corpora, into a sink that does nothing: what of the feed's
// time the screen does not account for.
void parserFeed(benchmark::State& state) {
    const std::string& bytes = corpus(static_cast<int>(state.range(0)));
    brisel::NoOpParserSink sink;
    for (auto _ : state) {
        brisel::EscapeSequenceParser parser(&sink);
        state.SetIterationTime(timed(Clock::processor, [&] {
            for (std::size_t i = 0; i < bytes.size(); i += blockBytes) {
                const std::size_t n = std::min(blockBytes, bytes.size() - i);
                parser.parse({reinterpret_cast<const std::uint8_t*>(bytes.data()) + i, n});
            }
        }));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(parserFeed)
    ->DenseRange(0, corpusCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The same by processor time, for comparing two builds on a loaded machine.
void briselFeedProcessorTime(benchmark::State& state) {
    briselFeedTimedBy(state, Clock::processor);
}
BENCHMARK(briselFeedProcessorTime)->Apply(sizes);

double megabytesPerSecond(const std::string& bytes, double seconds) {
    return static_cast<double>(bytes.size()) / 1e6 / seconds;
}

// The xterm.js peer: node runs the feed script on the corpus written to a file; nothing when
// node or the packages of the set-up target are missing.
class XtermJsPeer {
public:
    XtermJsPeer() {
        char pattern[] = "/tmp/bench_terminal_emulator_XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            folder_ = pattern;
        }
    }
    ~XtermJsPeer() {
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    XtermJsPeer(const XtermJsPeer&) = delete;
    XtermJsPeer& operator=(const XtermJsPeer&) = delete;

    /// Why the peer cannot run, or nothing when it can.
    std::optional<std::string> unavailable() const {
        if (folder_.empty()) {
            return "no temporary folder";
        }
        if (std::system("command -v node >/dev/null 2>&1") != 0) {
            return "node is not installed";
        }
        if (!std::filesystem::exists(std::filesystem::path(NERIM_XTERM_JS_MODULES) /
                                     "node_modules/@xterm/headless")) {
            return "run the bench_terminal_emulator_setup target";
        }
        return std::nullopt;
    }

    /// MB/s of `runs` timed runs after one warm-up in a fresh node process, the best of them.
    std::optional<double> throughput(int which, int cols, int rows, int runs, Clock clock) {
        const std::filesystem::path file = folder_ / (std::string(corpusName(which)) + ".bin");
        if (!std::filesystem::exists(file)) {
            std::ofstream(file, std::ios::binary) << corpus(which);
        }
        const std::string command =
            "node '" NERIM_XTERM_JS_SCRIPT "' '" NERIM_XTERM_JS_MODULES "' '" + file.string() +
            "' " + std::to_string(cols) + " " + std::to_string(rows) + " " +
            std::to_string(scrollbackLines) + " " + std::to_string(runs) +
            (clock == Clock::processor ? " processor" : " wall");
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe) {
            return std::nullopt;
        }
        std::array<char, 256> line{};
        std::optional<double> result;
        while (std::fgets(line.data(), line.size(), pipe.get()) != nullptr) {
            constexpr std::string_view label = "MB/s";
            if (std::string_view(line.data()).starts_with(label)) {
                const char* number = line.data() + label.size();
                char* end = nullptr;
                const double value = std::strtod(number, &end);
                if (end != number) {
                    result = value;
                }
            }
        }
        return result;
    }

private:
    std::filesystem::path folder_;
};

std::string loadAverage() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) {
        return "unknown";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

void printPeerTable(int rounds, Clock clock) {
    XtermJsPeer xtermJs;
    const std::optional<std::string> xtermJsMissing = xtermJs.unavailable();
    if (xtermJsMissing) {
        std::printf("xterm.js: not available (%s)\n", xtermJsMissing->c_str());
    }
#ifndef NERIM_HAVE_LIBVTERM
    std::printf("libvterm: not available (not found at configure time)\n");
#endif
    std::printf("\nMB/s, best of %d alternating rounds after a warm-up, %zu MB corpora\n", rounds,
                corpusBytes >> 20);
    std::printf("timed by %s\n",
                clock == Clock::processor ? "processor time (--processor_time)" : "the wall clock");
    std::printf("load average at the start: %s\n", loadAverage().c_str());
    std::printf("%-16s %10s %10s %10s %10s\n", "corpus", "brisel", "xterm.js", "libvterm", "ratio");
    const auto cell = [](std::optional<double> v) {
        char text[32];
        if (v) {
            std::snprintf(text, sizeof text, "%.1f", *v);
        } else {
            std::snprintf(text, sizeof text, "-");
        }
        return std::string(text);
    };
    for (int which = 0; which < corpusCount; ++which) {
        for (const auto& [cols, rows] : {std::pair{80, 24}, std::pair{200, 60}}) {
            const std::string& bytes = corpus(which);
            // Each round feeds every engine once, so that a change in the machine's load
            // reaches all of them alike; each keeps its best round.
            briselFeedOnce(bytes, cols, rows, clock);
#ifdef NERIM_HAVE_LIBVTERM
            libvtermFeedOnce(bytes, cols, rows, clock);
#endif
            double brisel = 0;
            std::optional<double> vterm;
            std::optional<double> js;
            const auto keepBest = [](std::optional<double>& best, std::optional<double> value) {
                if (value && (!best || *value > *best)) {
                    best = value;
                }
            };
            for (int round = 0; round < rounds; ++round) {
                brisel = std::max(
                    brisel, megabytesPerSecond(bytes, briselFeedOnce(bytes, cols, rows, clock)));
#ifdef NERIM_HAVE_LIBVTERM
                keepBest(vterm,
                         megabytesPerSecond(bytes, libvtermFeedOnce(bytes, cols, rows, clock)));
#endif
                if (!xtermJsMissing) {
                    keepBest(js, xtermJs.throughput(which, cols, rows, 1, clock));
                }
            }
            const double better = std::max(vterm.value_or(0), js.value_or(0));
            const std::string label = std::string(corpusName(which)) + " " + std::to_string(cols) +
                                      "x" + std::to_string(rows);
            std::printf("%-16s %10.1f %10s %10s %10s\n", label.c_str(), brisel, cell(js).c_str(),
                        cell(vterm).c_str(), better > 0 ? cell(brisel / better).c_str() : "-");
            std::fflush(stdout);
        }
    }
    std::printf("load average at the end: %s\n", loadAverage().c_str());
}

} // namespace

int main(int argc, char** argv) {
    bool tableOnly = false;
    bool table = true;
    int rounds = 3;
    Clock clock = Clock::wall;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--table_only") {
            tableOnly = true;
        } else if (arg == "--no_table") {
            table = false;
        } else if (arg == "--processor_time") {
            clock = Clock::processor;
        } else if (arg.starts_with("--rounds=")) {
            const std::string_view given = arg.substr(9);
            int parsed = 0;
            const auto [end, error] =
                std::from_chars(given.data(), given.data() + given.size(), parsed);
            if (error != std::errc{} || end != given.data() + given.size()) {
                std::fprintf(stderr, "--rounds= takes a whole number, not \"%s\"\n", argv[i] + 9);
                return 2;
            }
            rounds = std::max(1, parsed);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (!tableOnly) {
        benchmark::RunSpecifiedBenchmarks();
    }
    if (table) {
        printPeerTable(rounds, clock);
    }
    benchmark::Shutdown();
    return 0;
}
