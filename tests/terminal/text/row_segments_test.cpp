/*
 * Feeds escape sequences to a small emulator and checks the segments the text layout builds from a
 * row: their text, the map from UTF-16 units to cells, the style runs, and the items drawn apart
 * from text. A typical test sets the host's fields, feeds bytes, then calls row(), which reads
 * both at that moment, so host changes have to come before that call. Selection, link lookup,
 * resizing and dirty marking are tested by calling the layout directly. Columns count from zero
 * and column ranges exclude their end.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <terminal/model/tiny_atom.h>
#include <terminal/text/color_conversion.h>

#include "text_fixture.h"

namespace brisel {
namespace {

using testing::TextScreen;
using testing::utf8;

// Macros rather than constants, because adjacent string literals are joined at compile time and a
// sequence can be spliced into the middle of a text.
#define ESC "\x1b"
#define CSI "\x1b["

// The map expected when each cell holds exactly one UTF-16 unit: identity(3) is 0, 1, 2.
std::vector<int> identity(int n) {
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        out.push_back(i);
    }
    return out;
}

TEST(RowSegments, APlainRowIsOneSegmentWithAnIdentityMap) {
    TextScreen s;
    // Eighty letters fill the default width exactly, so no blank cells are mixed in.
    s.feed(std::string(80, 'a'));
    const RowSegments row = s.row(0);
    ASSERT_EQ(row.segments.size(), 1u);
    const auto& seg = row.segments[0];
    EXPECT_EQ(seg.column, 0);
    EXPECT_EQ(seg.columnWidth, 1);
    // One, although the segment holds 80 letters, so this is not the length of the text.
    EXPECT_EQ(seg.characterCount, 1);
    EXPECT_EQ(seg.utf16ToCellOrdinal, identity(80));
    EXPECT_TRUE(seg.utf16IsCellIdentity);
    // The separately drawn items are empty vectors here, so nothing on a plain row takes the
    // special paths.
    EXPECT_TRUE(row.placeholders.empty() && row.blockElements.empty() && row.boxDrawings.empty() &&
                row.powerlines.empty());
}

TEST(RowSegments, AWideCharacterSplitsTheRow) {
    TextScreen s(10);
    s.feed("ab\u4e2dcd");
    const RowSegments row = s.row(0);
    // A segment has a single column width, so the two-column character needs one of its own
    // between its narrow neighbours.
    ASSERT_EQ(row.segments.size(), 3u);
    EXPECT_EQ(row.segments[0].columnWidth, 1);
    EXPECT_EQ(utf8(row.segments[0].text), "ab");
    EXPECT_EQ(row.segments[1].column, 2);
    EXPECT_EQ(row.segments[1].columnWidth, 2);
    EXPECT_EQ(utf8(row.segments[1].text), "\u4e2d");
    // The wide character takes columns 2 and 3, so the next segment starts at 4; its text is
    // padded with four blanks to reach column 9.
    EXPECT_EQ(row.segments[2].column, 4);
    EXPECT_EQ(utf8(row.segments[2].text), "cd    ");
}

TEST(RowSegments, ACombiningMarkStaysInItsCell) {
    TextScreen s(6);
    s.feed("xe\u0301y");
    const RowSegments row = s.row(0);
    ASSERT_EQ(row.segments.size(), 1u);
    EXPECT_FALSE(row.segments[0].utf16IsCellIdentity);
    // Seven units cover six cells: x, e, the accent, y and three blanks. The accent repeats
    // ordinal 1, which shifts every later unit one ahead of its cell and rules out the identity
    // shortcut.
    EXPECT_EQ(row.segments[0].utf16ToCellOrdinal, (std::vector<int>{0, 1, 1, 2, 3, 4, 5}));
}

TEST(RowSegments, TextPresentationEmojiGetsTheVariationSelector) {
    TextScreen s(6);
    s.feed("\u263a\U0001F600");
    const RowSegments row = s.row(0);
    ASSERT_GE(row.segments.size(), 2u);
    // The selector is not in the fed bytes; the builder adds it after the character.
    EXPECT_EQ(row.segments[0].text.substr(0, 2), u"\u263a\ufe0f");
    // The added unit maps back to the cell of the character before it, so it takes up no cell in
    // the map.
    EXPECT_EQ(row.segments[0].utf16ToCellOrdinal[1], 0);
    // The second emoji is compared whole, which shows that it gets no selector.
    EXPECT_EQ(row.segments[1].text, u"\U0001F600");
}

TEST(RowSegments, ZwjSequenceIsOneCell) {
    TextScreen s(8);
    s.feed("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const RowSegments row = s.row(0);
    ASSERT_FALSE(row.segments.empty());
    // Five scalars joined by U+200D share one cell that is two columns wide, so cell count and
    // column count differ here.
    EXPECT_EQ(row.segments[0].columnWidth, 2);
    EXPECT_EQ(row.segments[0].cellCount(), 1);
}

TEST(RowSegments, CustomGlyphsBecomeItemsAndSpaces) {
    TextScreen s(8);
    s.feed("\u2502\u2588\ue0b0\ue0b1");
    const RowSegments row = s.row(0);
    ASSERT_EQ(row.boxDrawings.size(), 1u);
    // Each character with a custom drawing leaves the text and becomes an item that remembers its
    // place on the row.
    EXPECT_EQ(row.boxDrawings[0].codePoint, 0x2502u);
    ASSERT_EQ(row.blockElements.size(), 1u);
    EXPECT_EQ(row.blockElements[0].column, 1);
    ASSERT_EQ(row.powerlines.size(), 1u);
    EXPECT_EQ(row.powerlines[0].column, 2);
    // Spaces stand in for the three drawn characters, so later text keeps its columns; the fourth
    // character has no custom drawing and stays.
    EXPECT_EQ(row.segments[0].text.substr(0, 4), u"   \ue0b1") << "U+E0B1 is text";
    // No colour was set, so the item carries the default foreground already resolved.
    EXPECT_EQ(row.boxDrawings[0].foregroundColor, s.layout().styles().nativeForeground());
}

TEST(RowSegments, HiddenTextIsASpaceWithAClearForeground) {
    TextScreen s(8);
    // The off phase of blinking: cells with SGR 5 have to disappear while this is false.
    s.host().blinkVisible = false;
    // Columns 0 and 1 blink, underlined on blue; column 2 is concealed on red; column 3 is plain.
    s.feed(CSI "5;4;44m\u2502b" CSI "0m" CSI "8;41mc" CSI "0md");
    const RowSegments row = s.row(0);
    EXPECT_TRUE(row.boxDrawings.empty()) << "a hidden box glyph is a plain space";
    const auto& seg = row.segments[0];
    EXPECT_EQ(utf8(seg.text).substr(0, 4), "   d");
    // Later lines index runs 0 to 2, so a shorter vector must stop the test here.
    ASSERT_GE(seg.runs.size(), 3u);
    for (int i : {0, 1}) {
        const auto& style = *seg.runs[static_cast<std::size_t>(i)].style;
        // Hiding works through a transparent foreground and a dropped underline, on top of the
        // letters being replaced by spaces.
        EXPECT_EQ(style.foreground.alpha(), 0) << i;
        EXPECT_FALSE(style.underline) << i;
    }
    // Backgrounds stay: blue for the blinking cells, red for the concealed one.
    EXPECT_EQ(seg.runs[0].style->background, qColor(s.screen().paletteColor(4)));
    EXPECT_EQ(seg.runs[1].style->background, qColor(s.screen().paletteColor(1)));
    // The reset before the last letter ends the hiding, so the third run has to be visible again.
    EXPECT_NE(seg.runs[2].style->foreground.alpha(), 0);
    // The concealed text is still there to copy.
    EXPECT_EQ(s.screen().screenRow(0).line.text().substr(0, 5), "\u2502bc");
}

// The row is the one asked about, which may lie outside the selection; no value means nothing on
// that row is selected.
struct SelectionCase {
    const char* name;
    Position start, end;
    std::int64_t row;
    std::optional<ColumnSpan> expected;
    friend void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }
};

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, SelectsTheColumns) {
    TextScreen s(80);
    const auto& c = GetParam();
    // The start is where the selection began, so it may lie after the end.
    s.host().selection = ViewSelection{c.start, c.end};
    EXPECT_EQ(s.layout().selectedColumns(BufferRow(c.row), 80, s.screen()), c.expected);
}

// The end column is left out, so 79 back to 5 gives 5 to 79; going forward onto the last column
// includes it and gives 5 to 80. Over several rows, the first runs from its start column to the
// edge, middle rows are full, and the last stops before its end column, in whichever direction the
// selection was made.
INSTANTIATE_TEST_SUITE_P(
    Cases, Selection,
    ::testing::Values(SelectionCase{"ForwardToLastColumn", {5, 2}, {79, 2}, 2, ColumnSpan{5, 80}},
                      SelectionCase{"Backward", {79, 2}, {5, 2}, 2, ColumnSpan{5, 79}},
                      SelectionCase{"Empty", {5, 2}, {5, 2}, 2, std::nullopt},
                      SelectionCase{"MultiFirst", {10, 3}, {4, 5}, 3, ColumnSpan{10, 80}},
                      SelectionCase{"MultiMiddle", {10, 3}, {4, 5}, 4, ColumnSpan{0, 80}},
                      SelectionCase{"MultiLast", {10, 3}, {4, 5}, 5, ColumnSpan{0, 4}},
                      SelectionCase{"Outside", {10, 3}, {4, 5}, 6, std::nullopt},
                      SelectionCase{"ReversedMultiLast", {4, 5}, {10, 3}, 5, ColumnSpan{0, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowSegments, SelectedCellsCarryTheSelectionColours) {
    TextScreen s(10);
    s.feed(CSI "4mabcdef");
    // Columns 2 and 3 are selected, which are the letters c and d.
    s.host().selection = ViewSelection{{2, 0}, {4, 0}};
    const RowSegments row = s.row(0);
    const auto& runs = row.segments[0].runs;
    // The blanks after f were not written with SGR 4, so they differ in style from the underlined
    // letters and form a fourth run.
    ASSERT_EQ(runs.size(), 4u) << "plain, selected, plain, blank";
    EXPECT_FALSE(runs[0].style->selectionBackground);
    ASSERT_TRUE(runs[1].style->selectionBackground);
    EXPECT_EQ(runs[1].utf16Start, 2);
    EXPECT_EQ(runs[1].utf16Length, 2);
    // Black is the selected text colour that PlainHost returns; the underline has to follow it.
    EXPECT_EQ(runs[1].style->foreground, QColor(Qt::black));
    EXPECT_EQ(runs[1].style->underline->color, QColor(Qt::black));
    // The selection colour travels in a field of its own, next to the cell's background, and does
    // not overwrite it.
    EXPECT_EQ(runs[1].style->background, runs[0].style->background) << "background kept";
}

// The case says whether a link on the row ends up decorated, given the mode, the modifier key and
// whether the pointer is on it.
struct LinkCase {
    const char* name;
    LinkHighlightMode mode;
    bool command;
    bool hovered;
    bool decorated;
    friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }
};

class LinkHighlight : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkHighlight, DecoratesByMode) {
    TextScreen s(20);
    // The OSC 8 sequences take no columns, so the word link sits in columns 2 to 5.
    s.feed("ab" ESC "]8;;https://example.com" ESC "\\link" ESC "]8;;" ESC "\\ cd");
    const auto& c = GetParam();
    s.host().mode = c.mode;
    s.host().command = c.command;
    if (c.hovered) {
        // The highlighted range is what hovering amounts to for the builder; without it the host
        // reports no range.
        s.host().highlight = std::vector<LinkMatch::RowRange>{{s.bufferRow(0), {2, 6}}};
    }
    const RowSegments row = s.row(0);
    const auto& runs = row.segments[0].runs;
    // Found by scanning, since the number of runs depends on whether the link is decorated.
    bool linkStyled = false;
    for (const auto& run : runs) {
        const bool decorated =
            run.style->underline && run.style->underline->briselStyle == linkUnderlineStyle;
        if (decorated) {
            // A decorated run has to cover the link exactly, neither a part of it nor its
            // neighbours.
            EXPECT_EQ(run.utf16Start, 2);
            EXPECT_EQ(run.utf16Length, 4);
            linkStyled = true;
        }
    }
    EXPECT_EQ(linkStyled, c.decorated);
}

// Hover modes need the range and always modes do without it; the modifier variants also need the
// command flag.
INSTANTIATE_TEST_SUITE_P(
    Modes, LinkHighlight,
    ::testing::Values(
        LinkCase{"HoverModifierUp", LinkHighlightMode::hoverWithModifier, false, true, false},
        LinkCase{"HoverModifierDown", LinkHighlightMode::hoverWithModifier, true, true, true},
        LinkCase{"HoverNotHovered", LinkHighlightMode::hover, false, false, false},
        LinkCase{"Hover", LinkHighlightMode::hover, false, true, true},
        LinkCase{"Always", LinkHighlightMode::always, false, false, true},
        LinkCase{"AlwaysModifierUp", LinkHighlightMode::alwaysWithModifier, false, false, false},
        LinkCase{"AlwaysModifierDown", LinkHighlightMode::alwaysWithModifier, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hyperlinks, PayloadOfACellAndItsWideRightHalf) {
    TextScreen s(20);
    s.feed(ESC "]8;id=7:x;https://example.com/a" ESC "\\\u4e2d" ESC "]8;;" ESC "\\z");
    // Column 1 is the right half of the wide character, and it has to answer with the link of the
    // cell it belongs to.
    const auto payload = s.layout().hyperlinkPayload(1, BufferRow(s.bufferRow(0)), s.screen());
    ASSERT_TRUE(payload);
    const auto parsed = parseHyperlinkPayload(*payload);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->target, "https://example.com/a");
    // The parameters are split at colons, and x is dropped because it has no equals sign.
    EXPECT_EQ(parsed->parameters, (std::map<std::string, std::string>{{"id", "7"}}));
    // The link was closed before z, so column 2 has none.
    EXPECT_FALSE(s.layout().hyperlinkPayload(2, BufferRow(s.bufferRow(0)), s.screen()));
    // Without a semicolon between parameters and target there is nothing to split, and parsing
    // gives no value.
    EXPECT_FALSE(parseHyperlinkPayload("no-separator"));
}

// One right-to-left letter is enough to have the whole row, Latin cells included, carry the
// override.
TEST(Bidi, AVisualRowOverridesEveryCellAndIsolatesArabic) {
    TextScreen s(10);
    // The row mixes Latin, two Hebrew letters and one Arabic letter, which is fed as U+0628.
    s.feed("ab \u05d0\u05d1 \u0628");
    const RowSegments row = s.row(0);
    ASSERT_GE(row.segments.size(), 2u);
    bool sawArabic = false;
    for (const auto& seg : row.segments) {
        for (const auto& run : seg.runs) {
            EXPECT_TRUE(run.style->leftToRightOverride);
        }
        // The builder replaces the Arabic letter with a shaped form at or above U+FE70, which is
        // how the loop recognises its segment.
        if (seg.text.size() == 1 && seg.text[0] >= 0xFE70) {
            // A presentation form in a segment of its own, with the face that draws it.
            sawArabic = true;
            EXPECT_EQ(seg.characterCount, 1);
            // The base face may lack that form, so the run has to name a face that has the glyph.
            EXPECT_TRUE(seg.runs[0].style->face->hasGlyph(seg.text[0]));
        }
    }
    // Without this check, a row with no such segment would pass the loop unnoticed.
    EXPECT_TRUE(sawArabic);
}

TEST(Bidi, LegacyPolicyWalksHebrewInLogicalOrderWithTheOverride) {
    TextScreen s(10);
    s.host().policy = BidiHostPolicy::legacyLeftToRight;
    s.feed("\u05d0\u05d1c");
    const RowSegments row = s.row(0);
    ASSERT_EQ(row.segments.size(), 1u);
    // The letters stay in the order they were fed; with the override they are then laid out from
    // left to right in that order.
    EXPECT_EQ(row.segments[0].text.substr(0, 3), u"\u05d0\u05d1c");
    EXPECT_TRUE(row.segments[0].runs[0].style->leftToRightOverride);
}

// The counterpart to the tests above: a row without right-to-left text must not carry the
// override.
TEST(Bidi, APlainRowHasNoOverride) {
    TextScreen s(10);
    s.feed("abc");
    EXPECT_FALSE(s.row(0).segments[0].runs[0].style->leftToRightOverride);
}

/// Placeholders come from a scripted image source: every 'P' is one, its column the
/// previous placeholder's plus one.
class ScriptedImages : public InlineImageSource {
public:
    std::optional<KittyPlaceholderCell>
    placeholderCell(std::u32string_view text, const Attribute::Color&,
                    const std::optional<Attribute::Color>&, std::int64_t row, std::int64_t col,
                    const std::optional<KittyPlaceholderCell>& previous,
                    const std::optional<Attribute::Color>&,
                    const std::optional<Attribute::Color>&) const override {
        // The whole text of the cell is compared, so a P with a combining mark would not count.
        if (text != U"P") {
            return std::nullopt;
        }
        // The column is 0 when no placeholder precedes and otherwise one more than the previous,
        // so the result reveals what the builder passed as previous.
        KittyPlaceholderCell cell{row, col, 9, 0, 0, previous ? previous->placeholderCol + 1 : 0,
                                  0};
        return cell;
    }
    // The rest of the interface answers with nothing, so the tests depend on the cell script
    // alone.
    std::vector<KittyPlacementRecord> virtualPlacements(std::uint32_t, bool) const override {
        return {};
    }
    std::optional<StoredPayload> storedPayload(std::uint32_t) const override {
        return std::nullopt;
    }
    KittyCacheStamp stamp() const override { return {}; }
    const std::optional<KittyPlacementContext>& placementContext() const override {
        return context_;
    }
    void storePlacementRecord(const KittyPlacementRecord&) override {}

private:
    // Stays empty; it exists because the accessor returns a reference, which needs an object that
    // lives as long as the source.
    std::optional<KittyPlacementContext> context_;
};

TEST(Placeholders, ConsecutiveCellsChainAndOthersBreakTheChain) {
    TextScreen s(10);
    ScriptedImages images;
    // The host keeps a plain pointer, so the source has to be alive whenever a row is built.
    s.host().images = &images;
    s.feed("PPxP");
    const RowSegments row = s.row(0);
    ASSERT_EQ(row.placeholders.size(), 3u);
    // The placeholder columns come out as 0, 1, 0: the x makes the builder forget the previous
    // cell, so the last P starts afresh.
    EXPECT_EQ(row.placeholders[1].placeholderCol, 1);
    EXPECT_EQ(row.placeholders[2].placeholderCol, 0);
    // Placeholders leave spaces in the text, so x stays in column 2.
    EXPECT_EQ(utf8(row.segments[0].text).substr(0, 4), "  x ");
}

TEST(Placeholders, PlacementIdZeroTakesTheFirstCoveringPlacement) {
    // The first placement covers one cell; the other two are equal in size, so their order decides
    // between them.
    std::vector<KittyPlacementRecord> placements(3);
    placements[0].placementId = 4;
    placements[0].cols = 1;
    placements[0].rows = 1;
    placements[1].placementId = 5;
    placements[1].cols = 3;
    placements[1].rows = 2;
    placements[2].placementId = 6;
    placements[2].cols = 3;
    placements[2].rows = 2;
    KittyPlaceholderCell p;
    // Column 2 and row 1 count from zero, so this is the last cell of a 3 by 2 placement and lies
    // outside the 1 by 1.
    p.placeholderCol = 2;
    p.placeholderRow = 1;
    EXPECT_EQ(placementForPlaceholderCell(placements, p)->placementId, 5u);
    p.placementId = 6;
    EXPECT_EQ(placementForPlaceholderCell(placements, p)->placementId, 6u);
    p.placementId = 4;
    // A named placement still has to cover the cell, and no other one is taken in its place.
    EXPECT_FALSE(placementForPlaceholderCell(placements, p));
}

TEST(FontsChanged, ResizesTheTerminalToTheFrame) {
    TextScreen s;
    // Set before the spacing, because that call reads the frame and resizes at once.
    s.host().frame = QSizeF(800, 300);
    s.layout().setLineSpacing(1.0);
    const CellSize cell = *s.layout().cellDimension();
    // With the pinned font the cell is 8 wide at scale 1, so the frame holds 800 / 8 = 100
    // columns; a partial cell would be dropped.
    EXPECT_EQ(s.host().resizedCols, static_cast<int>(800 / cell.width));
    EXPECT_EQ(s.host().resizedRows, static_cast<int>(300 / cell.height));
    s.layout().setLineSpacing(1.0);
    // The same spacing again still resizes, and a total of two also rules out a resize while the
    // layout was constructed.
    EXPECT_EQ(s.host().resizes, 2) << "unconditionally";
}

} // namespace
} // namespace brisel

namespace brisel {
namespace {

struct LinkAtCase {
    const char* name;
    LinkHighlightMode mode;
    bool modifier;
    bool hovered;
    bool found;
    friend void PrintTo(const LinkAtCase& c, std::ostream* out) { *out << c.name; }
};

class LinkAt : public ::testing::TestWithParam<LinkAtCase> {};

TEST_P(LinkAt, FiltersByMode) {
    testing::TextScreen s(40);
    // The linked word covers columns 3 to 6, so column 4 is inside it; the plain address
    // afterwards must not be the answer.
    s.feed("ab \x1b]8;id=1;https://example.com/x\x1b\\link\x1b]8;;\x1b\\ https://plain.example");
    const auto& c = GetParam();
    s.host().mode = c.mode;
    const std::int64_t row = s.bufferRow(0);
    if (c.hovered) {
        // The range comes from the terminal's own match, so it covers the link as the emulator
        // sees it.
        const auto match = s.terminal().explicitLinkMatch(4, row);
        ASSERT_TRUE(match);
        s.host().highlight = match->rowRanges;
    }
    // The modifier is passed as an argument here; the host's command flag is left at false.
    const auto link = s.layout().linkAt(4, row, c.modifier, s.terminal());
    EXPECT_EQ(link.has_value(), c.found);
    if (link) {
        EXPECT_EQ(link->target, "https://example.com/x");
        EXPECT_EQ(link->parameters.at("id"), "1");
    }
}

// These cases mirror the decoration rules, so a link can be opened when it is shown as one.
INSTANTIATE_TEST_SUITE_P(
    Modes, LinkAt,
    ::testing::Values(
        LinkAtCase{"HoverModifierUp", LinkHighlightMode::hoverWithModifier, false, true, false},
        LinkAtCase{"HoverModifierDown", LinkHighlightMode::hoverWithModifier, true, true, true},
        LinkAtCase{"HoverWithoutRange", LinkHighlightMode::hover, false, false, false},
        LinkAtCase{"Hover", LinkHighlightMode::hover, false, true, true},
        LinkAtCase{"Always", LinkHighlightMode::always, false, false, true},
        LinkAtCase{"AlwaysModifierUp", LinkHighlightMode::alwaysWithModifier, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkAt, AnImplicitLinkGivesItsTextInHoverMode) {
    testing::TextScreen s(40);
    s.feed("see https://plain.example now");
    s.host().mode = LinkHighlightMode::hover;
    const std::int64_t row = s.bufferRow(0);
    // The address starts at column 4, so column 8 is its fifth letter.
    const auto match = s.terminal().linkMatch(8, row);
    ASSERT_TRUE(match);
    s.host().highlight = match->rowRanges;
    const auto link = s.layout().linkAt(8, row, false, s.terminal());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->target, "https://plain.example");
    // A link recognised from its text has no OSC 8 parameters to report.
    EXPECT_TRUE(link->parameters.empty());
    s.host().mode = LinkHighlightMode::always;
    // The highlighted range is still set, so the mode alone makes the difference.
    EXPECT_FALSE(s.layout().linkAt(8, row, false, s.terminal())) << "always: explicit links only";
}

} // namespace
} // namespace brisel

namespace brisel {
namespace {

TEST(LinkHighlightRows, EachOnScreenRowOfBothRangesIsMarkedOnce) {
    testing::TextScreen s(20, 4);
    // The ranges use buffer rows, so they are counted from the first row on screen.
    const std::int64_t top = s.screen().topRow().value();
    const std::vector<LinkMatch::RowRange> before{{top + 1, {0, 3}}, {top + 2, {0, 3}}};
    const std::vector<LinkMatch::RowRange> after{{top + 2, {4, 6}}, {top + 9, {0, 1}}};
    s.layout().invalidateLinkHighlightRows(before, after, s.screen());
    // Row 2 is in both lists but is marked once. The host counts calls, so merging the two rows
    // into one call would also change the result.
    EXPECT_EQ(s.host().dirtyMarks, 2) << "rows 1 and 2; row 9 is off screen";
}

} // namespace
} // namespace brisel
