/*
 * Turns a terminal replica's render state and a theme into one Import value. makeImport drives the
 * work: it first builds the style and hyperlink tables, with colours already resolved to RGB, then
 * has makeScreen walk the rows of both screens. Each row goes through the caller's mapper, which
 * is handed a RowConversion and through it reaches makeRow, where cells look their ids up in the
 * two tables. The tables must therefore be filled before the first row is converted. Enum values
 * without a case of their own fall back to a plain default.
 */
#include <algorithm>

#include <ui/model/terminal/nerim_terminal_state_renderer.h>

namespace nerim::NerimTerminalStateRenderer {

namespace v2 = terminal::v2;

namespace {

brisel::UnderlineStyle underlineOf(v2::Underline underline) {
    using brisel::UnderlineStyle;
    switch (underline) {
    case v2::UNDERLINE_SINGLE:
        return UnderlineStyle::single;
    case v2::UNDERLINE_DOUBLE:
        return UnderlineStyle::double_;
    case v2::UNDERLINE_CURLY:
        return UnderlineStyle::curly;
    case v2::UNDERLINE_DOTTED:
        return UnderlineStyle::dotted;
    case v2::UNDERLINE_DASHED:
        return UnderlineStyle::dashed;
    default:
        return UnderlineStyle::none;
    }
}

Import::Modes::MouseTracking mouseTrackingOf(v2::MouseTracking tracking) {
    using Tracking = Import::Modes::MouseTracking;
    switch (tracking) {
    case v2::MOUSE_TRACKING_X10:
        return Tracking::x10;
    case v2::MOUSE_TRACKING_VT200:
        return Tracking::vt200;
    case v2::MOUSE_TRACKING_BUTTON_EVENT:
        return Tracking::buttonEvent;
    case v2::MOUSE_TRACKING_ANY_EVENT:
        return Tracking::anyEvent;
    default:
        return Tracking::none;
    }
}

Import::Modes::MouseEncoding mouseEncodingOf(v2::MouseEncoding encoding) {
    using Encoding = Import::Modes::MouseEncoding;
    switch (encoding) {
    case v2::MOUSE_ENCODING_UTF8:
        return Encoding::utf8;
    case v2::MOUSE_ENCODING_SGR:
        return Encoding::sgr;
    case v2::MOUSE_ENCODING_SGR_PIXELS:
        return Encoding::sgrPixels;
    default:
        return Encoding::standard;
    }
}

// The flags are taken over only for the kitty encoding. For the other two they are 0, even if the
// message carries some.
Import::Modes::KeyboardEncoding keyboardEncodingOf(const v2::Modes& modes) {
    using Kind = Import::Modes::KeyboardEncoding::Kind;
    switch (modes.keyboard_encoding()) {
    case v2::KEYBOARD_ENCODING_KITTY:
        return {Kind::kitty, modes.keyboard_flags()};
    case v2::KEYBOARD_ENCODING_CSI_U:
        return {Kind::csiU, 0};
    default:
        return {Kind::xterm, 0};
    }
}

} // namespace

// Looks in the theme first, then in the state's palette, then falls back to defaultRGB. Both
// lookups use the same index, with no offset for the theme's entries: if the theme had 16, index 3
// would give theme.ansi[3] and index 20 would give indexed_rgb(20), not indexed_rgb(4). An index
// past both, or a colour with no value set, gives defaultRGB.
std::uint32_t resolveColor(const v2::Color& color, std::uint32_t defaultRGB,
                           const v2::Palette& palette, const NerimTerminalThemePalette& theme) {
    switch (color.value_case()) {
    case v2::Color::kPaletteIndex: {
        const std::uint32_t index = color.palette_index();
        if (index < theme.ansi.size()) {
            return theme.ansi[index].packed();
        }
        // Compared as unsigned, so a huge index cannot turn negative and pass. Once it is below
        // the size, the cast to int loses nothing.
        if (index < static_cast<std::uint32_t>(palette.indexed_rgb_size())) {
            return palette.indexed_rgb(static_cast<int>(index));
        }
        return defaultRGB;
    }
    case v2::Color::kRgb:
        return color.rgb();
    default:
        return defaultRGB;
    }
}

// A colour the style leaves unset becomes the theme's. For the underline that is the theme's
// foreground, not the style's own. Reverse is only passed on as a flag; the two colours are not
// swapped here.
Import::Style makeStyle(const v2::Style& style, const v2::Palette& palette,
                        const NerimTerminalThemePalette& theme) {
    const std::uint32_t foreground = theme.foreground.packed();
    Import::Style s;
    s.foregroundRGB = resolveColor(style.foreground(), foreground, palette, theme);
    s.backgroundRGB = resolveColor(style.background(), theme.background.packed(), palette, theme);
    s.underlineRGB = resolveColor(style.underline_color(), foreground, palette, theme);
    s.bold = style.intensity() == v2::INTENSITY_BOLD;
    s.faint = style.intensity() == v2::INTENSITY_FAINT;
    s.italic = style.italic();
    s.reverse = style.reverse();
    s.invisible = style.invisible();
    s.strikethrough = style.strikethrough();
    // Every blink kind other than none ends up as the same flag.
    s.blink = style.blink() != v2::BLINK_NONE;
    s.underline = underlineOf(style.underline());
    return s;
}

// Gives the same three colours as makeStyle does for a style that sets none. Cells without a
// usable style get this one.
Import::Style defaultStyle(const NerimTerminalThemePalette& theme) {
    Import::Style s;
    s.foregroundRGB = theme.foreground.packed();
    s.backgroundRGB = theme.background.packed();
    s.underlineRGB = theme.foreground.packed();
    return s;
}

// Builds the parameter and target part of an OSC 8 sequence. The semicolon is written even without
// an id, since it separates the two: id "a" with target T gives "id=a;T", and no id gives ";T".
std::string hyperlinkText(const v2::Hyperlink& hyperlink) {
    std::string text;
    if (!hyperlink.explicit_id().empty()) {
        text = "id=" + hyperlink.explicit_id();
    }
    text += ';';
    text += hyperlink.uri();
    return text;
}

Import::Cursor makeCursor(const v2::Cursor& cursor) {
    Import::Cursor c;
    c.x = cursor.x();
    c.y = cursor.y();
    switch (cursor.shape()) {
    case v2::CURSOR_SHAPE_UNDERLINE:
        c.shape = Import::CursorShape::underline;
        break;
    case v2::CURSOR_SHAPE_BAR:
        c.shape = Import::CursorShape::bar;
        break;
    default:
        c.shape = Import::CursorShape::block;
        break;
    }
    c.visible = cursor.visible();
    return c;
}

Import::Modes makeModes(const v2::Modes& modes) {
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
    m.mouseTracking = mouseTrackingOf(modes.mouse_tracking());
    m.mouseEncoding = mouseEncodingOf(modes.mouse_encoding());
    m.keyboardEncoding = keyboardEncodingOf(modes);
    return m;
}

namespace {

// Appends an id unless it repeats the last one: neighbouring cells mostly share their ids.
template <class Id>
void noteId(std::vector<Id>* ids, Id id) {
    // A null list means the caller does not want these ids. Only a repeat of the last id is
    // dropped, so 5, 5, 7, 5 is kept as 5, 7, 5 until sortUnique makes it 5, 7.
    if (ids != nullptr && (ids->empty() || ids->back() != id)) {
        ids->push_back(id);
    }
}

template <class Id>
void clearIds(std::vector<Id>* ids) {
    if (ids != nullptr) {
        ids->clear();
    }
}

// The sort has to come first, because std::unique removes only equal neighbours.
template <class Id>
void sortUnique(std::vector<Id>* ids) {
    if (ids != nullptr) {
        std::sort(ids->begin(), ids->end());
        ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    }
}

} // namespace

// Converts the cells in order and, where the caller gave lists, leaves in them the sorted,
// distinct ids the row refers to. These include 0 and ids missing from the tables, since they are
// noted whatever the lookup found.
Import::Row makeRow(const v2::Row& row, const StyleTable& styles, const Import::Style& defaultStyle,
                    const HyperlinkTable& hyperlinks, RowIds ids) {
    // The source cells are separate objects, each with its grapheme in another: a full
    // history is bound by fetching them, so the next ones are asked for ahead of use.
    constexpr int cellsAhead = 16;
    constexpr int graphemesAhead = 8;
    const auto& source = row.cells();
    const int count = source.size();
    std::vector<Import::Cell> cells;
    cells.reserve(static_cast<std::size_t>(count));
    // The lists are emptied first, so a caller may reuse them from row to row without mixing their
    // ids.
    clearIds(ids.styles);
    clearIds(ids.hyperlinks);
    // Primes the first 16 cells. From then on each step asks for just one more, the cell 16 ahead.
    for (int i = 0; i < std::min(count, cellsAhead); ++i) {
        __builtin_prefetch(&source.Get(i));
    }
    for (int i = 0; i < count; ++i) {
        if (i + cellsAhead < count) {
            __builtin_prefetch(&source.Get(i + cellsAhead));
        }
        // Finding the grapheme means reading its cell, so this distance is the shorter one: cell
        // 20 is asked for at step 4 and its grapheme at step 12, when the cell has had eight steps
        // to arrive.
        if (i + graphemesAhead < count) {
            __builtin_prefetch(&source.Get(i + graphemesAhead).grapheme());
        }
        const v2::Cell& cell = source.Get(i);
        // Id 0 means no style and skips the lookup. A null result, from either cause, selects the
        // default style below; links work the same way with an empty Link.
        const Import::Style* style = cell.style_id() == 0 ? nullptr : styles.find(cell.style_id());
        const Import::Link* link =
            cell.hyperlink_id() == 0 ? nullptr : hyperlinks.find(cell.hyperlink_id());
        // Built whole, not zeroed and then filled: a row of a full history is one of thousands.
        // (Braces, not emplace_back: clang 14 has no parenthesised aggregate initialisation.)
        cells.push_back(Import::Cell{cell.column(), cell.grapheme(), cell.width(),
                                     style == nullptr ? defaultStyle : *style,
                                     link == nullptr ? Import::Link() : *link});
        noteId(ids.styles, cell.style_id());
        noteId(ids.hyperlinks, cell.hyperlink_id());
    }
    sortUnique(ids.styles);
    sortUnique(ids.hyperlinks);
    return Import::Row(std::move(cells), row.wrapped_to_next());
}

// Runs makeRow with the tables and default style bound at construction, so a RowMapper needs to
// supply only the row and its id lists.
Import::Row RowConversion::operator()(const v2::Row& row, RowIds ids) const {
    return makeRow(row, styles_, defaultStyle_, hyperlinks_, ids);
}

// The rows come from the caller's span, not from the screen message, which supplies the cursor,
// margins, tab stops and viewport. With DisplayViewport::own the displayViewportStart argument is
// ignored.
Import::Screen makeScreen(const v2::Screen& screen, std::span<const NerimSharedRow> rows,
                          ScreenKind kind, std::int64_t displayViewportStart,
                          DisplayViewport viewport, const RowMapper& mapRow,
                          const RowConversion& convert) {
    Import::Screen s;
    s.rows.reserve(rows.size());
    for (const NerimSharedRow& row : rows) {
        // The mapper gets the conversion rather than a finished row, so it decides whether and
        // when to run it.
        s.rows.push_back(mapRow(row, kind, convert));
    }
    s.viewportStart = screen.viewport_start();
    s.displayViewportStart = viewport == DisplayViewport::own
                                 ? std::int64_t(screen.viewport_start())
                                 : displayViewportStart;
    s.cursor = makeCursor(screen.cursor());
    // Without a saved cursor the field keeps its initial value, rather than one made from an empty
    // message.
    if (screen.has_saved_cursor()) {
        s.savedCursor = makeCursor(screen.saved_cursor());
    }
    s.marginTop = screen.scroll_margin_top();
    s.marginBottom = screen.scroll_margin_bottom();
    s.marginLeft = screen.scroll_margin_left();
    s.marginRight = screen.scroll_margin_right();
    s.tabStops.assign(screen.tab_stops().begin(), screen.tab_stops().end());
    return s;
}

// Only the primary screen uses the display position held in the render state. The alternate one
// shows its own viewport, so the 0 passed for it has no effect. Any active screen value other than
// alternate selects the primary.
Import makeImport(const NerimTerminalReplicaRenderState& render,
                  const NerimTerminalThemePalette& theme, const RowMapper& mapRow) {
    const v2::State& state = render.metadata.fields();
    StyleTable styles;
    for (const v2::Style& style : state.styles()) {
        styles.assign(style.id(), makeStyle(style, state.palette(), theme));
    }
    HyperlinkTable hyperlinks;
    for (const v2::Hyperlink& link : state.hyperlinks()) {
        hyperlinks.assign(link.id(), Import::Link(hyperlinkText(link)));
    }

    Import import;
    import.defaultStyle = defaultStyle(theme);
    // Made only after both tables and the default style are complete, and shared by the rows of
    // both screens.
    const RowConversion convert(styles, import.defaultStyle, hyperlinks);
    import.columns = state.cols();
    import.rows = state.rows();
    import.primary =
        makeScreen(state.primary(), render.primaryRows, ScreenKind::primary,
                   render.displayViewportStart, DisplayViewport::given, mapRow, convert);
    import.alternate = makeScreen(state.alternate(), render.alternateRows, ScreenKind::alternate, 0,
                                  DisplayViewport::own, mapRow, convert);
    import.activeScreen = state.active_screen() == v2::SCREEN_KIND_ALTERNATE
                              ? Import::ActiveScreen::alternate
                              : Import::ActiveScreen::primary;
    import.modes = makeModes(state.modes());
    import.title = state.title();
    return import;
}

} // namespace nerim::NerimTerminalStateRenderer
