/*
 * Turns the emulator's buffers into protobuf states and history pages that a client can compare
 * across messages. exportState first decides whether the anchors still hold, starting a new epoch
 * if not, and then sends both screens, cursors, modes and palette. historyPage never starts an
 * epoch; it answers from the one the last exportState left behind, or asks for a reset. Both build
 * rows through exportRow, which draws style and hyperlink ids from the shared Tables and row
 * versions from per-screen maps. Each message is bracketed by beginMessage before its rows and
 * addUsedTo after them, so it carries just the table entries its rows refer to.
 */
#include "streaming_state_exporter.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include <protocol/terminal_state_v2_limits.h>
#include <terminal/emulator/terminal.h>
#include <terminal/model/char_data.h>

#include "streaming_transfer.h"

namespace nerim::test {

namespace v2 = terminal::v2;
namespace limits = NerimTerminalStateV2Limits;

namespace {

// A fresh random value for each epoch lets historyPage recognise a request made under an earlier
// epoch by plain comparison.
std::string randomEpoch() {
    return randomBytes(limits::epochBytes);
}

// Ring index 0 becomes line id 1, so id 0 names no row. The cell offset is left unset and reads as
// 0, because every anchor made here points at the start of a row. historyPage undoes the + 1.
v2::Anchor anchorOf(std::int64_t ringIndex) {
    v2::Anchor anchor;
    anchor.set_logical_line_id(static_cast<std::uint64_t>(ringIndex) + 1);
    return anchor;
}

// Writes one colour into the target. Both default kinds become the same default_color flag, so the
// receiver can't tell the inverted default from the plain one.
void setColor(v2::Color& target, const brisel::Attribute::Color& color) {
    using Case = brisel::Attribute::Color::Case;
    switch (color.kind) {
    case Case::ansi256:
        target.set_palette_index(color.code());
        break;
    case Case::trueColor:
        // Packs the channels as 0xRRGGBB: red 18, green 52, blue 86 gives 0x123456. Each is
        // widened to 32 bits before its shift.
        target.set_rgb((std::uint32_t{color.red} << 16) | (std::uint32_t{color.green} << 8) |
                       color.blue);
        break;
    case Case::defaultColor:
    case Case::defaultInvertedColor:
        target.set_default_color(true);
        break;
    }
}

v2::Underline underlineOf(brisel::UnderlineStyle style) {
    switch (style) {
    case brisel::UnderlineStyle::none:
        return v2::UNDERLINE_NONE;
    case brisel::UnderlineStyle::single:
        return v2::UNDERLINE_SINGLE;
    case brisel::UnderlineStyle::double_:
        return v2::UNDERLINE_DOUBLE;
    case brisel::UnderlineStyle::curly:
        return v2::UNDERLINE_CURLY;
    case brisel::UnderlineStyle::dotted:
        return v2::UNDERLINE_DOTTED;
    case brisel::UnderlineStyle::dashed:
        return v2::UNDERLINE_DASHED;
    }
    // Reached just for a value outside the enumerators. With no default label in the switch, a
    // compiler that checks switches can report an enumerator added later; the mouse conversions
    // below follow the same pattern.
    return v2::UNDERLINE_NONE;
}

// The definition of a style (id left 0).
v2::Style styleOf(const brisel::Attribute& attribute) {
    using brisel::CharacterStyle;
    v2::Style style;
    setColor(*style.mutable_foreground(), attribute.fg);
    setColor(*style.mutable_background(), attribute.bg);
    if (attribute.underlineColor) {
        setColor(*style.mutable_underline_color(), *attribute.underlineColor);
    }
    const CharacterStyle flags = attribute.style;
    // The exported intensity is a single value, so when both flags are set bold wins and dim is
    // dropped.
    if (flags.contains(CharacterStyle::bold)) {
        style.set_intensity(v2::INTENSITY_BOLD);
    } else if (flags.contains(CharacterStyle::dim)) {
        style.set_intensity(v2::INTENSITY_FAINT);
    }
    // The plain underline flag with no style means a single underline. In the other cases the
    // style decides, even with the flag off: curly without the flag is still exported as curly.
    style.set_underline(flags.contains(CharacterStyle::underline) &&
                                attribute.underlineStyle == brisel::UnderlineStyle::none
                            ? v2::UNDERLINE_SINGLE
                            : underlineOf(attribute.underlineStyle));
    style.set_blink(flags.contains(CharacterStyle::blink) ? v2::BLINK_SLOW : v2::BLINK_NONE);
    style.set_italic(flags.contains(CharacterStyle::italic));
    style.set_reverse(flags.contains(CharacterStyle::inverse));
    style.set_strikethrough(flags.contains(CharacterStyle::strikethrough));
    style.set_invisible(flags.contains(CharacterStyle::invisible));
    return style;
}

// Keeps the high byte of each channel: 0x1234, 0x5678, 0x9ABC gives 0x12569A. The narrowing to
// eight bits stops a channel from spilling into its neighbour.
std::uint32_t rgbOf(const brisel::Color& color) {
    return (std::uint32_t{static_cast<std::uint8_t>(color.red >> 8)} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(color.green >> 8)} << 8) |
           static_cast<std::uint8_t>(color.blue >> 8);
}

v2::MouseTracking trackingOf(brisel::MouseMode mode) {
    switch (mode) {
    case brisel::MouseMode::off:
        return v2::MOUSE_TRACKING_NONE;
    case brisel::MouseMode::x10:
        return v2::MOUSE_TRACKING_X10;
    case brisel::MouseMode::vt200:
        return v2::MOUSE_TRACKING_VT200;
    case brisel::MouseMode::buttonEventTracking:
        return v2::MOUSE_TRACKING_BUTTON_EVENT;
    case brisel::MouseMode::anyEvent:
        return v2::MOUSE_TRACKING_ANY_EVENT;
    }
    return v2::MOUSE_TRACKING_NONE;
}

v2::MouseEncoding encodingOf(brisel::MouseProtocolEncoding encoding) {
    switch (encoding) {
    case brisel::MouseProtocolEncoding::utf8:
        return v2::MOUSE_ENCODING_UTF8;
    case brisel::MouseProtocolEncoding::sgr:
        return v2::MOUSE_ENCODING_SGR;
    case brisel::MouseProtocolEncoding::sgrPixel:
        return v2::MOUSE_ENCODING_SGR_PIXELS;
    case brisel::MouseProtocolEncoding::x10:
    // urxvt is reported as the default encoding, the same as x10, so a client can't learn from the
    // state that it was selected.
    case brisel::MouseProtocolEncoding::urxvt:
        return v2::MOUSE_ENCODING_DEFAULT;
    }
    return v2::MOUSE_ENCODING_DEFAULT;
}

// Limits a position to 0 .. extent - 1: with an extent of 80, 80 becomes 79 and -1 becomes 0. The
// extent must be at least 1, since std::clamp needs its lower bound not to exceed the upper one.
std::uint32_t clampTo(std::int64_t value, std::int64_t extent) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, extent - 1));
}

// `firstRing` is the ring index of the viewport's top row, not of the first included row; the
// cursor rows are relative to it. Passing the start of the included history instead would shift
// both cursor anchors.
void exportCursors(const brisel::Buffer& buffer, const brisel::Terminal& terminal,
                   std::int64_t firstRing, v2::Screen& screen) {
    auto& cursor = *screen.mutable_cursor();
    cursor.set_x(clampTo(buffer.x(), terminal.cols()));
    cursor.set_y(clampTo(buffer.y(), terminal.rows()));
    // The emulator holds a pending wrap as a column at or past the right edge. On 80 columns, x =
    // 80 is exported as x 79 with wrap_pending set; without the flag it would look the same as a
    // cursor resting on the last column.
    cursor.set_wrap_pending(buffer.x() >= terminal.cols());
    cursor.set_visible(!terminal.cursorHidden());
    cursor.set_shape(v2::CURSOR_SHAPE_BLOCK);
    *cursor.mutable_anchor() = anchorOf(firstRing + cursor.y());
    auto& saved = *screen.mutable_saved_cursor();
    saved.set_x(clampTo(buffer.savedCursor().x, terminal.cols()));
    saved.set_y(clampTo(buffer.savedCursor().y, terminal.rows()));
    saved.set_visible(true);
    *saved.mutable_anchor() = anchorOf(firstRing + saved.y());
}

void exportGeometry(const brisel::Buffer& buffer, const brisel::Terminal& terminal,
                    v2::Screen& screen) {
    screen.set_scroll_margin_top(clampTo(buffer.scrollTop(), terminal.rows()));
    // Bottom and right margins are exported as exclusive ends: on 24 rows a scrollBottom of 23
    // becomes 24. The clamp comes before the + 1, so the end never exceeds the terminal's size.
    screen.set_scroll_margin_bottom(clampTo(buffer.scrollBottom(), terminal.rows()) + 1);
    // Without margin mode the left and right fields stay unset, whatever values the buffer holds.
    if (terminal.marginMode()) {
        screen.set_scroll_margin_left(clampTo(buffer.marginLeft(), terminal.cols()));
        screen.set_scroll_margin_right(clampTo(buffer.marginRight(), terminal.cols()) + 1);
    }
    // The tab stop table can have a different length from the current width; stops beyond the last
    // column are left out.
    for (std::size_t column = 0;
         column < buffer.tabStops().size() && column < static_cast<std::size_t>(terminal.cols());
         ++column) {
        if (buffer.tabStops()[column]) {
            screen.add_tab_stops(static_cast<std::uint32_t>(column));
        }
    }
}

} // namespace

// Hands out style and hyperlink ids and remembers which of them the current message used. Entries
// are never changed or removed, and id n sits at index n - 1, which addUsedTo relies on. The ids
// last until startEpoch replaces the whole object.
class StreamingStateExporter::Tables {
public:
    // Returns the id for an attribute, defining it on first use. The default attribute is id 0 and
    // is never listed among a message's styles, so real ids start at 1.
    std::uint32_t style(const brisel::Attribute& attribute) {
        if (attribute.isDefault()) {
            return 0;
        }
        auto [it, inserted] = styleIDs_.try_emplace(attribute, 0);
        if (inserted) {
            it->second = static_cast<std::uint32_t>(styles_.size() + 1);
            v2::Style style = styleOf(attribute);
            style.set_id(it->second);
            styles_.push_back(std::move(style));
        }
        usedStyles_.insert(it->second);
        return it->second;
    }
    // `payload` is the OSC 8 text the emulator keeps: "params;uri", params "key=value" pairs
    // separated by ':'.
    std::uint64_t hyperlink(const std::string& payload) {
        // Links are told apart by the whole payload, so the same URI with different params gets
        // two ids.
        auto [it, inserted] = hyperlinkIDs_.try_emplace(payload, 0);
        if (inserted) {
            it->second = hyperlinks_.size() + 1;
            v2::Hyperlink link;
            link.set_id(it->second);
            // Splits at the first ';', so later ones stay in the URI; with no ';' the whole
            // payload is the URI. For "id=a:k=v;target" the split is 8, the params are "id=a:k=v"
            // and the loop sees "id=a", then "k=v".
            const std::size_t split = payload.find(';');
            link.set_uri(split == std::string::npos ? payload : payload.substr(split + 1));
            const std::string params = split == std::string::npos ? "" : payload.substr(0, split);
            for (std::size_t start = 0; start < params.size();) {
                // For the last pair find gives npos, which the minimum turns into the end of the
                // params; start then passes the size and the loop ends.
                const std::size_t end = std::min(params.find(':', start), params.size());
                const std::string_view pair = std::string_view(params).substr(start, end - start);
                if (pair.substr(0, 3) == "id=") {
                    link.set_explicit_id(std::string(pair.substr(3)));
                }
                start = end + 1;
            }
            hyperlinks_.push_back(std::move(link));
        }
        usedHyperlinks_.insert(it->second);
        return it->second;
    }
    // Starts the entries of the next message.
    void beginMessage() {
        usedStyles_.clear();
        usedHyperlinks_.clear();
    }
    // The entries used since beginMessage, in id order.
    template <class Message>
    void addUsedTo(Message& message) const {
        for (const std::uint32_t id : usedStyles_) {
            *message.add_styles() = styles_[id - 1];
        }
        for (const std::uint64_t id : usedHyperlinks_) {
            *message.add_hyperlinks() = hyperlinks_[id - 1];
        }
    }

private:
    std::unordered_map<brisel::Attribute, std::uint32_t> styleIDs_;
    std::vector<v2::Style> styles_;
    std::map<std::string, std::uint64_t> hyperlinkIDs_;
    std::vector<v2::Hyperlink> hyperlinks_;
    // Ordered sets, so that an entry used by many cells is sent once and the entries go out in id
    // order.
    std::set<std::uint32_t> usedStyles_;
    std::set<std::uint64_t> usedHyperlinks_;
};

// epochColumns_ starts at -1, which matches no real width, so the first exportState replaces this
// epoch, and a historyPage asked for before it gets a reset.
StreamingStateExporter::StreamingStateExporter()
    : tables_(std::make_unique<Tables>()), epoch_(randomEpoch()) {}

// Defined here because unique_ptr needs the complete Tables to delete it, and the header only
// declares that class.
StreamingStateExporter::~StreamingStateExporter() = default;

// Tells whether a ring index may now name a different line than at the last exportState. A full
// ring counts as moved on every call: at capacity, dropping the oldest line for a new one shifts
// the indices while the count stays the same.
bool StreamingStateExporter::anchorsMoved(brisel::Terminal& terminal) const {
    const auto& ring = terminal.normalBuffer().lines();
    return terminal.cols() != epochColumns_ || ring.count() < lastRingCount_ ||
           ring.count() >= ring.maxLength();
}

// The row maps and the tables are dropped together, since stored row contents include style and
// link ids. generation_ and nextRowVersion_ run on, so neither repeats across epochs.
// lastRingCount_ is left to exportState, which sets it right after this call.
void StreamingStateExporter::startEpoch(brisel::Terminal& terminal) {
    epoch_ = randomEpoch();
    epochColumns_ = terminal.cols();
    primaryRows_.clear();
    alternateRows_.clear();
    tables_ = std::make_unique<Tables>();
}

// Builds one row of either screen and gives it its version. It also marks the styles and links it
// uses, so it must run between beginMessage and addUsedTo.
v2::Row StreamingStateExporter::exportRow(brisel::Terminal& terminal, std::int64_t ringIndex,
                                          Screen screen) {
    Tables& tables = *tables_;
    const brisel::Buffer& buffer =
        screen == Screen::primary ? terminal.normalBuffer() : terminal.altBuffer();
    const brisel::BufferLine& line = buffer.lineAt(ringIndex);
    v2::Row row;
    *row.mutable_start() = anchorOf(ringIndex);
    // The emulator marks the continuation line, the export marks the line before it, hence the
    // look at the next row. A row's version can therefore change because of its successor. The
    // count check keeps the last line from reading past the ring.
    row.set_wrapped_to_next(ringIndex + 1 < buffer.lines().count() &&
                            buffer.lineAt(ringIndex + 1).isWrapped());
    const int end = std::min<int>(line.contentEnd(), static_cast<int>(terminal.cols()));
    for (int column = 0; column < end; ++column) {
        const brisel::CharData& data = line.cell(column);
        // The wide character's own cell already carries width 2, so exported column numbers skip
        // one here.
        if (data.width == 0) {
            continue; // the second half of a wide character
        }
        auto& cell = *row.add_cells();
        cell.set_column(static_cast<std::uint32_t>(column));
        cell.set_width(data.width == 2 ? 2 : 1);
        // A cell with no character is sent as a space, which keeps its style, such as a background
        // colour.
        if (data.code == 0) {
            cell.set_grapheme(" ");
        } else {
            std::string text;
            // One code can stand for several scalars; all of them go into the one cell's grapheme.
            for (const char32_t scalar : terminal.characterForCode(data.code)) {
                brisel::appendUtf8(text, scalar);
            }
            cell.set_grapheme(std::move(text));
        }
        cell.set_style_id(tables.style(data.attribute));
        if (auto payload = data.payloadValue()) {
            cell.set_hyperlink_id(tables.hyperlink(*payload));
        }
    }
    // The version follows the content: the same content keeps it, a change takes a new one.
    auto& known =
        (screen == Screen::primary ? primaryRows_ : alternateRows_)[row.start().logical_line_id()];
    // Serialised before the version is set; otherwise the old version would be part of the
    // comparison. Version 0 marks an entry just created by the lookup, as real versions start at
    // 1.
    std::string content = row.SerializeAsString();
    if (known.version == 0 || known.content != content) {
        known.content = std::move(content);
        known.version = nextRowVersion_++;
    }
    row.set_row_version(known.version);
    return row;
}

v2::State StreamingStateExporter::exportState(brisel::Terminal& terminal,
                                              std::uint32_t includedHistoryRows) {
    // Must come before the epoch is written and any row is exported, so that ids, versions and
    // anchors all belong to the epoch the state names.
    if (anchorsMoved(terminal)) {
        startEpoch(terminal);
    }
    const brisel::Buffer& normal = terminal.normalBuffer();
    const std::int64_t count = normal.lines().count();
    lastRingCount_ = count;
    const std::int64_t viewportStart = normal.yBase();
    // The rows above the viewport share the per-screen limit with the viewport itself. With the
    // viewport at 300, 24 rows and 50 history rows asked for and allowed, first is 250 and rows
    // 250 to 323 are sent.
    const std::int64_t room =
        static_cast<std::int64_t>(limits::maximumIncludedRowsPerScreen) - terminal.rows();
    const std::int64_t first = std::max<std::int64_t>(
        0, viewportStart - std::min<std::int64_t>(includedHistoryRows, room));

    v2::State state;
    state.set_schema_version(2);
    state.set_epoch(epoch_);
    state.set_generation(++generation_);
    state.set_rows(static_cast<std::uint32_t>(terminal.rows()));
    state.set_cols(static_cast<std::uint32_t>(terminal.cols()));
    tables_->beginMessage();

    auto& primary = *state.mutable_primary();
    for (std::int64_t index = first; index < viewportStart + terminal.rows() && index < count;
         ++index) {
        *primary.add_included_rows() = exportRow(terminal, index, Screen::primary);
    }
    // An offset into the included rows, not a ring index: 300 - 250 = 50 in the example above.
    primary.set_viewport_start(static_cast<std::uint32_t>(viewportStart - first));
    exportCursors(normal, terminal, viewportStart, primary);
    exportGeometry(normal, terminal, primary);
    *primary.mutable_oldest_available() = anchorOf(0);
    *primary.mutable_newest_available() = anchorOf(count - 1);
    *primary.mutable_included_start() = anchorOf(first);
    *primary.mutable_included_end() = anchorOf(viewportStart + terminal.rows() - 1);

    const brisel::Buffer& alternate = terminal.altBuffer();
    auto& screen = *state.mutable_alternate();
    // The alternate screen is sent without history. Its included rows begin at the viewport's top,
    // so viewport_start stays at 0 and the available range equals the included one.
    const std::int64_t alternateBase = alternate.yBase();
    for (std::int64_t row = 0; row < terminal.rows(); ++row) {
        *screen.add_included_rows() = exportRow(terminal, alternateBase + row, Screen::alternate);
    }
    exportCursors(alternate, terminal, alternateBase, screen);
    exportGeometry(alternate, terminal, screen);
    *screen.mutable_oldest_available() = anchorOf(alternateBase);
    *screen.mutable_newest_available() = anchorOf(alternateBase + terminal.rows() - 1);
    *screen.mutable_included_start() = anchorOf(alternateBase);
    *screen.mutable_included_end() = anchorOf(alternateBase + terminal.rows() - 1);

    state.set_active_screen(terminal.isCurrentBufferAlternate() ? v2::SCREEN_KIND_ALTERNATE
                                                                : v2::SCREEN_KIND_PRIMARY);
    // Both screens share one set of used entries, so this has to follow the last exportRow of
    // either.
    tables_->addUsedTo(state);

    auto& modes = *state.mutable_modes();
    modes.set_application_cursor_keys(terminal.applicationCursor());
    modes.set_application_keypad(terminal.applicationKeypad());
    modes.set_bracketed_paste(terminal.bracketedPasteMode());
    modes.set_focus_tracking(terminal.sendFocus());
    modes.set_origin(terminal.originMode());
    modes.set_insert(terminal.insertMode());
    modes.set_auto_wrap(terminal.wraparound());
    modes.set_reverse_wraparound(terminal.reverseWraparound());
    modes.set_newline(terminal.lineFeedMode());
    modes.set_left_right_margin(terminal.marginMode());
    modes.set_reverse_video(terminal.reverseColors());
    modes.set_alternate_scroll(terminal.alternateScrollMode());
    modes.set_mouse_tracking(trackingOf(terminal.mouseMode()));
    modes.set_mouse_encoding(encodingOf(terminal.mouseProtocol()));
    state.set_title(terminal.terminalTitle());
    state.set_working_directory(terminal.hostCurrentDirectory().value_or(""));

    auto& palette = *state.mutable_palette();
    // Colours are identified by position, so an entry the emulator has no colour for is sent as 0
    // rather than skipped, which would shift the later ones.
    for (std::size_t index = 0; index < limits::indexedPaletteColors; ++index) {
        palette.add_indexed_rgb(index < terminal.ansiColors().size() && terminal.ansiColors()[index]
                                    ? rgbOf(*terminal.ansiColors()[index])
                                    : 0);
    }
    palette.set_foreground_rgb(rgbOf(terminal.foregroundColor()));
    palette.set_background_rgb(rgbOf(terminal.backgroundColor()));
    return state;
}

v2::HistoryPage StreamingStateExporter::historyPage(brisel::Terminal& terminal,
                                                    const v2::HistoryPageRequest& request,
                                                    std::uint64_t requestID) {
    v2::HistoryPage page;
    page.set_request_id(requestID);
    page.set_epoch(epoch_);
    // Before the first exportState the generation is still 0; the page then reports 1.
    page.set_generation(std::max<std::uint64_t>(generation_, 1));
    page.set_cols(static_cast<std::uint32_t>(terminal.cols()));
    // The reset page already carries the current epoch but no rows. The new epoch itself starts
    // with the next exportState.
    if (request.epoch() != epoch_ || anchorsMoved(terminal)) {
        page.set_reset_required(true);
        return page;
    }
    const std::int64_t count = terminal.normalBuffer().lines().count();
    // Rows strictly before the anchor: ring indices below its logical line - 1 (offsets are 0).
    const auto& before = request.before();
    // An anchor at line id 11 gives end 10, that is rows 0 to 9; with a cell offset above 0 the
    // row at index 10 is added. The cap at count handles anchors beyond the newest line.
    std::int64_t end = static_cast<std::int64_t>(
        std::min<std::uint64_t>(before.logical_line_id() - 1, static_cast<std::uint64_t>(count)));
    if (before.cell_offset() > 0 && end < count) {
        ++end; // the row that starts at the logical line itself lies before the anchor
    }
    const std::int64_t wanted = std::min<std::int64_t>(
        request.maximum_rows(), static_cast<std::int64_t>(limits::maximumHistoryPageRows));
    tables_->beginMessage();
    // Counts back from the anchor, so a short page holds the rows nearest to it: end 10 and wanted
    // 4 gives rows 6 to 9. A request for 0 rows gives an empty page.
    for (std::int64_t index = std::max<std::int64_t>(0, end - wanted); index < end; ++index) {
        *page.add_included_rows() = exportRow(terminal, index, Screen::primary);
    }
    tables_->addUsedTo(page);
    return page;
}

} // namespace nerim::test
