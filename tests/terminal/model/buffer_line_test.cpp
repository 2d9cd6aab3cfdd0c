// One row: cell stores, insert and delete within margins, resize, copies with prompt marks,
// content, text and the generation counter.

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <terminal/model/buffer_line.h>

namespace brisel {
namespace {

// One cell wide with default attributes; tests that need colours or other widths build their cells
// themselves.
CharData letter(char c) {
    CharData cell;
    cell.setValue(c, 1);
    return cell;
}

// A line holding `text`, one cell per character, '.' meaning an empty cell.
std::shared_ptr<BufferLine> lineOf(std::string_view text) {
    // Each setCell() below advances the generation, so a line made here does not start at 0. Tests
    // that check the generation take it first and compare the difference.
    auto line = std::make_shared<BufferLine>(static_cast<int>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '.') {
            line->setCell(static_cast<int>(i), letter(text[i]));
        }
    }
    return line;
}

// The cells as text, '.' for code 0.
std::string show(const BufferLine& line) {
    // Covers live cells only, so blocks larger than the line do not show, and is meant for ASCII:
    // a larger code would be cut to one char.
    std::string out;
    for (const auto& c : line.liveCells()) {
        out += c.code == 0 ? '.' : static_cast<char>(c.code);
    }
    return out;
}

// Keeps the stored order, so comparing with a literal list checks that the marks are sorted as
// well as where they are.
std::vector<std::int64_t> columns(const BufferLine& line) {
    std::vector<std::int64_t> out;
    for (const auto& m : line.semanticMarks()) {
        out.push_back(m.column);
    }
    return out;
}

TEST(BufferLineCreate, FillAndCopy) {
    CharData fill = letter('x');
    fill.attribute.bg = Attribute::Color::ansi256(4);
    BufferLine line(3, fill, IsWrapped::yes);
    EXPECT_EQ(show(line), "xxx");
    EXPECT_TRUE(line.isWrapped());
    // Filling the cells at construction does not count as a change.
    EXPECT_EQ(line.generation(), 0u);
    EXPECT_EQ(line.fillCharacter(), fill);
    line.setSemanticMark(SemanticPromptKind::initial, 1, 7);
    line.setRenderMode(RenderLineMode::doubleWidth);

    // A copy takes over cells, render mode, marks and fill character, but it is a line of its own:
    // its generation starts at 0, its serial is new and no buffer owns it.
    const auto copy = BufferLine::initCopy(line);
    EXPECT_EQ(show(*copy), "xxx");
    EXPECT_EQ(copy->generation(), 0u);
    EXPECT_EQ(copy->renderMode(), RenderLineMode::doubleWidth);
    EXPECT_EQ(copy->semanticMarks(), line.semanticMarks());
    EXPECT_EQ(copy->fillCharacter(), fill);
    EXPECT_NE(copy->serial(), line.serial());
    EXPECT_EQ(copy->owningBuffer(), nullptr);

    const BufferLine empty(0);
    EXPECT_EQ(empty.dataSize(), 0);
    EXPECT_EQ(BufferLine(2).cell(0), CharData::nullCell());
}

TEST(BufferLineCells, OutOfRangeStoreWarnsAndClamps) {
    auto line = lineOf("ab");
    // The warning goes to standard output, so the capture must start before the store and be read
    // before another capture begins.
    testing::internal::CaptureStdout();
    line->setCell(5, letter('z'));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(bufferLineIndexWarning) + "\n");
    // Index 5 is clamped to the last cell, 1, so 'z' replaces 'b'. The read at index 9 below is
    // clamped the same way.
    EXPECT_EQ(show(*line), "az");
    EXPECT_EQ(line->cell(9).code, 'z');

    const auto before = line->generation();
    line->modifyCell(0, [](CharData& c) { c.code = 'q'; });
    EXPECT_EQ(show(*line), "qz");
    EXPECT_EQ(line->generation(), before + 1);
}

// With no cells there is no last cell to clamp to: reads give the null cell, and stores are
// dropped after the warning.
TEST(BufferLineCells, ALineWithoutCellsReadsNullAndIgnoresStores) {
    BufferLine empty(0);
    EXPECT_EQ(empty.cell(3), CharData::nullCell());
    testing::internal::CaptureStdout();
    empty.setCell(0, letter('a'));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(bufferLineIndexWarning) + "\n");
    EXPECT_EQ(empty.dataSize(), 0);
}

TEST(BufferLineEdit, InsertWithinRightMargin) {
    auto line = lineOf("abcdefghijkl");
    line->setSemanticMark(SemanticPromptKind::initial, 9, 1);
    line->setSemanticMark(SemanticPromptKind::secondary, 5, 1);
    // Position 5, three cells, right margin 9 inclusive. Of "fghij" only "fg" still fits, at 8 and
    // 9, and "hij" is lost; "kl" beyond the margin stays. The mark at 5 moves to 8, and the one at
    // 9 would reach 12 and is held at 9.
    line->insertCells(5, 3, 9, CharData::nullCell());
    EXPECT_EQ(show(*line), "abcde...fgkl");
    EXPECT_EQ(columns(*line), (std::vector<std::int64_t>{8, 9}));
}

TEST(BufferLineEdit, DeleteMoreThanRemainsBlanksToMarginAndPullsMarks) {
    auto line = lineOf("abcdefghij");
    line->setSemanticMark(SemanticPromptKind::initial, 6, 1);
    line->setSemanticMark(SemanticPromptKind::right, 8, 1);
    // Ten cells are asked for but only 4 to 7 lie within the margin, so those four are blanked and
    // "ij" stays. The mark at 6 falls back to the delete position 4; the one at 8 is past the
    // margin and keeps its column.
    line->deleteCells(4, 10, 7, CharData::nullCell());
    EXPECT_EQ(show(*line), "abcd....ij");
    EXPECT_EQ(columns(*line), (std::vector<std::int64_t>{4, 8}));

    auto shifted = lineOf("abcdefghij");
    // Here cells remain to the right: "efghij" moves left by two and the last two cells up to the
    // margin become blank.
    shifted->deleteCells(2, 2, 9, CharData::nullCell());
    EXPECT_EQ(show(*shifted), "abefghij..");
    // A position past the margin wraps around modulo rightMargin + 1.
    auto wrapped = lineOf("abcdef");
    // 7 modulo 6 is 1, so the blank goes in after 'a' and 'f' is pushed out at the margin.
    wrapped->insertCells(7, 1, 5, CharData::nullCell());
    EXPECT_EQ(show(*wrapped), "a.bcde");
}

TEST(BufferLineResize, GenerationAndMarks) {
    auto line = lineOf("abcd");
    const auto g = line->generation();
    line->resize(4, CharData::nullCell());
    // Resizing to the present width is no change, so whoever watches the generation sees nothing.
    EXPECT_EQ(line->generation(), g);

    line->resize(6, letter('-'));
    EXPECT_EQ(show(*line), "abcd--");
    EXPECT_EQ(line->capacity(), 6);

    // At column 5 the mark is cut off by the shrink to three cells. It is moved to the new last
    // column, 2, instead of being dropped.
    line->setSemanticMark(SemanticPromptKind::initial, 5, 1);
    line->resize(3, CharData::nullCell());
    EXPECT_EQ(show(*line), "abc");
    EXPECT_EQ(columns(*line), (std::vector<std::int64_t>{2}));

    line->resize(0, CharData::nullCell());
    EXPECT_EQ(line->dataSize(), 0);
    // With no columns left there is nowhere to clamp a mark to, so the marks go.
    EXPECT_TRUE(line->semanticMarks().empty());
}

TEST(BufferLineContent, ContentEndAndHasContent) {
    // The end is exclusive: content in cells 0 and 1 gives 2.
    EXPECT_EQ(lineOf("ab....")->contentEnd(), 2);
    auto wide = lineOf("......");
    CharData w;
    w.setValue(0x4E00, 2);
    wide->setCell(3, w);
    // The character starts in cell 3 and is two wide, so the content ends at 3 + 2, although cell
    // 4 itself is empty.
    EXPECT_EQ(wide->contentEnd(), 5);

    CharData coloured;
    coloured.attribute.bg = Attribute::Color::ansi256(1);
    BufferLine blanks(4, coloured);
    EXPECT_EQ(blanks.contentEnd(), 0);
    // A coloured background is visible and so counts as content, while contentEnd() looks for
    // characters and stays 0. A caller cannot use one in place of the other.
    EXPECT_TRUE(blanks.hasContent());
    EXPECT_FALSE(BufferLine(4).hasContent());
    EXPECT_EQ(blanks.text(TrimRight::yes), "");
}

TEST(BufferLineText, ScalarRuleAndWideFiller) {
    auto line = lineOf("a.b");
    // An empty cell reads as a NUL character by default. The expected string needs its explicit
    // length, because the literal alone would end at the NUL.
    EXPECT_EQ(line->text(), std::string("a\0b", 3));
    // A start past the end gives an empty string.
    EXPECT_EQ(line->text(TrimRight::no, 2, 1), "");

    BufferLine wide(4);
    CharData w;
    w.setValue(0x4E00, 2);
    wide.setCell(0, w);
    // The second half of a wide character is a cell of code 0 and width 0; this is the filler that
    // SkipWideFiller leaves out.
    CharData cont;
    cont.setValue(0, 0);
    wide.setCell(1, cont);
    wide.setCell(2, letter('x'));
    EXPECT_EQ(wide.text(TrimRight::yes, 0, -1, SkipWideFiller::yes), "\xE4\xB8\x80x");
    // The range starts on the filler itself, without the wide character before it, and the filler
    // is still skipped.
    EXPECT_EQ(wide.text(TrimRight::yes, 1, -1, SkipWideFiller::yes), "x");
    CharData bad;
    // 0xD800 is a surrogate and not a Unicode scalar value, so it has no UTF-8 form; the default
    // rule writes a space for it.
    bad.setValue(0xD800, 1);
    wide.setCell(3, bad);
    EXPECT_EQ(wide.text(TrimRight::no, 2, 4), "x ");
    // A caller's own function replaces the default rule for each cell, so the invalid code reaches
    // it and becomes "?" here.
    EXPECT_EQ(wide.text(TrimRight::no, 2, 4, SkipWideFiller::no,
                        [](const CharData& c) { return c.code == 'x' ? "X" : "?"; }),
              "X?");
}

TEST(BufferLineCopy, OverlappingRunsInBothDirections) {
    auto right = lineOf("abcdef..");
    // Source and target are the same line. A plain front-to-back copy would read cells it had
    // already overwritten and give "abababab".
    right->copyCells(*right, 0, 2, 6);
    EXPECT_EQ(show(*right), "ababcdef");
    auto left = lineOf("..abcdef");
    // The opposite overlap: copying from the back would give "efefefef", so the direction has to
    // follow the positions.
    left->copyCells(*left, 2, 0, 6);
    EXPECT_EQ(show(*left), "abcdefef");
}

TEST(BufferLineCopy, MarksMoveWithTheirCells) {
    auto src = lineOf("abcdef");
    auto dst = lineOf("......");
    src->setSemanticMark(SemanticPromptKind::initial, 1, 3);
    src->setSemanticMark(SemanticPromptKind::secondary, 5, 3);
    dst->setSemanticMark(SemanticPromptKind::right, 0, 3);
    // Cells 0 to 2 go to 2 to 4, and the mark at 1 goes with them to 3. The source loses that mark
    // but keeps the one at 5, which lies outside the copied range, as the target keeps its own at
    // 0.
    dst->copyCells(*src, 0, 2, 3);
    EXPECT_EQ(show(*dst), "..abc.");
    ASSERT_EQ(dst->semanticMarks().size(), 2u);
    EXPECT_EQ(dst->semanticMarks()[0], (SemanticMark{SemanticPromptKind::right, 0, 3}));
    EXPECT_EQ(dst->semanticMarks()[1], (SemanticMark{SemanticPromptKind::initial, 3, 3}));
    ASSERT_EQ(src->semanticMarks().size(), 1u);
    EXPECT_EQ(src->semanticMarks()[0].kind, SemanticPromptKind::secondary);

    // A moved mark whose kind is already present (and is not the prompt anchor) is dropped.
    auto other = lineOf("xyz");
    other->setSemanticMark(SemanticPromptKind::secondary, 0, 9);
    dst->setSemanticMark(SemanticPromptKind::secondary, 5, 3);
    dst->copyCells(*other, 0, 0, 1);
    // The incoming mark has group 9 and would have landed at column 0. The target's own mark of
    // that kind lies outside the one copied cell, so it is the one that must survive.
    EXPECT_EQ(dst->semanticMarks().back(), (SemanticMark{SemanticPromptKind::secondary, 5, 3}));
}

TEST(BufferLineCopy, WholeWidthCopyMovesHardContinuationGroup) {
    auto src = lineOf("abc");
    auto dst = lineOf("...");
    src->setSemanticHardContinuationGroup(11);
    const auto g = dst->generation();
    dst->copyCells(*src, 0, 0, 3);
    EXPECT_EQ(dst->semanticHardContinuationGroup(), 11u);
    EXPECT_EQ(src->semanticHardContinuationGroup(), std::nullopt);
    // At least two steps, since both the cells and the continuation group of the target change.
    EXPECT_GE(dst->generation(), g + 2);

    auto partial = lineOf("...");
    auto keeper = lineOf("abc");
    keeper->setSemanticHardContinuationGroup(4);
    // Two of three cells is not the whole width, so the group stays with the source line.
    partial->copyCells(*keeper, 0, 0, 2);
    EXPECT_EQ(partial->semanticHardContinuationGroup(), std::nullopt);
    EXPECT_EQ(keeper->semanticHardContinuationGroup(), 4u);
}

TEST(BufferLineCopy, CopyFromKeepsALargerBlock) {
    auto big = lineOf("abcdefgh");
    auto small = lineOf("xyz");
    small->setIsWrapped(true);
    big->copyFrom(*small);
    EXPECT_EQ(show(*big), "xyz");
    // The line now has three live cells in a block of eight. Code that walks up to capacity()
    // therefore sees cells that are not part of the line.
    EXPECT_EQ(big->capacity(), 8);
    EXPECT_TRUE(big->isWrapped());
    auto tiny = lineOf("q");
    tiny->copyFrom(*big);
    EXPECT_EQ(show(*tiny), "xyz");
    // The new block is sized by the three live cells of the source, not by its capacity of eight.
    EXPECT_EQ(tiny->capacity(), 3);
}

TEST(BufferLineMarks, SetTwiceKeepsOneSortedMarkPerKind) {
    BufferLine line(10);
    line.setSemanticMark(SemanticPromptKind::initial, 7, 1);
    line.setSemanticMark(SemanticPromptKind::right, 2, 1);
    // A second mark of the same kind replaces the first, group included: 7 becomes 4, and the mark
    // is sorted behind the one at 2.
    line.setSemanticMark(SemanticPromptKind::initial, 4, 2);
    ASSERT_EQ(line.semanticMarks().size(), 2u);
    EXPECT_EQ(columns(line), (std::vector<std::int64_t>{2, 4}));
    EXPECT_EQ(line.semanticMarks()[1].group, 2u);
}

TEST(BufferLineMarks, ShiftClampAndClear) {
    BufferLine line(10);
    line.setSemanticMark(SemanticPromptKind::initial, 2, 1);
    line.setSemanticMark(SemanticPromptKind::right, 8, 1);
    const auto g = line.generation();
    // A shift by zero columns changes nothing, and the generation shows that.
    line.shiftSemanticMarks(0, 0, 9);
    EXPECT_EQ(line.generation(), g);
    // From column 1, by five, up to column 7: the mark at 2 moves to 7, and the one at 8 is beyond
    // the limit and stays.
    line.shiftSemanticMarks(1, 5, 7);
    EXPECT_EQ(columns(line), (std::vector<std::int64_t>{7, 8}));
    // The argument is a width, so the highest allowed column is 4. Both marks end there, since
    // marks of different kinds may share a column.
    line.clampSemanticMarks(5);
    EXPECT_EQ(columns(line), (std::vector<std::int64_t>{4, 4}));
    line.setSemanticHardContinuationGroup(3);
    const auto before = line.generation();
    line.clearSemanticState();
    EXPECT_TRUE(line.semanticMarks().empty());
    EXPECT_EQ(line.semanticHardContinuationGroup(), std::nullopt);
    EXPECT_EQ(line.generation(), before + 2);
}

TEST(BufferLineGeneration, AdvancesAsEachOperationSays) {
    BufferLine line(4);
    struct Step {
        const char* name;
        std::function<void()> run;
        std::uint64_t delta;
    };
    // The steps run in this order on one line, and some need what an earlier one left: "insert
    // with marks" costs 2 only because a mark was set just before. Setting the wrapped flag to its
    // present value or filling an empty range still counts as a change, while setting the same
    // group or width does not.
    const Step steps[] = {
        {"setCell", [&] { line.setCell(0, letter('a')); }, 1},
        {"fillRange empty", [&] { line.fillRange(3, 3, letter('b')); }, 1},
        {"fillAll", [&] { line.fillAll(letter('c')); }, 1},
        {"fillCells", [&] { line.fillCells(letter('d'), 1, 2); }, 1},
        {"insert without marks", [&] { line.insertCells(0, 1, 3, CharData::nullCell()); }, 1},
        {"isWrapped same value", [&] { line.setIsWrapped(false); }, 1},
        {"bidi", [&] { line.setBidiState(BidiPresentationState::defaultState()); }, 1},
        {"group unchanged", [&] { line.setSemanticHardContinuationGroup(std::nullopt); }, 0},
        {"group changed", [&] { line.setSemanticHardContinuationGroup(5); }, 1},
        {"setSemanticMark", [&] { line.setSemanticMark(SemanticPromptKind::initial, 1, 1); }, 3},
        {"insert with marks", [&] { line.insertCells(0, 1, 3, CharData::nullCell()); }, 2},
        {"clearForReuse", [&] { line.clearForReuse(Attribute{}); }, 2},
        {"clearSemanticState with group", [&] { line.clearSemanticState(); }, 2},
        {"resize same", [&] { line.resize(4, CharData::nullCell()); }, 0},
    };
    for (const auto& step : steps) {
        // Only the difference is checked, so a wrong delta in one step does not make the later
        // ones fail as well.
        const auto before = line.generation();
        step.run();
        EXPECT_EQ(line.generation() - before, step.delta) << step.name;
    }
}

TEST(BufferLineReuse, ClearForReuseBlanksWholeCapacityAndCountsRecycles) {
    auto line = lineOf("abcdef");
    // Leaves two live cells in a block of six, so that the check below covers cells outside the
    // live part too.
    line->copyFrom(*lineOf("xy"));
    line->setImages(TerminalImageList{});
    Attribute red;
    red.bg = Attribute::Color::ansi256(1);
    line->clearForReuse(red);
    // Recycling blanks the cells but keeps the line's width.
    EXPECT_EQ(line->dataSize(), 2);
    // Runs to capacity() and not to dataSize(): a line that is later widened must not bring old
    // cells back.
    for (int i = 0; i < line->capacity(); ++i) {
        EXPECT_EQ(line->data()[i].code, 0);
        EXPECT_EQ(line->data()[i].attribute, red);
    }
    EXPECT_EQ(line->images(), std::nullopt);
    EXPECT_EQ(line->recycleGeneration(), 1u);
}

// Recycling clears only what was written since the last clear: whatever wrote the cells, a
// recycled line must read blank in every cell.
TEST(BufferLineReuse, RecycledLinesAreBlankWhateverWroteTheirCells) {
    Attribute red;
    red.bg = Attribute::Color::ansi256(1);
    CharData redBlank;
    redBlank.attribute = red;
    // This variable hides the letter() helper for the rest of the test.
    CharData letter;
    letter.code = 'x';
    struct Case {
        const char* name;
        std::function<void(BufferLine&)> write;
    };
    // Writes through data() bypass the line's own stores, so those cases call an advance function
    // afterwards. That call is how the line learns that its cells are no longer blank.
    const Case cases[] = {
        {"printed text",
         [&](BufferLine& l) {
             std::fill_n(l.data(), 4, letter);
             l.advanceGenerationAfterText(0, 4, 4, BufferLine::EachCell::yes);
         }},
        {"printed text after a gap",
         [&](BufferLine& l) {
             // Cells 0 to 5 stay blank, so the written part does not begin at the start of the
             // line.
             std::fill_n(l.data() + 6, 3, letter);
             l.advanceGenerationAfterText(6, 9, 3, BufferLine::EachCell::yes);
         }},
        {"a fill of another colour in the blank tail",
         [&](BufferLine& l) { l.fillRange(5, 12, redBlank); }},
        {"a fill of another colour before text",
         [&](BufferLine& l) {
             // The text comes first and the coloured fill lands to the left of it, so the written
             // area grows at its front.
             std::fill_n(l.data() + 8, 2, letter);
             l.advanceGenerationAfterText(8, 10, 2, BufferLine::EachCell::yes);
             l.fillRange(1, 3, redBlank);
         }},
        {"text then an erase to the end",
         [&](BufferLine& l) {
             // Nine letters, then a default fill from cell 4: only cells 0 to 3 still hold text,
             // and the rest are blank again.
             std::fill_n(l.data(), 9, letter);
             l.advanceGenerationAfterText(0, 9, 9, BufferLine::EachCell::yes);
             l.fillRange(4, 12, CharData{});
         }},
        {"a direct store", [&](BufferLine& l) { l.setCell(11, letter); }},
        {"raw cells",
         [&](BufferLine& l) {
             // This advance names no range, so the line cannot know which cell was written, and
             // the recycle must clear cell 10 all the same.
             l.data()[10] = letter;
             l.advanceGeneration();
         }},
    };
    for (const Case& c : cases) {
        BufferLine line(12);
        line.clearForReuse(Attribute{}); // a known blank line, as the ring recycles them
        c.write(line);
        // A generation step that writes no cell; it must not upset what the line knows about its
        // written cells.
        line.setIsWrapped(true);
        line.clearForReuse(Attribute{});
        for (int i = 0; i < line.capacity(); ++i) {
            EXPECT_EQ(line.data()[i], CharData{}) << c.name << ", cell " << i;
        }
        c.write(line);
        // The blank colour now differs from that of the last clear, so even cells nobody wrote
        // since then have to be filled.
        line.clearForReuse(red);
        for (int i = 0; i < line.capacity(); ++i) {
            EXPECT_EQ(line.data()[i], redBlank) << c.name << ", red, cell " << i;
        }
    }
}

// The erase to the end takes a short path when the line's blank tail already holds the fill:
// from every state a line can be in, it must leave what the general fill leaves, including
// what the line believes of its text end and its blank tail (a wrong belief shows as stale
// cells once the line is recycled).
TEST(BufferLineFill, FillToEndAgreesWithFillRange) {
    CharData redBlank;
    redBlank.attribute.bg = Attribute::Color::ansi256(1);
    // Each function brings a 12-cell line into one state. In the third the tail is red from cell
    // 6: a red erase from 7 finds its fill already there, while a default erase has to rewrite it.
    const std::function<void(BufferLine&)> states[] = {
        [](BufferLine& l) { l.clearForReuse(Attribute{}); },
        [](BufferLine& l) {
            l.clearForReuse(Attribute{});
            std::fill_n(l.data() + 2, 5, letter('x'));
            l.advanceGenerationAfterText(2, 7, 5, BufferLine::EachCell::yes);
        },
        [&](BufferLine& l) {
            l.clearForReuse(Attribute{});
            l.fillRange(6, 12, redBlank);
        },
        [](BufferLine& l) {
            l.clearForReuse(Attribute{});
            l.setCell(9, letter('y')); // a store the tail does not follow
        },
        [](BufferLine& l) {
            l.clearForReuse(Attribute{});
            l.resize(8, CharData{}); // shorter than its block
        },
        [](BufferLine&) {}, // as made: nothing known of its tail
    };
    // Six states, two fills and five start columns. Start 11 is skipped for the line cut to eight
    // cells, which leaves 58 combinations.
    for (std::size_t state = 0; state < std::size(states); ++state) {
        for (const CharData& fill : {CharData{}, redBlank}) {
            for (const int start : {0, 1, 4, 7, 11}) {
                // Both lines go through the same state function, so a difference afterwards can
                // come only from the way they were filled.
                BufferLine general(12);
                BufferLine shortPath(12);
                states[state](general);
                states[state](shortPath);
                // A start at or past the live width has nothing to erase and is not compared.
                if (start >= general.dataSize()) {
                    continue;
                }
                // The reference fill ends at the live width, not at the capacity, so fillToEnd()
                // must also stop there.
                general.fillRange(start, general.dataSize(), fill);
                shortPath.fillToEnd(start, fill);
                const std::string where = "state " + std::to_string(state) + ", start " +
                                          std::to_string(start) +
                                          (fill == redBlank ? ", red" : ", default");
                EXPECT_EQ(shortPath.generation(), general.generation()) << where;
                // Read before contentEnd() is called, so the cached value is compared as the fill
                // left it.
                EXPECT_EQ(shortPath.cachedContentEnd(), general.cachedContentEnd()) << where;
                EXPECT_EQ(shortPath.contentEnd(), general.contentEnd()) << where;
                // Includes the cells beyond the live width, which the short path must leave just
                // as the general fill does.
                for (int i = 0; i < general.capacity(); ++i) {
                    EXPECT_EQ(shortPath.data()[i], general.data()[i]) << where << ", cell " << i;
                }
                // Recycling relies on what the line recorded about its tail, so an error there
                // that the comparisons above missed turns up as a cell that is not blank.
                general.clearForReuse(Attribute{});
                shortPath.clearForReuse(Attribute{});
                for (int i = 0; i < general.capacity(); ++i) {
                    EXPECT_EQ(shortPath.data()[i], CharData{}) << where << ", recycled " << i;
                }
            }
        }
    }
}

} // namespace
} // namespace brisel
