/*
 * Conversion starts at importOf, which first indexes the state's styles and hyperlinks by id, then
 * builds the primary and alternate screens against those shared tables, and last adds the modes
 * and title. Cells in the message carry only ids, so the tables must be complete before a screen
 * is converted. Coordinates, widths and margins are passed on as they stand, which is why the
 * state should be validated beforehand. Enum values without a case of their own fall back to a
 * plain default.
 */
#pragma once

// Fuzz support: turns a validated nerim.terminal.v2 State into the value the emulator imports,
// field by field, the way a remote terminal's state reaches the emulator. Palette colours are
// resolved through the state's own palette (a grey of the index where it has none); the
// viewport shown is the live one.

#include <cstdint>
#include <map>

#include <nerim/terminal/v2/state.pb.h>

#include <terminal/emulator/terminal_state_import.h>

namespace fuzzing {

namespace v2 = nerim::terminal::v2;
using Import = brisel::TerminalStateImport;

// The masks drop anything above the low 24 bits, leaving 0xRRGGBB. A colour with neither an RGB
// value nor a palette index gives defaultRGB, so the caller decides what an unset colour means.
inline std::uint32_t rgbOf(const v2::Color& color, const v2::Palette& palette,
                           std::uint32_t defaultRGB) {
    switch (color.value_case()) {
    case v2::Color::kRgb:
        return color.rgb() & 0xFFFFFF;
    case v2::Color::kPaletteIndex:
        if (static_cast<int>(color.palette_index()) < palette.indexed_rgb_size()) {
            return palette.indexed_rgb(static_cast<int>(color.palette_index())) & 0xFFFFFF;
        }
        // Multiplying by 0x010101 copies the low byte into all three channels: index 8 gives
        // 0x080808, and index 300 keeps 44 and gives 0x2C2C2C.
        return (color.palette_index() & 0xFF) * 0x010101u;
    default:
        return defaultRGB;
    }
}

inline Import::Style styleOf(const v2::Style& style, const v2::Palette& palette) {
    Import::Style s;
    // Each colour passes its own initial value as the default, so one the message leaves unset
    // keeps what a new Import::Style starts with.
    s.foregroundRGB = rgbOf(style.foreground(), palette, s.foregroundRGB);
    s.backgroundRGB = rgbOf(style.background(), palette, s.backgroundRGB);
    s.underlineRGB = rgbOf(style.underline_color(), palette, s.underlineRGB);
    // Bold and faint come from one intensity field, so at most one of them is set.
    s.bold = style.intensity() == v2::INTENSITY_BOLD;
    s.faint = style.intensity() == v2::INTENSITY_FAINT;
    s.italic = style.italic();
    s.reverse = style.reverse();
    s.invisible = style.invisible();
    s.strikethrough = style.strikethrough();
    // Any value other than BLINK_NONE sets the flag; different kinds of blinking are not told
    // apart.
    s.blink = style.blink() != v2::BLINK_NONE;
    switch (style.underline()) {
    case v2::UNDERLINE_SINGLE:
        s.underline = brisel::UnderlineStyle::single;
        break;
    case v2::UNDERLINE_DOUBLE:
        s.underline = brisel::UnderlineStyle::double_;
        break;
    case v2::UNDERLINE_CURLY:
        s.underline = brisel::UnderlineStyle::curly;
        break;
    case v2::UNDERLINE_DOTTED:
        s.underline = brisel::UnderlineStyle::dotted;
        break;
    case v2::UNDERLINE_DASHED:
        s.underline = brisel::UnderlineStyle::dashed;
        break;
    default:
        s.underline = brisel::UnderlineStyle::none;
        break;
    }
    return s;
}

inline Import::Cursor cursorOf(const v2::Cursor& cursor) {
    Import::Cursor c;
    c.x = cursor.x();
    c.y = cursor.y();
    // A shape other than underline or bar, including an unspecified one, becomes a block.
    c.shape = cursor.shape() == v2::CURSOR_SHAPE_UNDERLINE ? Import::CursorShape::underline
              : cursor.shape() == v2::CURSOR_SHAPE_BAR     ? Import::CursorShape::bar
                                                           : Import::CursorShape::block;
    c.visible = cursor.visible();
    return c;
}

// Filled by importOf and only read by screenOf. The keys are the ids that cells carry, and the
// values are already converted, so cells sharing an id get equal copies without resolving it
// again.
struct StateTables {
    std::map<std::uint32_t, Import::Style> styles;
    // Hyperlink id to the OSC 8 parameter text: "id=" the explicit id (when there is one), ";",
    // the URI.
    std::map<std::uint64_t, std::string> hyperlinks;
};

inline Import::Screen screenOf(const v2::Screen& screen, const StateTables& tables) {
    Import::Screen s;
    for (const v2::Row& row : screen.included_rows()) {
        std::vector<Import::Cell> cells;
        for (const v2::Cell& cell : row.cells()) {
            Import::Cell c;
            c.column = cell.column();
            c.grapheme = cell.grapheme();
            c.width = cell.width();
            // An id with no entry is not an error: the cell keeps the style it was constructed
            // with. Hyperlinks below work the same way.
            if (const auto style = tables.styles.find(cell.style_id());
                style != tables.styles.end()) {
                c.style = style->second;
            }
            if (const auto link = tables.hyperlinks.find(cell.hyperlink_id());
                link != tables.hyperlinks.end()) {
                c.hyperlink = link->second;
            }
            cells.push_back(std::move(c));
        }
        // The cells are moved into the row together with its wrap flag, which tells whether its
        // text continues on the next row.
        s.rows.emplace_back(std::move(cells), row.wrapped_to_next());
    }
    s.viewportStart = screen.viewport_start();
    s.displayViewportStart = screen.viewport_start();
    s.cursor = cursorOf(screen.cursor());
    // Presence has to be asked for, because protobuf returns a default cursor for an unset field
    // and that would be imported as if one had been saved.
    if (screen.has_saved_cursor()) {
        s.savedCursor = cursorOf(screen.saved_cursor());
    }
    s.marginTop = screen.scroll_margin_top();
    s.marginBottom = screen.scroll_margin_bottom();
    s.marginLeft = screen.scroll_margin_left();
    s.marginRight = screen.scroll_margin_right();
    s.tabStops.assign(screen.tab_stops().begin(), screen.tab_stops().end());
    return s;
}

// The on/off modes are copied one to one; mouse tracking, mouse encoding and keyboard encoding are
// mapped case by case.
inline Import::Modes modesOf(const v2::Modes& modes) {
    Import::Modes m;
    m.applicationCursor = modes.application_cursor_keys();
    m.applicationKeypad = modes.application_keypad();
    m.bracketedPaste = modes.bracketed_paste();
    m.focusTracking = modes.focus_tracking();
    m.origin = modes.origin();
    m.insert = modes.insert();
    m.autoWrap = modes.auto_wrap();
    m.reverseWraparound = modes.reverse_wraparound();
    m.newline = modes.newline();
    m.leftRightMargin = modes.left_right_margin();
    m.reverseVideo = modes.reverse_video();
    m.alternateScroll = modes.alternate_scroll();
    using Tracking = Import::Modes::MouseTracking;
    switch (modes.mouse_tracking()) {
    case v2::MOUSE_TRACKING_X10:
        m.mouseTracking = Tracking::x10;
        break;
    case v2::MOUSE_TRACKING_VT200:
        m.mouseTracking = Tracking::vt200;
        break;
    case v2::MOUSE_TRACKING_BUTTON_EVENT:
        m.mouseTracking = Tracking::buttonEvent;
        break;
    case v2::MOUSE_TRACKING_ANY_EVENT:
        m.mouseTracking = Tracking::anyEvent;
        break;
    default:
        m.mouseTracking = Tracking::none;
        break;
    }
    using Encoding = Import::Modes::MouseEncoding;
    switch (modes.mouse_encoding()) {
    case v2::MOUSE_ENCODING_UTF8:
        m.mouseEncoding = Encoding::utf8;
        break;
    case v2::MOUSE_ENCODING_SGR:
        m.mouseEncoding = Encoding::sgr;
        break;
    case v2::MOUSE_ENCODING_SGR_PIXELS:
        m.mouseEncoding = Encoding::sgrPixels;
        break;
    default:
        m.mouseEncoding = Encoding::standard;
        break;
    }
    using Kind = Import::Modes::KeyboardEncoding::Kind;
    // Only the kitty encoding carries the message's keyboard flags. The other kinds get 0, even if
    // the message has flags set.
    switch (modes.keyboard_encoding()) {
    case v2::KEYBOARD_ENCODING_KITTY:
        m.keyboardEncoding = {Kind::kitty, modes.keyboard_flags()};
        break;
    case v2::KEYBOARD_ENCODING_CSI_U:
        m.keyboardEncoding = {Kind::csiU, 0};
        break;
    default:
        m.keyboardEncoding = {Kind::xterm, 0};
        break;
    }
    return m;
}

inline Import importOf(const v2::State& state) {
    StateTables tables;
    for (const v2::Style& style : state.styles()) {
        // emplace does not overwrite, so if an id occurs twice the first entry wins; the same goes
        // for hyperlinks.
        tables.styles.emplace(style.id(), styleOf(style, state.palette()));
    }
    for (const v2::Hyperlink& link : state.hyperlinks()) {
        // The semicolon is added in either case: explicit id "a" with URI "u" gives "id=a;u", and
        // without an explicit id the result is ";u".
        const std::string parameters = link.explicit_id().empty() ? "" : "id=" + link.explicit_id();
        tables.hyperlinks.emplace(link.id(), parameters + ";" + link.uri());
    }
    Import import;
    import.columns = state.cols();
    import.rows = state.rows();
    import.primary = screenOf(state.primary(), tables);
    import.alternate = screenOf(state.alternate(), tables);
    import.activeScreen = state.active_screen() == v2::SCREEN_KIND_ALTERNATE
                              ? Import::ActiveScreen::alternate
                              : Import::ActiveScreen::primary;
    import.modes = modesOf(state.modes());
    import.title = state.title();
    return import;
}

} // namespace fuzzing
