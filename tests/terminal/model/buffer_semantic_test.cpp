// Prompt bookkeeping: groups, marks, the cached start row and the prompt queries.

#include <limits>

#include <gtest/gtest.h>

#include "buffer_fixture.h"

namespace brisel::test {
namespace {

using Kind = SemanticPromptKind;

TEST(SemanticGroups, CounterSkipsZeroWhenItWraps) {
    ScreenBuffer s(10, 3);
    Buffer& b = s.b();
    b.beginSemanticGroup(0);
    EXPECT_EQ(b.activeSemanticGroupID, 1u);
    EXPECT_EQ(b.semanticPromptStartLine.get(), &b._lines.getLine(0));
    b.semanticGroupCounter = std::numeric_limits<std::uint64_t>::max();
    b.beginSemanticGroup(1);
    EXPECT_EQ(b.activeSemanticGroupID, 1u);
    EXPECT_EQ(b.semanticPromptStartRowCache, 1);
    b.beginSemanticGroup(3);
    b.beginSemanticGroup(-1);
    EXPECT_EQ(b.semanticGroupCounter, 1u);
}

TEST(SemanticMarks, ClampedWhenAddedAndReported) {
    ScreenBuffer s(10, 3);
    Buffer& b = s.b();
    b.beginSemanticGroup(0);
    b.addSemanticMark(Kind::initial, 0, 50);
    b.addSemanticMark(Kind::secondary, 0, -3);
    EXPECT_EQ(b._lines.getLine(0).semanticMarks()[0].column, 0);
    EXPECT_EQ(b._lines.getLine(0).semanticMarks()[1].column, 9);
    EXPECT_EQ(b._lines.getLine(0).semanticMarks()[1].group, 1u);

    // A line shorter than a stored mark still reports it inside its cells.
    b._lines.getLine(0).resize(4, CharData::nullCell());
    b._lines.getLine(0).setSemanticMarks({{Kind::right, 8, 1}});
    const auto marks = b.semanticMarks(0);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].position, (Position{3, 0}));
    EXPECT_EQ(marks[0].kind, Kind::right);

    b._lines.getLine(1).resize(0, CharData::nullCell());
    b.addSemanticMark(Kind::initial, 1, 0);
    EXPECT_TRUE(b._lines.getLine(1).semanticMarks().empty());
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
    b.semanticInput = SemanticInputState::prompt;
    return s;
}

TEST(SemanticStartRow, CacheHitScrollRepairAndLoss) {
    auto s = promptAtBottom();
    Buffer& b = s.b();
    EXPECT_EQ(b.semanticPromptStartRow(), 2);
    EXPECT_EQ(b.semanticPromptRowScanCount, 0);

    // Scrolling within the ring moves the row; one miss repairs the cache.
    b.semanticPromptStartRowCache = 0;
    EXPECT_EQ(b.semanticPromptStartRow(), 2);
    EXPECT_EQ(b.semanticPromptRowScanCount, 1);
    EXPECT_EQ(b.semanticPromptStartRow(), 2);
    EXPECT_EQ(b.semanticPromptRowScanCount, 1);
}

TEST(SemanticStartRow, FallsBackToTheActiveGroupsMarksThenForgets) {
    auto s = promptAtBottom();
    Buffer& b = s.b();
    // The start line leaves the ring; a mark of the active group remains on another row.
    b.addSemanticMark(Kind::secondary, 1, 3);
    b.semanticPromptStartLine = std::make_shared<BufferLine>(4);
    b._lines.getLine(2).clearSemanticState();
    EXPECT_EQ(b.semanticPromptStartRow(), 1);
    EXPECT_EQ(b.semanticPromptStartLine.get(), &b._lines.getLine(1));

    b._lines.getLine(1).clearSemanticState();
    EXPECT_EQ(b.semanticPromptStartRow(), std::nullopt);
    EXPECT_EQ(b.semanticPromptStartLine, nullptr);
}

TEST(SemanticStartRow, RecycledStartLineIsNotMistakenForTheSameRow) {
    // A one-row alternate-style ring: the start line is recycled in place as a new line.
    ScreenBuffer s(10, 2, 0);
    Buffer& b = s.b();
    s.print("$ ");
    b.beginSemanticGroup(0);
    b.addSemanticMark(Kind::initial, 0, 0);
    const auto serial = b._lines.getLine(0).serial();
    b._lines.recycleOldest(Attribute{});
    // Same object, same serial, but its marks are gone: no prompt start any more.
    EXPECT_EQ(b._lines.getLine(1).serial(), serial);
    EXPECT_EQ(b.semanticPromptStartRow(), std::nullopt);
}

TEST(SemanticAnchor, AnchorAndPromptLineCheck) {
    auto s = promptAtBottom();
    Buffer& b = s.b();
    EXPECT_EQ(b.semanticPromptAnchor(), (Position{0, 2}));
    const auto start = b.currentPromptStartMark();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->line, &b._lines.getLine(2));
    EXPECT_EQ(start->kind, Kind::initial);

    EXPECT_TRUE(b.beginSemanticGroupAtPromptLine(2));
    EXPECT_FALSE(b.beginSemanticGroupAtPromptLine(1));
    EXPECT_FALSE(b.beginSemanticGroupAtPromptLine(30));
    b.semanticInput = SemanticInputState::submitted;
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
    b._lines.getLine(3).setSemanticHardContinuationGroup(b.activeSemanticGroupID);
    b._lines.getLine(4).setSemanticHardContinuationGroup(99);
    return s;
}

TEST(SemanticRowState, PromptContinuationAndNone) {
    auto s = multilinePrompt();
    Buffer& b = s.b();
    ASSERT_TRUE(b._lines.getLine(2).isWrapped());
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
    b.activeSemanticGroupID = 0;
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
    const auto group = b.activeSemanticGroupID;
    EXPECT_EQ(b.promptStartGroupOnRow(1, std::nullopt), group);
    EXPECT_EQ(b.continuationGroupOnRow(1), group);
    EXPECT_EQ(b.promptStartGroupOnRow(0, std::nullopt), std::nullopt);

    ScreenBuffer only(10, 3);
    only.b().beginSemanticGroup(1);
    only.b().addSemanticMark(Kind::secondary, 1, 0);
    EXPECT_EQ(only.b().promptStartGroupOnRow(1, std::nullopt), std::nullopt);
    EXPECT_EQ(only.b().promptStartGroupOnRow(1, 1), 1u);
}

} // namespace
} // namespace brisel::test
