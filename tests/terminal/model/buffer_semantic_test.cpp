// Prompt bookkeeping: groups, marks, the cached start row and the prompt queries.

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "buffer_fixture.h"
#include "buffer_test_access.h"

namespace brisel::test {
namespace {

using Kind = SemanticPromptKind;

TEST(SemanticGroups, CounterSkipsZeroWhenItWraps) {
    ScreenBuffer s(10, 3);
    Buffer& b = s.b();
    b.beginSemanticGroup(0);
    EXPECT_EQ(b.activeSemanticGroupID(), 1u);
    EXPECT_EQ(b.semanticPromptStartLine().get(), &b.lines().getLine(0));
    BufferTestAccess::semanticGroupCounter(b) = std::numeric_limits<std::uint64_t>::max();
    b.beginSemanticGroup(1);
    EXPECT_EQ(b.activeSemanticGroupID(), 1u);
    EXPECT_EQ(b.semanticPromptStartRowCache(), 1);
    b.beginSemanticGroup(3);
    b.beginSemanticGroup(-1);
    EXPECT_EQ(b.semanticGroupCounter(), 1u);
}

TEST(SemanticMarks, ClampedWhenAddedAndReported) {
    ScreenBuffer s(10, 3);
    Buffer& b = s.b();
    b.beginSemanticGroup(0);
    b.addSemanticMark(Kind::initial, 0, 50);
    b.addSemanticMark(Kind::secondary, 0, -3);
    EXPECT_EQ(b.lines().getLine(0).semanticMarks()[0].column, 0);
    EXPECT_EQ(b.lines().getLine(0).semanticMarks()[1].column, 9);
    EXPECT_EQ(b.lines().getLine(0).semanticMarks()[1].group, 1u);

    // A line shorter than a stored mark still reports it inside its cells.
    b.lines().getLine(0).resize(4, CharData::nullCell());
    b.lines().getLine(0).setSemanticMarks({{Kind::right, 8, 1}});
    const auto marks = b.semanticMarks(0);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].position, (Position{3, 0}));
    EXPECT_EQ(marks[0].kind, Kind::right);

    b.lines().getLine(1).resize(0, CharData::nullCell());
    b.addSemanticMark(Kind::initial, 1, 0);
    EXPECT_TRUE(b.lines().getLine(1).semanticMarks().empty());
    EXPECT_TRUE(b.semanticMarks(1).empty());
    EXPECT_TRUE(b.semanticMarks(7).empty());
    b.addSemanticMark(Kind::initial, 9, 0);
}

// A prompt "$ " on the last row of a 3-row screen, marked the way the shell announces it.
ScreenBuffer promptAtBottom() {
    ScreenBuffer s(10, 3, 20);
    s.print("out\nout\n$ ");
    Buffer& b = s.b();
    b.beginSemanticGroup(2);
    b.addSemanticMark(Kind::initial, 2, 0);
    b.setSemanticInput(SemanticInputState::prompt);
    return s;
}

TEST(SemanticStartRow, CacheHitScrollRepairAndLoss) {
    auto s = promptAtBottom();
    Buffer& b = s.b();
    EXPECT_EQ(b.semanticPromptStartRow(), 2);
    EXPECT_EQ(b.semanticPromptRowScanCount(), 0);

    // Scrolling within the ring moves the row; one miss repairs the cache.
    BufferTestAccess::semanticPromptStartRowCache(b) = 0;
    EXPECT_EQ(b.semanticPromptStartRow(), 2);
    EXPECT_EQ(b.semanticPromptRowScanCount(), 1);
    EXPECT_EQ(b.semanticPromptStartRow(), 2);
    EXPECT_EQ(b.semanticPromptRowScanCount(), 1);
}

TEST(SemanticStartRow, FallsBackToTheActiveGroupsMarksThenForgets) {
    auto s = promptAtBottom();
    Buffer& b = s.b();
    // The start line leaves the ring; a mark of the active group remains on another row.
    b.addSemanticMark(Kind::secondary, 1, 3);
    BufferTestAccess::semanticPromptStartLine(b) = std::make_shared<BufferLine>(4);
    b.lines().getLine(2).clearSemanticState();
    EXPECT_EQ(b.semanticPromptStartRow(), 1);
    EXPECT_EQ(b.semanticPromptStartLine().get(), &b.lines().getLine(1));

    b.lines().getLine(1).clearSemanticState();
    EXPECT_EQ(b.semanticPromptStartRow(), std::nullopt);
    EXPECT_EQ(b.semanticPromptStartLine(), nullptr);
}

TEST(SemanticStartRow, RecycledStartLineIsNotMistakenForTheSameRow) {
    // A one-row alternate-style ring: the start line is recycled in place as a new line.
    ScreenBuffer s(10, 2, 0);
    Buffer& b = s.b();
    s.print("$ ");
    b.beginSemanticGroup(0);
    b.addSemanticMark(Kind::initial, 0, 0);
    const auto serial = b.lines().getLine(0).serial();
    b.lines().recycleOldest(Attribute{});
    // Same object, same serial, but its marks are gone: no prompt start any more.
    EXPECT_EQ(b.lines().getLine(1).serial(), serial);
    EXPECT_EQ(b.semanticPromptStartRow(), std::nullopt);
}

TEST(SemanticAnchor, AnchorAndPromptLineCheck) {
    auto s = promptAtBottom();
    Buffer& b = s.b();
    EXPECT_EQ(b.semanticPromptAnchor(), (Position{0, 2}));
    const auto start = b.currentPromptStartMark();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->line, &b.lines().getLine(2));
    EXPECT_EQ(start->kind, Kind::initial);

    EXPECT_TRUE(b.beginSemanticGroupAtPromptLine(2));
    EXPECT_FALSE(b.beginSemanticGroupAtPromptLine(1));
    EXPECT_FALSE(b.beginSemanticGroupAtPromptLine(30));
    b.setSemanticInput(SemanticInputState::submitted);
    EXPECT_FALSE(b.beginSemanticGroupAtPromptLine(2));

    Buffer fresh(10, 2, 8, 0);
    EXPECT_EQ(fresh.semanticPromptAnchor(), std::nullopt);
    EXPECT_EQ(fresh.currentPromptStartMark(), std::nullopt);
}

TEST(SemanticAnchor, SecondaryMarkAnchorsWhenThereIsNoInitial) {
    ScreenBuffer s(10, 3);
    Buffer& b = s.b();
    b.beginSemanticGroup(1);
    b.addSemanticMark(Kind::secondary, 1, 4);
    EXPECT_EQ(b.semanticPromptAnchor(), (Position{4, 1}));
}

// Rows: 0 output, 1 prompt "$ abc" (initial at 0, secondary at 2), 2 its soft-wrapped
// continuation, 3 a hard-continued row of the same group, 4 a hard-continued row of another.
ScreenBuffer multilinePrompt() {
    ScreenBuffer s(10, 6, 20);
    s.print("out\n");
    Buffer& b = s.b();
    b.beginSemanticGroup(1);
    b.addSemanticMark(Kind::initial, 1, 0);
    s.print("$ abcdefghijk\n> more\n> other");
    b.addSemanticMark(Kind::secondary, 1, 2);
    b.lines().getLine(3).setSemanticHardContinuationGroup(b.activeSemanticGroupID());
    b.lines().getLine(4).setSemanticHardContinuationGroup(99);
    return s;
}

TEST(SemanticRowState, PromptContinuationAndNone) {
    auto s = multilinePrompt();
    Buffer& b = s.b();
    ASSERT_TRUE(b.lines().getLine(2).isWrapped());
    struct Case {
        std::int64_t row;
        std::optional<Kind> state;
    };
    const Case cases[] = {
        {0, std::nullopt}, {1, Kind::initial}, {2, Kind::continuation}, {3, Kind::continuation},
        {4, std::nullopt}, {-1, std::nullopt}, {50, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b.semanticRowState(c.row), c.state) << c.row;
    }
    // A row carrying a continuation mark reports continuation by itself.
    b.addSemanticMark(Kind::continuation, 4, 0);
    EXPECT_EQ(b.semanticRowState(4), Kind::continuation);
}

TEST(SemanticRowState, ActiveGroupMembership) {
    auto s = multilinePrompt();
    Buffer& b = s.b();
    EXPECT_TRUE(b.isRowInActiveSemanticGroup(1));  // its secondary mark
    EXPECT_TRUE(b.isRowInActiveSemanticGroup(3));  // hard continuation of the group
    EXPECT_FALSE(b.isRowInActiveSemanticGroup(4)); // another group
    EXPECT_FALSE(b.isRowInActiveSemanticGroup(0));
    EXPECT_FALSE(b.isRowInActiveSemanticGroup(77));
    BufferTestAccess::activeSemanticGroupID(b) = 0;
    EXPECT_FALSE(b.isRowInActiveSemanticGroup(3));
}

TEST(SemanticPromptRange, ClickMapsToTheSegmentStart) {
    auto s = multilinePrompt();
    Buffer& b = s.b();
    struct Case {
        std::int64_t col, row;
        std::optional<Position> start;
    };
    const Case cases[] = {
        {1, 1, Position{0, 1}}, // left of the secondary prompt: the prompt's start
        {2, 1, Position{2, 1}}, // at it
        {7, 1, Position{2, 1}}, // right of it
        {0, 3, Position{2, 1}}, // a later row
        {5, 0, Position{0, 1}}, // above the anchor: the anchor itself
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b.semanticPromptRange(c.col, c.row), c.start) << c.col << "," << c.row;
    }
}

TEST(SemanticPromptGroups, StartAndContinuationGroupsOnARow) {
    auto s = multilinePrompt();
    Buffer& b = s.b();
    const auto group = b.activeSemanticGroupID();
    EXPECT_EQ(b.promptStartGroupOnRow(1, std::nullopt), group);
    EXPECT_EQ(b.continuationGroupOnRow(1), group);
    EXPECT_EQ(b.promptStartGroupOnRow(0, std::nullopt), std::nullopt);

    ScreenBuffer only(10, 3);
    only.b().beginSemanticGroup(1);
    only.b().addSemanticMark(Kind::secondary, 1, 0);
    EXPECT_EQ(only.b().promptStartGroupOnRow(1, std::nullopt), std::nullopt);
    EXPECT_EQ(only.b().promptStartGroupOnRow(1, 1), 1u);
}

// --- The window bound: the queries read the screen and one screen of history above it ---

// A prompt "$ " marked on the first row of a 10x4 screen, followed by `wrapped` soft-wrapped
// rows of input; the ring keeps everything (no row moves).
ScreenBuffer promptWithWrappedInput(std::int64_t wrapped, std::int64_t scrollback = 1000) {
    ScreenBuffer s(10, 4, scrollback);
    Buffer& b = s.b();
    b.beginSemanticGroup(0);
    b.addSemanticMark(Kind::initial, 0, 0);
    b.setSemanticInput(SemanticInputState::armed);
    s.print("$ " + std::string(static_cast<std::size_t>(wrapped) * 10 + 1, 'x'));
    return s;
}

// Rows read by one query, and at most the window's two screens plus the row itself.
std::int64_t rowsVisitedBy(Buffer& b, const std::function<void()>& query) {
    const std::int64_t before = b.semanticRowsVisited();
    query();
    return b.semanticRowsVisited() - before;
}

TEST(SemanticWindowBound, RowStateInsideAndBeyondTheWindow) {
    struct Case {
        const char* name;
        std::int64_t wrapped; // input rows below the prompt row
        SemanticInputState input;
        bool hardLinesInOtherGroup;      // every row a hard line of another group instead
        std::optional<Kind> bottomState; // of the last row
    };
    const Case cases[] = {
        // Inside the window the walk reaches the prompt row: the full answer.
        {"short input", 5, SemanticInputState::armed, false, Kind::continuation},
        {"short input, submitted", 5, SemanticInputState::submitted, false, Kind::continuation},
        {"short, other group", 5, SemanticInputState::armed, true, std::nullopt},
        // Beyond it the prompt started above the cut: continued only while still edited.
        {"long input being edited", 60, SemanticInputState::armed, false, Kind::continuation},
        {"long prompt being edited", 60, SemanticInputState::prompt, false, Kind::continuation},
        {"long input submitted", 60, SemanticInputState::submitted, false, std::nullopt},
        {"long, other group", 60, SemanticInputState::armed, true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = promptWithWrappedInput(c.wrapped);
        Buffer& b = s.b();
        b.setSemanticInput(c.input);
        const std::int64_t last = b.lines().count() - 1;
        if (c.hardLinesInOtherGroup) {
            for (std::int64_t r = 1; r <= last; ++r) {
                b.lines().getLine(r).setIsWrapped(false);
                b.lines().getLine(r).setSemanticHardContinuationGroup(b.activeSemanticGroupID() +
                                                                      1);
            }
        }
        ASSERT_EQ(last, c.wrapped) << c.name;
        std::optional<Kind> state;
        const auto visited = rowsVisitedBy(b, [&] { state = b.semanticRowState(last); });
        EXPECT_EQ(state, c.bottomState) << c.name;
        EXPECT_LE(visited, 2 * b.rows() + 1) << c.name;
        EXPECT_EQ(b.semanticRowState(0), Kind::initial) << c.name;
    }
}

TEST(SemanticWindowBound, CutWalkAcrossHardLinesOfTheCurrentPrompt) {
    // A multi-line input far longer than the window: every row a hard line of the group.
    auto s = promptWithWrappedInput(40);
    Buffer& b = s.b();
    for (std::int64_t r = 1; r < b.lines().count(); ++r) {
        b.lines().getLine(r).setIsWrapped(false);
        b.lines().getLine(r).setSemanticHardContinuationGroup(b.activeSemanticGroupID());
    }
    EXPECT_EQ(b.semanticRowState(40), Kind::continuation);
    // A row of output in the middle ends the prompt for every row below it.
    b.lines().getLine(38).setSemanticHardContinuationGroup(std::nullopt);
    EXPECT_EQ(b.semanticRowState(40), std::nullopt);
    EXPECT_EQ(b.semanticRowState(37), Kind::continuation);
}

TEST(SemanticWindowBound, HundredThousandWrappedRowsCostOneWindow) {
    auto s = promptWithWrappedInput(100'000, 200'000);
    Buffer& b = s.b();
    const std::int64_t last = b.lines().count() - 1;
    ASSERT_EQ(last, 100'000);
    std::optional<Kind> state;
    EXPECT_LE(rowsVisitedBy(b, [&] { state = b.semanticRowState(last); }), 2 * b.rows() + 1);
    EXPECT_EQ(state, Kind::continuation);
    // A row deep in the history is bounded the same way, from one screen above it.
    EXPECT_LE(rowsVisitedBy(b, [&] { state = b.semanticRowState(50'000); }), b.rows() + 1);
    std::optional<Position> range;
    EXPECT_LE(rowsVisitedBy(b, [&] { range = b.semanticPromptRange(3, last); }), 2 * b.rows() + 1);
    // Counted from the window's top.
    EXPECT_EQ(range, (Position{0, b.semanticWindowTop()}));
}

// `lines` lines of output below a prompt printed after `before` lines, in a ring of 4 rows
// and `scrollback` lines of history: a full ring shifts every row up as it scrolls.
ScreenBuffer promptThenOutput(int before, int lines, std::int64_t scrollback) {
    ScreenBuffer s(10, 4, scrollback);
    Buffer& b = s.b();
    for (int i = 0; i < before; ++i) {
        s.print("o\n");
    }
    s.print("$ ");
    const std::int64_t row = b.yBase() + b.y();
    b.beginSemanticGroup(row);
    b.addSemanticMark(Kind::initial, row, 0);
    b.setSemanticInput(SemanticInputState::submitted);
    for (int i = 0; i < lines; ++i) {
        s.print("\nout");
    }
    return s;
}

TEST(SemanticWindowBound, StartRowInsideAboveAndOutsideTheRing) {
    struct Case {
        const char* name;
        int before, lines;
        std::optional<std::int64_t> start; // ring row, -1 for the row above the window
        bool startKept;
    };
    const Case cases[] = {
        {"ring not full: cache hit", 2, 3, 2, true},
        {"scrolled inside the window: found", 20, 3, 10, true},
        {"scrolled above the window, still in the ring", 20, 10, -1, true},
        {"scrolled out of the ring: forgotten", 5, 30, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // 4 rows and 10 lines of history: 14 lines in the ring.
        auto s = promptThenOutput(c.before, c.lines, 10);
        Buffer& b = s.b();
        const auto expected = c.start == -1 ? std::optional(b.semanticWindowTop() - 1) : c.start;
        std::optional<std::int64_t> start;
        const auto visited = rowsVisitedBy(b, [&] { start = b.semanticPromptStartRow(); });
        EXPECT_EQ(start, expected) << c.name;
        EXPECT_EQ(b.semanticPromptStartLine() != nullptr, c.startKept) << c.name;
        EXPECT_LE(visited, 4 * b.rows()) << c.name;
        if (start && c.start != -1) {
            EXPECT_EQ(s.row(*start), "$ ") << c.name;
        }
    }
}

TEST(SemanticWindowBound, PromptAboveTheWindowIsNoRowsOwn) {
    auto s = promptThenOutput(20, 10, 10);
    Buffer& b = s.b();
    const std::int64_t top = b.semanticWindowTop();
    b.setSemanticInput(SemanticInputState::prompt);
    ASSERT_EQ(b.semanticPromptStartRow(), top - 1);
    // The anchor keeps the mark's column; the rows of the window are not the prompt's start.
    EXPECT_EQ(b.semanticPromptAnchor(), (Position{0, top - 1}));
    EXPECT_FALSE(b.beginSemanticGroupAtPromptLine(b.yBase() + b.y()));
    EXPECT_FALSE(b.beginSemanticGroupAtPromptLine(top - 1));
    for (std::int64_t row = top; row < b.lines().count(); ++row) {
        EXPECT_EQ(b.semanticRowState(row), std::nullopt) << row; // plain output lines
    }
    // A secondary prompt of the group inside the window still splits the segments.
    b.addSemanticMark(Kind::secondary, top + 2, 4);
    const struct {
        std::int64_t col, row;
        Position start;
    } clicks[] = {
        {5, top, {0, top}},         // counted from the window's top
        {3, top + 2, {0, top}},     // left of the secondary prompt
        {4, top + 2, {4, top + 2}}, // at it
        {0, top + 3, {4, top + 2}}, // below it
    };
    for (const auto& c : clicks) {
        EXPECT_EQ(b.semanticPromptRange(c.col, c.row), c.start) << c.col << "," << c.row;
    }
}

TEST(SemanticWindowBound, LostStartInDeepScrollbackCostsOneWindowPerQuery) {
    // Tens of thousands of lines of history; the start line scrolled out long ago, and a
    // mark of the active group is left only far above the window.
    auto s = promptThenOutput(0, 40'000, 30'000);
    Buffer& b = s.b();
    b.addSemanticMark(Kind::secondary, 100, 0);
    const std::int64_t window = b.lines().count() - b.semanticWindowTop();
    ASSERT_EQ(window, 2 * b.rows());
    std::optional<std::int64_t> start;
    EXPECT_LE(rowsVisitedBy(b, [&] { start = b.semanticPromptStartRow(); }), 2 * window);
    EXPECT_EQ(start, std::nullopt);

    // A current prompt scrolling away under output: every lookup reads at most the window,
    // whether the start is still in it or already above it.
    b.beginSemanticGroup(b.yBase() + b.y());
    b.addSemanticMark(Kind::initial, b.yBase() + b.y(), 0);
    for (int i = 0; i < 1000; ++i) {
        s.print("\nout");
        EXPECT_LE(rowsVisitedBy(b, [&] { start = b.semanticPromptStartRow(); }), window);
        ASSERT_TRUE(start);
    }
    EXPECT_EQ(start, b.semanticWindowTop() - 1);
}

} // namespace
} // namespace brisel::test
