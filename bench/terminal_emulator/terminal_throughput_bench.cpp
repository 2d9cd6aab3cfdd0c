// Throughput of Terminal::feed on four corpora (plain ASCII, SGR-heavy colour, CJK and emoji, a
// scrolling flood into a full scrollback) at 80x24 and 200x60, and of libvterm with its screen
// layer on the same bytes in the same run. Prints MB/s per case and the ratio to libvterm.
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <terminal/emulator/terminal.h>

#ifdef NERIM_HAVE_LIBVTERM
#include <vterm.h>
#endif

namespace {

constexpr std::size_t corpusBytes = 4 * 1024 * 1024;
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

std::string floodCorpus() {
    std::string out;
    for (int line = 0; out.size() < corpusBytes; ++line) {
        out += "line " + std::to_string(line) + " of the flood\n\r";
    }
    return out;
}

const std::string& corpus(int which) {
    static const std::vector<std::string> all = {plainCorpus(), sgrCorpus(), cjkEmojiCorpus(),
                                                 floodCorpus()};
    return all[static_cast<std::size_t>(which)];
}

const char* corpusName(int which) {
    static const char* names[] = {"ascii", "sgr", "cjk_emoji", "scroll_flood"};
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

void briselFeed(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& bytes = corpus(which);
    auto delegate = std::make_shared<NullDelegate>();
    brisel::TerminalOptions options;
    options.cols = state.range(1);
    options.rows = state.range(2);
    options.scrollback = scrollbackLines;
    brisel::Terminal terminal(delegate, options);
    for (auto _ : state) {
        for (std::size_t i = 0; i < bytes.size(); i += blockBytes) {
            terminal.feed(std::string_view(bytes).substr(i, blockBytes));
        }
        terminal.clearDirtyRange();
        benchmark::DoNotOptimize(terminal.buffer().yBase());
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

void libvtermFeed(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& bytes = corpus(which);
    VTerm* vt = vterm_new(static_cast<int>(state.range(2)), static_cast<int>(state.range(1)));
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VtermScrollback scrollback;
    scrollback.lines.resize(scrollbackLines);
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = pushLine;
    vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
    vterm_screen_reset(screen, 1);
    for (auto _ : state) {
        for (std::size_t i = 0; i < bytes.size(); i += blockBytes) {
            const std::size_t n = std::min(blockBytes, bytes.size() - i);
            vterm_input_write(vt, bytes.data() + i, n);
        }
        vterm_screen_flush_damage(screen);
    }
    vterm_free(vt);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
    state.SetLabel(corpusName(which));
}
#endif

void sizes(benchmark::internal::Benchmark* b) {
    for (int which = 0; which < 4; ++which) {
        b->Args({which, 80, 24});
        b->Args({which, 200, 60});
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(briselFeed)->Apply(sizes);
#ifdef NERIM_HAVE_LIBVTERM
BENCHMARK(libvtermFeed)->Apply(sizes);
#endif

// Keeps every run's throughput so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) {
                std::string name = run.benchmark_name();
                const std::string engine = name.substr(0, name.find('/'));
                throughput[name.substr(name.find('/'))][engine] = bytes->second.value / 1e6;
            }
        }
    }
    void printRatios() const {
        std::printf("\n%-20s %12s %12s %8s\n", "corpus/cols/rows", "brisel MB/s", "libvterm MB/s",
                    "ratio");
        for (const auto& [args, engines] : throughput) {
            const auto brisel = engines.find("briselFeed");
            const auto vterm = engines.find("libvtermFeed");
            const int which = std::stoi(args.substr(1, args.find('/', 1) - 1));
            const std::string label = corpusName(which) + args.substr(args.find('/', 1));
            if (brisel == engines.end()) {
                continue;
            }
            if (vterm == engines.end()) {
                std::printf("%-20s %12.1f %12s %8s\n", label.c_str(), brisel->second, "-", "-");
                continue;
            }
            std::printf("%-20s %12.1f %12.1f %8.2f\n", label.c_str(), brisel->second, vterm->second,
                        brisel->second / vterm->second);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> throughput;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
