/*
 * Checks how the renderer turns the protocol's messages into the import that the emulator takes:
 * colours, styles, cells, links, screens, cursors and modes. Colours, styles, modes and single
 * rows are converted by calling the renderer's functions directly; whole states go through
 * makeImport or a new Cache, which has nothing to reuse and so converts every row. Ids without a
 * definition and enumeration values without a meaning are expected to read as defaults, not to
 * fail. The theme is the same throughout, and entry i of the sample palette is 0x100000 + i, so a
 * result shows which source it came from.
 */
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <support/case_names.h>
#include <ui/model/terminal/nerim_terminal_state_renderer.h>

#include "render_state_fixture.h"

namespace nerim {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls)
using test::renderStateOf;
using test::sampleState;
namespace v2 = terminal::v2;
namespace renderer = NerimTerminalStateRenderer;
using renderer::Import;

const NerimTerminalThemePalette theme = palette(NerimTerminalColorTheme::gruvboxDark);
// Differs from every entry of the sample palette, which ends at 0x1000FF, and from the RGB value
// used below, so a result that fell back to the default cannot be mistaken for one of them.
constexpr std::uint32_t defaultRGB = 0xABCDEF;

// Returns a copy, because the state it comes from is a temporary and a reference into it would not
// outlive this call.
v2::Palette serverPalette() {
    return sampleState().palette();
}

// The function fills in an empty colour message; the expected value is packed as 0xRRGGBB.
struct ColorCase {
    const char* name;
    std::function<void(v2::Color&)> set;
    std::uint32_t expected;
};

class ColorResolutionTest : public ::testing::TestWithParam<ColorCase> {};

// The default is passed in by the caller, since the same function serves foreground, background
// and underline, which fall back to different colours.
TEST_P(ColorResolutionTest, ResolvesAgainstThemeAndPalette) {
    v2::Color color;
    GetParam().set(color);
    EXPECT_EQ(renderer::resolveColor(color, defaultRGB, serverPalette(), theme),
              GetParam().expected);
}

// Indices 15 and 16 are the two sides of the border between theme and server. Index 16 gives
// 0x100000 + 0x10 = 0x100010, and 200 gives 0x1000C8. Index 256 is the first one past the 256
// entries and must not be read from the palette. A default colour set to false still means the
// default, because the message then holds neither an index nor RGB.
INSTANTIATE_TEST_SUITE_P(
    Colors, ColorResolutionTest,
    ::testing::Values(
        // The server palette holds 0x100003 at 3; the theme wins below 16.
        ColorCase{"PaletteIndex3IsTheThemeColour", [](v2::Color& c) { c.set_palette_index(3); },
                  theme.ansi[3].packed()},
        ColorCase{"PaletteIndex15IsTheThemeColour", [](v2::Color& c) { c.set_palette_index(15); },
                  theme.ansi[15].packed()},
        ColorCase{"PaletteIndex16IsTheServerEntry", [](v2::Color& c) { c.set_palette_index(16); },
                  0x100010},
        ColorCase{"PaletteIndex200IsTheServerEntry", [](v2::Color& c) { c.set_palette_index(200); },
                  0x1000C8},
        ColorCase{"IndexPastThePaletteIsTheDefault", [](v2::Color& c) { c.set_palette_index(256); },
                  defaultRGB},
        ColorCase{"DefaultColorTrue", [](v2::Color& c) { c.set_default_color(true); }, defaultRGB},
        ColorCase{"DefaultColorFalse", [](v2::Color& c) { c.set_default_color(false); },
                  defaultRGB},
        ColorCase{"NoValue", [](v2::Color&) {}, defaultRGB},
        ColorCase{"Rgb", [](v2::Color& c) { c.set_rgb(0x123456); }, 0x123456}),
    [](const auto& info) { return std::string(info.param.name); });

// The foreground is left unset while the other two are marked as default, and both forms must give
// the theme's colours. An underline without a colour of its own takes the foreground. The id
// leaves no trace in the result, so the whole style equals the default one.
TEST(StateRendererConversionTest, StyleDefaultsComeFromTheTheme) {
    v2::Style style;
    style.set_id(1);
    style.mutable_underline_color()->set_default_color(true);
    style.mutable_background()->set_default_color(true);
    const Import::Style s = renderer::makeStyle(style, serverPalette(), theme);
    EXPECT_EQ(s.foregroundRGB, theme.foreground.packed());
    EXPECT_EQ(s.backgroundRGB, theme.background.packed());
    EXPECT_EQ(s.underlineRGB, theme.foreground.packed());
    EXPECT_EQ(s, renderer::defaultStyle(theme));
}

// Bold and faint come from one intensity field, so a style has at most one of them, and rapid
// blinking sets the emulator's single blink flag.
TEST(StateRendererConversionTest, StyleFlagsAndEnumerations) {
    v2::Style style;
    style.set_intensity(v2::INTENSITY_FAINT);
    style.set_blink(v2::BLINK_RAPID);
    style.set_underline(v2::UNDERLINE_CURLY);
    style.set_italic(true);
    style.set_reverse(true);
    style.set_invisible(true);
    style.set_strikethrough(true);
    Import::Style s = renderer::makeStyle(style, serverPalette(), theme);
    EXPECT_TRUE(s.faint && s.blink && s.italic && s.reverse && s.invisible && s.strikethrough);
    EXPECT_FALSE(s.bold);
    EXPECT_EQ(s.underline, brisel::UnderlineStyle::curly);

    // The same message is changed and converted again, so faint, blink and the curly underline
    // must all go away; a conversion that only ever set flags would fail here.
    style.set_intensity(v2::INTENSITY_BOLD);
    style.set_blink(v2::BLINK_NONE);
    // Values our messages do not know read as the defaults.
    style.set_underline(static_cast<v2::Underline>(42));
    s = renderer::makeStyle(style, serverPalette(), theme);
    EXPECT_TRUE(s.bold);
    EXPECT_FALSE(s.faint || s.blink);
    EXPECT_EQ(s.underline, brisel::UnderlineStyle::none);
}

// One row covers the four combinations: the first cell has no ids, the second has a style and a
// plain link, the third has a link with an explicit id, and the fourth has ids that nothing
// defines.
TEST(StateRendererConversionTest, CellsTakeTheirStyleAndHyperlinkOrTheDefaults) {
    v2::State state = sampleState();
    v2::Hyperlink& explicitLink = *state.add_hyperlinks();
    explicitLink.set_id(8);
    explicitLink.set_uri("https://x/");
    explicitLink.set_explicit_id("k");
    v2::Row row = test::textRow(1, "abcd", 0, 0);
    row.mutable_cells(1)->set_style_id(2);
    row.mutable_cells(1)->set_hyperlink_id(7);
    row.mutable_cells(2)->set_hyperlink_id(8);
    row.mutable_cells(3)->set_style_id(55); // undefined: only an unvalidated state
    row.mutable_cells(3)->set_hyperlink_id(99);
    row.mutable_cells(3)->set_width(2);
    row.set_wrapped_to_next(true);
    *state.mutable_primary()->mutable_included_rows(0) = row;

    // The callback decides how each row is obtained. This one converts at once, so the test sees
    // the conversion without a cache in between.
    const Import import =
        renderer::makeImport(renderStateOf(state), theme,
                             [](const NerimSharedRow& r, renderer::ScreenKind,
                                const renderer::RowConversion& convert) { return convert(*r); });
    const auto& storage = *import.primary.rows[0].storage;
    // The last cell is two columns wide but remains one entry, so the row has four cells. The
    // assertion is fatal because the lines below index into them.
    ASSERT_EQ(storage.cells.size(), 4u);
    EXPECT_TRUE(storage.wrappedToNext);
    EXPECT_EQ(storage.cells[0].style, import.defaultStyle);
    EXPECT_EQ(storage.cells[0].hyperlink, std::nullopt);
    // Style 2 has palette index 200, which is 0xC8, so the colour is the server's entry 0x1000C8.
    EXPECT_EQ(storage.cells[1].style.foregroundRGB, 0x1000C8u);
    // The emulator's form is parameters, semicolon, URI. Link 7 has no explicit id, so its
    // parameters are empty, while link 8 gives "id=k" before the semicolon.
    EXPECT_EQ(storage.cells[1].hyperlink, ";https://example.com/");
    EXPECT_EQ(storage.cells[2].hyperlink, "id=k;https://x/");
    EXPECT_EQ(storage.cells[3].style, import.defaultStyle);
    EXPECT_EQ(storage.cells[3].hyperlink, std::nullopt);
    EXPECT_EQ(storage.cells[3].width, 2);
    EXPECT_EQ(storage.cells[3].column, 3);
}

// The style id is beyond the range of a signed 32-bit integer, and the hyperlink id needs 41 bits:
// cut to 32 bits it would become 0, which is no link. Ids are only names, so the distance between
// them must not matter to the lookup.
TEST(StateRendererConversionTest, LargeIdsResolveLikeSmallOnes) {
    v2::State state = sampleState();
    *state.add_styles() = test::style(4000000000u, 6);
    v2::Hyperlink& link = *state.add_hyperlinks();
    link.set_id(1ull << 40);
    link.set_uri("https://far/");
    *state.mutable_primary()->mutable_included_rows(0) =
        test::textRow(1, "ab", 4000000000u, 1ull << 40);
    // Id 70000 lies between the small ids and the huge one and has no definition, so it must give
    // the default style and not that of a neighbour.
    state.mutable_primary()->mutable_included_rows(0)->mutable_cells(1)->set_style_id(70000);
    renderer::Cache cache;
    const Import import = cache.render(renderStateOf(state), theme);
    const auto& cells = import.primary.rows[0].storage->cells;
    EXPECT_EQ(cells[0].style.foregroundRGB, theme.ansi[6].packed());
    EXPECT_EQ(cells[0].hyperlink, ";https://far/");
    EXPECT_EQ(cells[1].style, import.defaultStyle); // undefined
}

// The sample already defines style 1 with palette index 1 and link 7 with another URI. The
// definitions added here come later in the lists and replace them, so the cell shows theme colour
// 5 and the later URI.
TEST(StateRendererConversionTest, RepeatedDefinitionsTakeTheLastOne) {
    v2::State state = sampleState();
    *state.add_styles() = test::style(1, 5);
    v2::Hyperlink& again = *state.add_hyperlinks();
    again.set_id(7);
    again.set_uri("https://later/");
    state.mutable_primary()->mutable_included_rows(0)->mutable_cells(0)->set_style_id(1);
    state.mutable_primary()->mutable_included_rows(0)->mutable_cells(0)->set_hyperlink_id(7);
    renderer::Cache cache;
    const Import import = cache.render(renderStateOf(state), theme);
    const Import::Cell& cell = import.primary.rows[0].storage->cells[0];
    EXPECT_EQ(cell.style.foregroundRGB, theme.ansi[5].packed());
    EXPECT_EQ(cell.hyperlink, ";https://later/");
}

// The values are chosen to differ, with margins of 1, 2, 3 and 4 and a cursor at 5, 1, so that a
// field copied from the wrong source is noticed.
TEST(StateRendererConversionTest, ImportFieldsAndScreens) {
    v2::State state = sampleState();
    state.set_title("vim");
    state.set_active_screen(v2::SCREEN_KIND_ALTERNATE);
    v2::Screen& primary = *state.mutable_primary();
    primary.set_scroll_margin_top(1);
    primary.set_scroll_margin_bottom(2);
    primary.set_scroll_margin_left(3);
    primary.set_scroll_margin_right(4);
    primary.add_tab_stops(8);
    // Does not fit in a signed 32-bit integer; it must arrive as it is in the 64-bit tab stops and
    // not turn negative.
    primary.add_tab_stops(4000000000u);
    primary.mutable_cursor()->set_x(5);
    primary.mutable_cursor()->set_y(1);
    primary.mutable_cursor()->set_visible(true);
    // Setting one field makes the saved cursor present in the message, and its presence decides
    // whether the import has one. The alternate screen never gets one, so its optional stays
    // empty.
    primary.mutable_saved_cursor()->set_shape(v2::CURSOR_SHAPE_BAR);
    state.mutable_alternate()->set_viewport_start(1);
    state.mutable_alternate()->mutable_cursor()->set_shape(v2::CURSOR_SHAPE_UNDERLINE);

    renderer::Cache cache;
    // Asks for the view to start at row 0 while the live viewport starts at 2, as when the user
    // has scrolled back. The two starts must be kept apart in the import.
    const Import import = cache.render(renderStateOf(state, /*displayViewportStart=*/0), theme);
    EXPECT_EQ(import.columns, 10);
    EXPECT_EQ(import.rows, 2);
    EXPECT_EQ(import.title, "vim");
    EXPECT_EQ(import.activeScreen, Import::ActiveScreen::alternate);
    EXPECT_EQ(import.primary.viewportStart, 2);
    EXPECT_EQ(import.primary.displayViewportStart, 0);
    EXPECT_EQ(import.primary.marginTop, 1);
    EXPECT_EQ(import.primary.marginBottom, 2);
    EXPECT_EQ(import.primary.marginLeft, 3);
    EXPECT_EQ(import.primary.marginRight, 4);
    EXPECT_EQ(import.primary.tabStops, (std::vector<std::int64_t>{8, 4000000000}));
    EXPECT_EQ(import.primary.cursor.x, 5);
    EXPECT_EQ(import.primary.cursor.y, 1);
    EXPECT_EQ(import.primary.cursor.shape, Import::CursorShape::block); // unspecified
    EXPECT_TRUE(import.primary.cursor.visible);
    ASSERT_TRUE(import.primary.savedCursor.has_value());
    EXPECT_EQ(import.primary.savedCursor->shape, Import::CursorShape::bar);
    EXPECT_EQ(import.alternate.savedCursor, std::nullopt);
    EXPECT_EQ(import.alternate.cursor.shape, Import::CursorShape::underline);
    // The alternate screen is shown from its own viewport, whatever the caller asks for.
    EXPECT_EQ(import.alternate.viewportStart, 1);
    EXPECT_EQ(import.alternate.displayViewportStart, 1);
    EXPECT_EQ(import.defaultStyle, renderer::defaultStyle(theme));
    EXPECT_EQ(import.primary.rows.size(), 4u);
    EXPECT_EQ(import.alternate.rows.size(), 2u);
}

// Number 9 belongs to neither enumeration, as could come from a peer with a later protocol. The
// import then shows the primary screen and a block cursor.
TEST(StateRendererConversionTest, UnknownScreenKindAndCursorShapeReadAsDefaults) {
    v2::State state = sampleState();
    state.set_active_screen(static_cast<v2::ScreenKind>(9));
    state.mutable_primary()->mutable_cursor()->set_shape(static_cast<v2::CursorShape>(9));
    renderer::Cache cache;
    const Import import = cache.render(renderStateOf(state), theme);
    EXPECT_EQ(import.activeScreen, Import::ActiveScreen::primary);
    EXPECT_EQ(import.primary.cursor.shape, Import::CursorShape::block);
}

// One function fills in the message, the other judges the converted modes. The second returns a
// single bool, so a failure names the case but not the field.
struct ModesCase {
    const char* name;
    std::function<void(v2::Modes&)> set;
    std::function<bool(const Import::Modes&)> holds;
};

class ModesTest : public ::testing::TestWithParam<ModesCase> {};

// Starts from an empty message, so every mode that a case leaves out has its default value.
TEST_P(ModesTest, ConvertsModes) {
    v2::Modes modes;
    GetParam().set(modes);
    EXPECT_TRUE(GetParam().holds(renderer::makeModes(modes)));
}

using Kind = Import::Modes::KeyboardEncoding::Kind;
using Tracking = Import::Modes::MouseTracking;
using Encoding = Import::Modes::MouseEncoding;

INSTANTIATE_TEST_SUITE_P(
    Modes, ModesTest,
    ::testing::Values(
        ModesCase{"KittyFlags31",
                  [](v2::Modes& m) {
                      // Only this encoding carries flags into the import.
                      m.set_keyboard_encoding(v2::KEYBOARD_ENCODING_KITTY);
                      m.set_keyboard_flags(31);
                  },
                  [](const Import::Modes& m) {
                      return m.keyboardEncoding.kind == Kind::kitty &&
                             m.keyboardEncoding.flags == 31;
                  }},
        ModesCase{"CsiU",
                  [](v2::Modes& m) {
                      m.set_keyboard_encoding(v2::KEYBOARD_ENCODING_CSI_U);
                      // The flags are sent here as well, but the result must have 0, because they
                      // have no meaning outside the kitty encoding.
                      m.set_keyboard_flags(31);
                  },
                  [](const Import::Modes& m) {
                      return m.keyboardEncoding.kind == Kind::csiU && m.keyboardEncoding.flags == 0;
                  }},
        ModesCase{
            "UnknownKeyboardEncodingIsXterm",
            [](v2::Modes& m) { m.set_keyboard_encoding(static_cast<v2::KeyboardEncoding>(7)); },
            [](const Import::Modes& m) { return m.keyboardEncoding.kind == Kind::xterm; }},
        ModesCase{"MouseAnyEventSgrPixels",
                  [](v2::Modes& m) {
                      m.set_mouse_tracking(v2::MOUSE_TRACKING_ANY_EVENT);
                      m.set_mouse_encoding(v2::MOUSE_ENCODING_SGR_PIXELS);
                  },
                  [](const Import::Modes& m) {
                      return m.mouseTracking == Tracking::anyEvent &&
                             m.mouseEncoding == Encoding::sgrPixels;
                  }},
        ModesCase{"UnknownMouseValuesAreTheDefaults",
                  [](v2::Modes& m) {
                      // Tracking and encoding are separate fields, and each falls back to its own
                      // default: no tracking, and the standard encoding.
                      m.set_mouse_tracking(static_cast<v2::MouseTracking>(70));
                      m.set_mouse_encoding(static_cast<v2::MouseEncoding>(70));
                  },
                  [](const Import::Modes& m) {
                      return m.mouseTracking == Tracking::none &&
                             m.mouseEncoding == Encoding::standard;
                  }},
        ModesCase{"Booleans",
                  [](v2::Modes& m) {
                      // Auto wrap and alternate scroll are left out on purpose and must read as
                      // false: an unset boolean is off, even for a mode that terminals usually
                      // have on.
                      m.set_application_cursor_keys(true);
                      m.set_application_keypad(true);
                      m.set_bracketed_paste(true);
                      m.set_focus_tracking(true);
                      m.set_origin(true);
                      m.set_insert(true);
                      m.set_reverse_wraparound(true);
                      m.set_newline(true);
                      m.set_left_right_margin(true);
                      m.set_reverse_video(true);
                  },
                  [](const Import::Modes& m) {
                      return m.applicationCursor && m.applicationKeypad && m.bracketedPaste &&
                             m.focusTracking && m.origin && m.insert && !m.autoWrap &&
                             m.reverseWraparound && m.newline && m.leftRightMargin &&
                             m.reverseVideo && !m.alternateScroll;
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows of every length around the number of cells read ahead, including none and a full width.
struct RowLengthCase {
    const char* name;
    std::uint32_t cells;
};

class RowLengthTest : public ::testing::TestWithParam<RowLengthCase> {};

// Builds a row in which letter, style and link repeat with periods of 26, 3 and 5, so that a cell
// which took a value from a neighbour is noticed.
TEST_P(RowLengthTest, EveryCellComesFromItsOwnSourceCell) {
    const std::uint32_t count = GetParam().cells;
    v2::Row row;
    for (std::uint32_t c = 0; c < count; ++c) {
        v2::Cell& cell = *row.add_cells();
        cell.set_column(c);
        // Starts again at "A" in column 26; the column number tells the repeated letters apart.
        cell.set_grapheme(std::string(1, char('A' + c % 26)));
        cell.set_width(1);
        cell.set_style_id(c % 3);                  // 0 is no style
        // Cells 4, 9, 14 and so on have link 1, so a row shorter than five cells has no link at
        // all.
        cell.set_hyperlink_id(c % 5 == 4 ? 1 : 0); // 0 is no link
    }
    // The tables are filled by hand for ids 1 and 2 and for link 1. Id 0 is never assigned, so
    // looking it up has to lead to the fallback style or to no link.
    renderer::StyleTable styles;
    styles.assign(1, renderer::makeStyle(test::style(1, 1), serverPalette(), theme));
    styles.assign(2, renderer::makeStyle(test::style(2, 200), serverPalette(), theme));
    renderer::HyperlinkTable hyperlinks;
    hyperlinks.assign(1, Import::Link(";https://example.com/"));
    const Import::Style fallback = renderer::defaultStyle(theme);
    // Lists that held another row's ids get this row's only.
    std::vector<std::uint32_t> styleIDs{9, 9, 1};
    std::vector<std::uint64_t> hyperlinkIDs{3};

    const Import::Row imported =
        renderer::makeRow(row, styles, fallback, hyperlinks, {&styleIDs, &hyperlinkIDs});

    const auto& cells = imported.storage->cells;
    // Fatal, because the loop below reads as many cells as the source row had.
    ASSERT_EQ(cells.size(), count);
    for (std::uint32_t c = 0; c < count; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(cells[c].column, c);
        EXPECT_EQ(cells[c].grapheme, std::string(1, char('A' + c % 26)));
        EXPECT_EQ(cells[c].width, 1);
        // Looking up ids 1 and 2 finds the styles assigned above, so the result can be
        // dereferenced; id 0 is handled before it gets that far.
        EXPECT_EQ(cells[c].style, c % 3 == 0 ? fallback : *styles.find(c % 3));
        if (c % 5 == 4) {
            EXPECT_EQ(cells[c].hyperlink, ";https://example.com/");
        } else {
            EXPECT_EQ(cells[c].hyperlink, std::nullopt);
        }
    }
    std::vector<std::uint32_t> expectedStyles;
    // Style ids appear in the order 0, 1, 2: one cell gives {0}, three cells or more give all
    // three, and an empty row gives none.
    for (std::uint32_t id = 0; id < std::min(count, 3u); ++id) {
        expectedStyles.push_back(id);
    }
    std::vector<std::uint64_t> expectedLinks;
    // The first cell has no link and so records id 0; an empty row must leave the list empty
    // although it held an id before.
    if (count > 0) {
        expectedLinks.push_back(0);
    }
    // Link 1 first appears at index 4, so it takes five cells: the row of seven lists {0, 1}, the
    // row of one only {0}.
    if (count > 4) {
        expectedLinks.push_back(1);
    }
    EXPECT_EQ(styleIDs, expectedStyles);
    EXPECT_EQ(hyperlinkIDs, expectedLinks);
}

// Seven to nine and fifteen to seventeen lie on both sides of 8 and 16, where code that works
// ahead of the current cell has to stop at the end of the row. The empty row checks that nothing
// is read at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowLengthTest,
    ::testing::Values(RowLengthCase{"Empty", 0}, RowLengthCase{"OneCell", 1},
                      RowLengthCase{"SevenCells", 7}, RowLengthCase{"EightCells", 8},
                      RowLengthCase{"NineCells", 9}, RowLengthCase{"FifteenCells", 15},
                      RowLengthCase{"SixteenCells", 16}, RowLengthCase{"SeventeenCells", 17},
                      RowLengthCase{"FullWidth", 200}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nerim
