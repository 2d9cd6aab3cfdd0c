// Building the segments of a 200x60 screen with warm caches, against absolute goals (no peer
// builds rows this way): under 1 ms for plain text, 2 ms for the others. Also the cold cost of
// a first fallback lookup and of shaping a CJK row. Run under tools/test-env (pinned fonts).

#include <QGuiApplication>
#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <terminal/emulator/terminal.h>
#include <terminal/text/run_shaper.h>
#include <terminal/text/terminal_text_layout.h>

namespace brisel {
namespace {

constexpr int cols = 200;
constexpr int rows = 60;

// Creates the process's one QGuiApplication on the first call, unless an instance already exists.
// As a function static it then stays alive until the process exits, so the benchmarks can each
// call this first without building a second one.
void ensureApp() {
    if (QGuiApplication::instance() != nullptr) {
        return;
    }
    // QGuiApplication keeps references to argc and argv for its whole life, so they are static
    // like the application itself.
    static int argc = 1;
    static char name[] = "bench_terminal_text";
    static char* argv[] = {name, nullptr};
    // Qt picks its platform plugin while the application is constructed, so the variable must be
    // set before the next line. It replaces a value the environment already had.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(argc, argv);
}

QFont dejaVu() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    return font;
}

class Quiet : public TerminalDelegate {
public:
    void sendReply(Terminal&, ByteSpan) override {}
    void currentDirectoryChanged(Terminal&) override {}
    void makeImageFromPixels(Terminal&, Bytes, int, int) override {}
};

// Answers the layout's questions with fixed values and ignores its requests for redraws and
// resizes, so a run measures segment building alone. Only the selection and the link highlight
// vary, and both stay empty unless the fixture sets them.
class Host : public TextLayoutHost {
public:
    std::optional<ViewSelection> selection;
    std::optional<std::vector<LinkMatch::RowRange>> highlight;
    std::optional<ViewSelection> activeSelection() const override { return selection; }
    LinkHighlightMode linkHighlightMode() const override { return LinkHighlightMode::hover; }
    std::optional<std::vector<LinkMatch::RowRange>> linkHighlightRange() const override {
        return highlight;
    }
    bool commandActive() const override { return false; }
    bool textBlinkVisible() const override { return true; }
    bool customBlockGlyphs() const override { return true; }
    QColor selectedTextBackgroundColor() const override { return Qt::cyan; }
    QColor selectedTextForegroundColor() const override { return Qt::black; }
    BidiHostPolicy bidiHostPolicy() const override { return BidiHostPolicy::respectTerminal; }
    const InlineImageSource* inlineImages() const override { return nullptr; }
    double backingScale() const override { return 2; }
    QSizeF frameSize() const override { return {}; }
    double scrollerWidth() const override { return 0; }
    void resizeTerminal(int, int) override {}
    void updateCaretCell(const CellSize&) override {}
    void setNeedsDisplay() override {}
    void setLayerBackground(const QColor&) override {}
    void markRowsDirty(int, int, BufferRow, BufferRow) override {}
    void scheduleDisplay() override {}
};

// selectionAndLink prints the same text as plain, so the difference between the two figures is the
// cost of the selection and the highlight.
enum class Screen { plain, sgrHeavy, cjkEmoji, selectionAndLink };

std::string screenText(Screen kind) {
    std::string out;
    for (int r = 0; r < rows; ++r) {
        std::string line;
        switch (kind) {
        case Screen::plain:
        case Screen::selectionAndLink:
            for (int c = 0; c < cols; ++c) {
                line += static_cast<char>('a' + (r + c) % 26);
            }
            break;
        case Screen::sgrHeavy:
            // Four cells per colour make 50 colour changes a row. The highest index is 59 + 196 =
            // 255, so the modulo never wraps at the present size.
            for (int c = 0; c < cols; c += 4) {
                line += "\x1b[38;5;" + std::to_string((r + c) % 256) + "mabcd";
            }
            line += "\x1b[0m";
            break;
        case Screen::cjkEmoji:
            // Both characters are two cells wide, so 100 of them fill the 200 columns. Every
            // tenth, at columns 18, 38 and so on to 198, is the emoji: 10 a row beside 90
            // ideographs.
            for (int c = 0; c + 2 <= cols; c += 2) {
                line += (c % 20 == 18) ? "\U0001F600" : "\u4e2d";
            }
            break;
        }
        out += line;
        // No line break follows the last row, since one there would scroll the first row off the
        // 60-row screen.
        if (r + 1 < rows) {
            out += "\r\n";
        }
    }
    return out;
}

// The layout is built from the fonts and the host, so it is declared after them: members are
// destroyed in reverse order, and the layout goes first.
struct Fixture {
    std::shared_ptr<Quiet> delegate = std::make_shared<Quiet>();
    std::unique_ptr<Terminal> terminal;
    Host host;
    FontService fonts;
    std::unique_ptr<TerminalTextLayout> layout;

    explicit Fixture(Screen kind) {
        ensureApp();
        TerminalOptions o = TerminalOptions::defaultOptions();
        o.cols = cols;
        o.rows = rows;
        terminal = std::make_unique<Terminal>(delegate, std::move(o));
        layout = std::make_unique<TerminalTextLayout>(fonts, host, dejaVu(), QColor(Qt::lightGray),
                                                      QColor(Qt::black));
        terminal->feed(screenText(kind));
        if (kind == Screen::selectionAndLink) {
            // Selection and highlight use buffer rows, not screen rows, so they are offset from
            // the top row as it stands after the feed. They cover separate rows, 10 to 30 and 40
            // of the screen.
            const std::int64_t top = terminal->screen().topRow().value();
            host.selection = ViewSelection{{20, top + 10}, {120, top + 30}};
            host.highlight = std::vector<LinkMatch::RowRange>{{top + 40, {30, 70}}};
        }
    }

    // Builds all 60 rows in one pass and returns the sum of their segments, which gives the caller
    // a result to hand to DoNotOptimize.
    std::size_t buildScreen() {
        const ScreenReader screen = terminal->screen();
        std::size_t segments = 0;
        for (int r = 0; r < rows; ++r) {
            const VisibleRow row = screen.row(r);
            segments +=
                layout->buildRowSegments(row.bufferRow, row.line, cols, screen).segments.size();
        }
        return segments;
    }
};

void buildScreen(benchmark::State& state, Screen kind, double goalMs) {
    Fixture f(kind);
    f.buildScreen(); // warm the caches
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.buildScreen());
    }
    // The goal is only reported beside the time; a slower run does not fail.
    state.counters["goal_ms"] = goalMs;
}

void BM_PlainAscii(benchmark::State& s) {
    buildScreen(s, Screen::plain, 1);
}
void BM_SgrHeavy(benchmark::State& s) {
    buildScreen(s, Screen::sgrHeavy, 2);
}
void BM_CjkWithEmoji(benchmark::State& s) {
    buildScreen(s, Screen::cjkEmoji, 2);
}
void BM_SelectionAndHoveredLink(benchmark::State& s) {
    buildScreen(s, Screen::selectionAndLink, 2);
}
BENCHMARK(BM_PlainAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgrHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CjkWithEmoji)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectionAndHoveredLink)->Unit(benchmark::kMillisecond);

// Cold: a fresh font service each time, so the lookup asks fontconfig.
void BM_ColdFirstFallbackLookup(benchmark::State& state) {
    ensureApp();
    for (auto _ : state) {
        state.PauseTiming();
        auto fonts = std::make_unique<FontService>();
        // The font set is resolved while the clock is paused, so only the fallback lookup itself
        // is timed.
        const FontSet set = fonts->fontSet(dejaVu());
        state.ResumeTiming();
        benchmark::DoNotOptimize(fonts->fallbackFont(U"\u4e2d", set.normal));
        // Destroying the service is kept out of the figure as well.
        state.PauseTiming();
        fonts.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdFirstFallbackLookup)->Unit(benchmark::kMicrosecond)->Iterations(20);

// Cold: a 200-column CJK row shaped with a fresh service (fallbacks and faces found anew).
void BM_ColdShapeCjkRow(benchmark::State& state) {
    ensureApp();
    std::u16string row;
    // 100 different ideographs, U+4E00 to U+50B5 in steps of 7, fill 200 columns at two cells
    // each. None repeats, so no character gains from an earlier one's lookup, and each fits in one
    // UTF-16 unit.
    for (int i = 0; i < cols / 2; ++i) {
        row.push_back(static_cast<char16_t>(0x4E00 + i * 7));
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto fonts = std::make_unique<FontService>();
        const FontSet set = fonts->fontSet(dejaVu());
        state.ResumeTiming();
        benchmark::DoNotOptimize(shapeText(*fonts, row, set.normal));
        state.PauseTiming();
        fonts.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdShapeCjkRow)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace brisel
