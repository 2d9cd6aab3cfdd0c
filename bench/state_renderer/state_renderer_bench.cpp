// The state renderer on a remote terminal's full history: a 200x60 viewport over 8,192 loaded
// primary rows of 200 columns, with mixed styles and a hyperlink every 40 columns. Figures for
// a cold render, an unchanged one, one changed row, one changed style that a tenth of the rows
// use, and a change of theme; each for the renderer alone and with the emulator's import.
// Goals: unchanged and one-row renders under 2 ms with the import, cold and theme under 50 ms.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <terminal/emulator/terminal.h>
#include <ui/model/terminal/nerim_terminal_state_renderer.h>

namespace nerim {
namespace {

namespace v2 = terminal::v2;
using NerimTerminalStateRenderer::Cache;

constexpr std::uint32_t columns = 200;
constexpr std::uint32_t viewportRows = 60;
constexpr std::size_t loadedRows = 8192;
constexpr std::uint32_t styleCount = 32;
// Used by one cell of every tenth row.
constexpr std::uint32_t sparseStyle = styleCount + 1;

class SilentDelegate : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan) override {}
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes, int, int) override {}
};

v2::Row makeRow(std::size_t r, std::uint64_t version) {
    v2::Row row;
    row.mutable_start()->set_logical_line_id(r + 1);
    row.set_row_version(version);
    for (std::uint32_t c = 0; c < columns; ++c) {
        v2::Cell& cell = *row.add_cells();
        cell.set_column(c);
        cell.set_grapheme(std::string(1, char('a' + (r + c) % 26)));
        cell.set_width(1);
        cell.set_style_id(c % 10 == 0 ? 0 : 1 + std::uint32_t((r + c / 10) % styleCount));
        if (c == 0 && r % 10 == 0) {
            cell.set_style_id(sparseStyle);
        }
        if (c % 40 < 8) {
            cell.set_hyperlink_id(1 + (r + c / 40) % 16);
        }
    }
    return row;
}

v2::Style makeStyle(std::uint32_t id, std::uint32_t foreground) {
    v2::Style style;
    style.set_id(id);
    style.mutable_foreground()->set_palette_index(foreground % 256);
    if (id % 3 == 0) {
        style.mutable_background()->set_rgb(0x102030 * id & 0xFFFFFF);
    }
    if (id % 4 == 0) {
        style.set_intensity(v2::INTENSITY_BOLD);
    }
    return style;
}

NerimTerminalReplicaRenderState largeRender() {
    NerimTerminalReplicaRenderState render;
    for (std::size_t r = 0; r < loadedRows; ++r) {
        render.primaryRows.push_back(std::make_shared<const v2::Row>(makeRow(r, 1)));
    }
    for (std::size_t r = 0; r < viewportRows; ++r) {
        render.alternateRows.push_back(std::make_shared<const v2::Row>(makeRow(r, 1)));
    }
    v2::State metadata;
    metadata.set_epoch(std::string(16, 'e'));
    metadata.set_rows(viewportRows);
    metadata.set_cols(columns);
    for (std::uint32_t i = 0; i < 256; ++i) {
        metadata.mutable_palette()->add_indexed_rgb(i * 0x010101);
    }
    for (std::uint32_t id = 1; id <= sparseStyle; ++id) {
        *metadata.add_styles() = makeStyle(id, id * 7);
    }
    for (std::uint64_t id = 1; id <= 16; ++id) {
        v2::Hyperlink& link = *metadata.add_hyperlinks();
        link.set_id(id);
        link.set_uri("https://example.com/" + std::to_string(id));
    }
    render.primaryViewportStart = loadedRows - viewportRows;
    metadata.mutable_primary()->set_viewport_start(render.primaryViewportStart);
    render.displayViewportStart = render.primaryViewportStart;
    render.metadata = SharedTerminalState(std::move(metadata));
    return render;
}

brisel::TerminalOptions terminalOptions() {
    brisel::TerminalOptions options;
    options.cols = columns;
    options.rows = viewportRows;
    return options;
}

const NerimTerminalThemePalette nerimTheme = palette(NerimTerminalColorTheme::nerim);
const NerimTerminalThemePalette draculaTheme = palette(NerimTerminalColorTheme::dracula);

// Renders (and with `import`, installs) each iteration's state; `prepare` picks it.
template <class Prepare>
void runRenders(benchmark::State& run, bool import, Prepare prepare) {
    auto delegate = std::make_shared<SilentDelegate>();
    brisel::Terminal terminal(delegate, terminalOptions());
    Cache cache;
    const NerimTerminalReplicaRenderState base = largeRender();
    // Warm: the cache and the emulator's row templates hold the base state.
    terminal.applyImportedState(cache.render(base, nerimTheme));
    std::size_t turn = 0;
    std::int64_t mapped = 0;
    for (auto _ : run) {
        run.PauseTiming();
        const auto [state, theme] = prepare(base, ++turn, cache);
        run.ResumeTiming();
        auto result = cache.render(state, theme);
        if (import) {
            terminal.applyImportedState(result);
        }
        benchmark::DoNotOptimize(result);
        mapped += cache.mappedRowCount();
        run.PauseTiming();
        // Freed after the frame, as the owner does: the rows of the import, and those the
        // render dropped.
        result = {};
        cache.releaseDroppedRows();
        run.ResumeTiming();
    }
    run.counters["mapped_rows"] = double(mapped) / double(run.iterations());
}

struct Frame {
    NerimTerminalReplicaRenderState state;
    const NerimTerminalThemePalette& theme;
};

void BM_Cold(benchmark::State& run) {
    runRenders(run, run.range(0) != 0, [](const auto& base, std::size_t, Cache& cache) {
        cache = Cache();
        return Frame{base, nerimTheme};
    });
}

void BM_Unchanged(benchmark::State& run) {
    runRenders(run, run.range(0) != 0, [](const auto& base, std::size_t, Cache&) {
        return Frame{base, nerimTheme};
    });
}

void BM_OneChangedRow(benchmark::State& run) {
    const std::size_t index = loadedRows - 5;
    const auto changed = std::make_shared<const v2::Row>(makeRow(index, 2));
    runRenders(run, run.range(0) != 0, [&](const auto& base, std::size_t turn, Cache&) {
        Frame frame{base, nerimTheme};
        if (turn % 2 == 1) {
            frame.state.primaryRows[index] = changed;
        }
        return frame;
    });
}

void BM_OneChangedStyle(benchmark::State& run) {
    runRenders(run, run.range(0) != 0, [](const auto& base, std::size_t turn, Cache&) {
        Frame frame{base, nerimTheme};
        v2::State metadata = base.metadata.fields();
        *metadata.mutable_styles(int(sparseStyle) - 1) =
            makeStyle(sparseStyle, turn % 2 == 1 ? 3 : sparseStyle * 7);
        frame.state.metadata = SharedTerminalState(std::move(metadata));
        return frame;
    });
}

void BM_ThemeChange(benchmark::State& run) {
    runRenders(run, run.range(0) != 0, [](const auto& base, std::size_t turn, Cache&) {
        return Frame{base, turn % 2 == 1 ? draculaTheme : nerimTheme};
    });
}

// Argument 0: the renderer alone; 1: with the import.
BENCHMARK(BM_Cold)->ArgName("import")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unchanged)->ArgName("import")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneChangedRow)->ArgName("import")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneChangedStyle)->ArgName("import")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThemeChange)->ArgName("import")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nerim
