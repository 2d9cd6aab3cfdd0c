// A real program prints mixed Arabic, Hebrew, digits and Latin (and switches the presentation
// with SPD, the autodetection mode and BDSM) on a pseudo-terminal through the headless terminal.
// GNU FriBidi, an independent implementation of the Unicode algorithm, is the reference for the
// visual order of every implicit row; explicit right-to-left rows are plainly reversed.
#include <sstream>

#include <gtest/gtest.h>

#include <support/run_command.h>
#include <terminal/bidi/terminal_bidi.h>
#include <terminal/process/headless_terminal.h>
#include <terminal/process/run_loop_executor.h>

#include "bidi_screen.h"

namespace brisel::testing {
namespace {

using namespace std::chrono_literals;

// Single-column characters only, so that cell index and character index agree; no lam
// followed by alef, which FriBidi's command would turn into one ligature character.
const char* const script = R"(printf '%s\n' 'Hello שלום world 123' 'مرحبا بالعالم 2024 test'
printf '%s\n' 'abc (אבג) def [123]' 'שלום, עולם! 42 + 17 = 59' 'price: 100 ريال, 25.5%'
printf '%s\n' 'עברית ועربية mixed 3.14' '<a> אב {ג} ד' 'plain latin only'
printf '\033[3 S%s\n' 'Latin first, then עברית 12'
printf '\033[?2501l%s\n' 'abc אבג 123 def' 'כן 1-2-3 ok'
printf '\033[8l%s\n' 'explicit (ab) אב'
printf '\033[8h\033[0 S\033[?2501h%s\n' 'back to אבג implicit'
)";

struct Row {
    std::string logical;             // the row's text up to its content end
    std::vector<std::int64_t> order; // logical columns of its content in visual order
    BidiDirection base = BidiDirection::leftToRight;
    bool isExplicit = false;
};

std::vector<std::int64_t> contentOrder(const BidiRowLayout& layout, std::int64_t contentEnd) {
    std::vector<std::int64_t> order;
    for (const BidiCell& cell : layout.visualCells) {
        if (cell.logicalCol < contentEnd) {
            order.push_back(cell.logicalCol);
        }
    }
    return order;
}

std::vector<Row> rowsOf(const ScreenReader& screen) {
    std::vector<Row> rows;
    const int cols = screen.cols();
    for (int r = 0; r < screen.rows(); ++r) {
        const VisibleRow visible = screen.screenRow(r);
        const BufferLine& line = visible.line;
        const int end = std::min(line.contentEnd(), cols);
        if (end == 0) {
            continue;
        }
        Row row;
        std::u32string text;
        for (int c = 0; c < end; ++c) {
            text += screen.characterForCode(line.cell(c).code);
        }
        row.logical = utf8(text);
        std::optional<BidiRowLayout> layout;
        if (line.bidiState().supportMode == BidiSupportMode::explicit_) {
            row.isExplicit = true;
            layout = TerminalBidi::explicitRowLayout(visible.bufferRow.value(), screen, cols);
        } else if (const auto paragraph = TerminalBidi::paragraphLayout(
                       visible.bufferRow.value(), screen, cols, FontSetSerial{1})) {
            row.base = paragraph->baseDirection;
            if (const auto it = paragraph->rows.find(visible.bufferRow.value());
                it != paragraph->rows.end()) {
                layout = it->second;
            }
        }
        if (layout) {
            row.order = contentOrder(*layout, end);
        } else {
            for (int c = 0; c < end; ++c) {
                row.order.push_back(c);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::int64_t> fribidiOrder(const std::string& line, BidiDirection base) {
    const auto result =
        nerim::test::runCommand({"fribidi", "--nopad", "--nobreak", "--novisual", "--vtol",
                                 base == BidiDirection::rightToLeft ? "--rtl" : "--ltr"},
                                line + "\n");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::int64_t> order;
    std::istringstream numbers(result.output);
    for (std::int64_t index = 0; numbers >> index;) {
        order.push_back(index);
    }
    return order;
}

TEST(RealProgram, VisualOrderOfEveryRowAgreesWithFriBidi) {
    auto executor = std::make_shared<RunLoopExecutor>();
    bool ended = false;
    TerminalOptions options = TerminalOptions::defaultOptions();
    options.cols = 40;
    options.rows = 16;
    auto headless =
        HeadlessTerminal::create(executor, options, [&](const ProcessExit&) { ended = true; });
    headless->process().startProcess("/bin/sh", {"-c", script});
    ASSERT_TRUE(executor->runUntil([&] { return ended; }, 30s));
    executor->runFor(50ms);

    const std::vector<Row> rows = rowsOf(headless->screen());
    ASSERT_EQ(rows.size(), 13u);
    int rightToLeft = 0;
    int explicitRows = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logical);
        if (row.isExplicit) {
            ++explicitRows;
            std::vector<std::int64_t> reversed;
            for (auto c = static_cast<std::int64_t>(row.order.size()); c-- > 0;) {
                reversed.push_back(c);
            }
            EXPECT_EQ(row.order, reversed);
            continue;
        }
        rightToLeft += row.base == BidiDirection::rightToLeft ? 1 : 0;
        EXPECT_EQ(row.order, fribidiOrder(row.logical, row.base));
    }
    EXPECT_EQ(explicitRows, 1);
    // The Hebrew- and Arabic-first rows, and the two printed with autodetection off.
    EXPECT_EQ(rightToLeft, 5);
}

} // namespace
} // namespace brisel::testing
