// Arbitrary bytes through decode and the terminal-state validators, compared with a second,
// independently written statement of every guarantee that the replica, the state renderer and
// the emulator's import rely on. A validator that accepts a message breaking a guarantee, or
// rejects one that keeps them all, aborts the run.
//
// Each input is used twice: decoded as it stands, and read as a script of small edits to a
// valid state and a valid history page, which reaches the checks behind the first ones far more
// often than random bytes do.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fuzzer/FuzzedDataProvider.h>
#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/message_codec.h>
#include <protocol/terminal_state_v2_limits.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <protocol/terminal_state_v2_validator.h>

namespace {

namespace v2 = nerim::terminal::v2;
namespace limits = nerim::NerimTerminalStateV2Limits;
using Rows = google::protobuf::RepeatedPtrField<v2::Row>;
using Styles = google::protobuf::RepeatedPtrField<v2::Style>;
using Hyperlinks = google::protobuf::RepeatedPtrField<v2::Hyperlink>;

// Each check gives the guarantee it found broken, or nullptr.
using Broken = const char*;

// Records the ids in the caller's set while checking them, and stops at the first bad one, so the
// set is complete only when nullptr comes back. Zero is refused because checkCells reads a zero
// reference as no style or no hyperlink.
template <typename Entries>
Broken collectIDs(const Entries& entries, std::set<std::uint64_t>& ids, Broken what) {
    for (const auto& entry : entries) {
        // insert tests and records in one step: its second value is false when the id is already
        // there, so ids 7, 8, 7 fail at the third entry.
        if (entry.id() == 0 || !ids.insert(entry.id()).second) {
            return what;
        }
    }
    return nullptr;
}

// Only the value a colour currently holds is tested, by its value_case. A colour that is absent
// reads as the default message with no value set, and passes.
Broken checkColors(const Styles& styles) {
    for (const v2::Style& style : styles) {
        for (const v2::Color* color :
             {&style.foreground(), &style.background(), &style.underline_color()}) {
            // 255 is the last index accepted.
            if (color->value_case() == v2::Color::kPaletteIndex && color->palette_index() >= 256) {
                return "palette index inside the palette";
            }
            // 1 << 24 is 16,777,216, one more than 0xFFFFFF, so any bit above the three colour
            // bytes is refused.
            if (color->value_case() == v2::Color::kRgb && color->rgb() >= (1u << 24)) {
                return "style RGB in 24 bits";
            }
        }
    }
    return nullptr;
}

// The ids one message defines. Both sets must be filled by collectIDs before checkCells runs, or
// every nonzero reference in a cell would count as undefined.
struct Tables {
    std::set<std::uint64_t> styles;
    std::set<std::uint64_t> hyperlinks;
};

// Comparing each row with the one before it is enough to order the whole list, and being strict it
// also rules out duplicates. An empty list passes.
Broken checkAnchors(const Rows& rows) {
    bool first = true;
    std::pair<std::uint64_t, std::uint64_t> previous;
    for (const v2::Row& row : rows) {
        if (!row.has_start()) {
            return "row anchor present";
        }
        // Pairs compare by line id first and by cell offset only when the line ids are equal: (5,
        // 80) comes before (6, 0), and (5, 0) before (5, 80).
        const std::pair<std::uint64_t, std::uint64_t> start{row.start().logical_line_id(),
                                                            row.start().cell_offset()};
        // Without the flag the first row would be compared with the initial (0, 0), and a list
        // that rightly starts at (0, 0) would be reported as broken.
        if (!first && !(previous < start)) {
            return "row anchors strictly ascending";
        }
        first = false;
        previous = start;
    }
    return nullptr;
}

// Needs the finished tables of the same message. The limit counts cells, not the columns they
// cover: with 6 columns, six cells of width 2 pass and a seventh cell of any width fails.
Broken checkCells(const Rows& rows, std::uint64_t cols, const Tables& tables) {
    for (const v2::Row& row : rows) {
        if (static_cast<std::uint64_t>(row.cells().size()) > cols) {
            return "no more cells than columns";
        }
        for (const v2::Cell& cell : row.cells()) {
            if (cell.width() != 1 && cell.width() != 2) {
                return "cell width 1 or 2";
            }
            // Style id 0 refers to nothing and needs no entry; the hyperlink id below follows the
            // same rule.
            if (cell.style_id() != 0 && tables.styles.count(cell.style_id()) == 0) {
                return "cell style defined";
            }
            if (cell.hyperlink_id() != 0 && tables.hyperlinks.count(cell.hyperlink_id()) == 0) {
                return "cell hyperlink defined";
            }
        }
    }
    return nullptr;
}

// Positions count from zero: in a state of 4 rows and 6 columns the last one accepted is x 5, y 3.
bool inside(const v2::Cursor& cursor, std::uint64_t rows, std::uint64_t cols) {
    return cursor.x() < cols && cursor.y() < rows;
}

// Takes rows before cols, both already widened to 64 bits. A saved cursor is tested only when
// present, so a screen without one passes.
Broken checkGeometry(const v2::Screen& screen, std::uint64_t rows, std::uint64_t cols) {
    if (!inside(screen.cursor(), rows, cols)) {
        return "cursor inside";
    }
    if (screen.has_saved_cursor() && !inside(screen.saved_cursor(), rows, cols)) {
        return "saved cursor inside";
    }
    const std::uint64_t top = screen.scroll_margin_top();
    const std::uint64_t bottom = screen.scroll_margin_bottom();
    const std::uint64_t left = screen.scroll_margin_left();
    const std::uint64_t right = screen.scroll_margin_right();
    // Top and left must lie below the size, while bottom and right may equal it. A bottom or right
    // of 0 skips the ordering test: with 4 rows, top 1 and bottom 4 pass, top 2 and bottom 2 fail,
    // top 3 and bottom 0 pass.
    if (top >= rows || bottom > rows || (bottom != 0 && bottom <= top) || left >= cols ||
        right > cols || (right != 0 && right <= left)) {
        return "scroll margins inside and ordered";
    }
    // Only the range counts here; stops may repeat or come in any order.
    for (std::uint32_t stop : screen.tab_stops()) {
        if (stop >= cols) {
            return "tab stops inside";
        }
    }
    return nullptr;
}

// Leaves the enclosing function with the first broken guarantee and otherwise falls through to the
// next statement. The expression is evaluated once.
#define NERIM_CHECK(expression)                                                                    \
    if (Broken broken = (expression)) {                                                            \
        return broken;                                                                             \
    }

// The order of the checks decides which guarantee gets named when several are broken, but not
// whether compare sees a failure. One order is binding: both tables are collected before any cells
// are checked.
Broken stateGuarantees(const v2::State& state) {
    const std::uint64_t rows = state.rows();
    const std::uint64_t cols = state.cols();
    const v2::Screen& primary = state.primary();
    const v2::Screen& alternate = state.alternate();
    if (state.epoch().size() != 16) {
        return "epoch of 16 bytes";
    }
    if (rows < 1 || rows > 1000 || cols < 1 || cols > 2000) {
        return "sane size";
    }
    // rows is 64 bits wide, so a start of 4,294,967,295 plus 4 rows does not wrap round to 3. The
    // base state has start 2 and 4 rows, which just fits its 6 included rows; a start of 1 would
    // pass too, since rows after the viewport are allowed here.
    if (primary.viewport_start() + rows >
        static_cast<std::uint64_t>(primary.included_rows().size())) {
        return "primary screen holds its whole live viewport";
    }
    // Each screen is ordered on its own, so the two may use the same line ids.
    NERIM_CHECK(checkAnchors(primary.included_rows()));
    NERIM_CHECK(checkAnchors(alternate.included_rows()));
    // One pair of tables serves the cells of both screens.
    Tables tables;
    NERIM_CHECK(collectIDs(state.styles(), tables.styles, "unique nonzero style ids"));
    NERIM_CHECK(collectIDs(state.hyperlinks(), tables.hyperlinks, "unique nonzero hyperlink ids"));
    if (!state.has_palette() || state.palette().indexed_rgb().size() != 256) {
        return "palette of 256 colours";
    }
    NERIM_CHECK(checkColors(state.styles()));
    NERIM_CHECK(checkCells(primary.included_rows(), cols, tables));
    NERIM_CHECK(checkCells(alternate.included_rows(), cols, tables));
    // rows is at least 1 by now, so an absent alternate screen, which reads as having no rows,
    // fails here.
    if (alternate.viewport_start() != 0 ||
        static_cast<std::uint64_t>(alternate.included_rows().size()) != rows) {
        return "alternate screen exactly one viewport";
    }
    // Only the primary screen needs this bound: the alternate one has just been held to rows,
    // which is at most 1,000.
    if (primary.included_rows().size() > 4096) {
        return "at most 4,096 included rows";
    }
    NERIM_CHECK(checkGeometry(primary, rows, cols));
    NERIM_CHECK(checkGeometry(alternate, rows, cols));
    return nullptr;
}

// Adds to stateGuarantees that the primary screen carries no history. The unedited base state
// keeps the first set and breaks this one: its viewport starts at 2 and it has 6 included rows for
// a height of 4.
Broken liveViewportGuarantees(const v2::State& state) {
    NERIM_CHECK(stateGuarantees(state));
    if (state.primary().viewport_start() != 0 ||
        static_cast<std::uint64_t>(state.primary().included_rows().size()) != state.rows()) {
        return "live primary screen exactly one viewport";
    }
    return nullptr;
}

// The page's column count has no range of its own. Even 0 passes as long as no row holds a cell,
// because checkCells then allows none.
Broken historyPageGuarantees(const v2::HistoryPage& page) {
    if (page.request_id() == 0 || page.generation() == 0) {
        return "nonzero request and generation";
    }
    // The rule goes one way: a page without rows need not ask for a reset.
    if (page.reset_required() && !page.included_rows().empty()) {
        return "reset page without rows";
    }
    if (page.included_rows().size() > 512) {
        return "page row limit";
    }
    NERIM_CHECK(checkAnchors(page.included_rows()));
    Tables tables;
    NERIM_CHECK(collectIDs(page.styles(), tables.styles, "unique nonzero style ids"));
    NERIM_CHECK(collectIDs(page.hyperlinks(), tables.hyperlinks, "unique nonzero hyperlink ids"));
    NERIM_CHECK(checkColors(page.styles()));
    NERIM_CHECK(checkCells(page.included_rows(), page.cols(), tables));
    return nullptr;
}

#undef NERIM_CHECK

// The validator answers by throwing, the guarantees by returning text, and the two must agree in
// both directions. Both functions see the same unchanged message. An exception of any other type
// is not caught here and ends the run as well.
template <typename Message>
void compare(void (*validate)(const Message&), Broken (*guarantees)(const Message&),
             const Message& message) {
    // Returning normally is the validator's only sign of acceptance, so the flag starts true and
    // the handler clears it.
    bool accepted = true;
    try {
        validate(message);
    } catch (const nerim::NerimTerminalStateV2ValidationError& error) {
        // A rejection must also be of the right kind and carry a text; otherwise the run aborts
        // even when rejecting was correct.
        if (error.kind() != nerim::NerimTerminalStateV2ValidationError::Kind::invalid ||
            error.message().empty()) {
            std::fprintf(stderr, "a validation failure without its message\n");
            std::abort();
        }
        accepted = false;
    }
    const Broken broken = guarantees(message);
    if (accepted && broken != nullptr) {
        std::fprintf(stderr, "accepted a message that breaks: %s\n", broken);
        std::abort();
    }
    if (!accepted && broken == nullptr) {
        std::fprintf(stderr, "rejected a message that keeps every guarantee\n");
        std::abort();
    }
}

// --- Edit scripts over valid messages -------------------------------------------------------

v2::Row* addRow(Rows& rows, std::uint64_t line) {
    // The repeated field owns the row; the returned pointer is for further changes only.
    v2::Row* row = rows.Add();
    // The cell offset stays 0, so two rows added with the same line id have equal anchors and
    // break the strict order.
    row->mutable_start()->set_logical_line_id(line);
    for (std::uint32_t column = 0; column < 3; ++column) {
        v2::Cell* cell = row->add_cells();
        cell->set_column(column);
        cell->set_grapheme("x");
        cell->set_width(1);
        // Style 7 and hyperlink 9 are defined by addTables. The two functions must keep these ids
        // in step, or the base messages stop being valid.
        cell->set_style_id(column == 1 ? 7 : 0);
        cell->set_hyperlink_id(column == 2 ? 9 : 0);
    }
    return row;
}

// Ids 8 and 10 are used by no cell of the base messages, so an edit can renumber them without
// leaving a reference undefined.
void addTables(Styles& styles, Hyperlinks& hyperlinks) {
    v2::Style* style = styles.Add();
    style->set_id(7);
    // Both colours sit on the highest value checkColors accepts.
    style->mutable_foreground()->set_palette_index(255);
    style->mutable_background()->set_rgb(0xFFFFFF);
    styles.Add()->set_id(8);
    hyperlinks.Add()->set_id(9);
    hyperlinks.Add()->set_id(10);
}

// Gives the rows consecutive line ids, history first: the primary screen of the base state gets
// 100 to 105 with its viewport starting at 2. rows and cols must be at least 1, since the
// subtractions below are unsigned.
void fillScreen(v2::Screen& screen, std::uint32_t rows, std::uint32_t cols, std::uint32_t history,
                std::uint64_t firstLine) {
    for (std::uint32_t i = 0; i < history + rows; ++i) {
        addRow(*screen.mutable_included_rows(), firstLine + i);
    }
    screen.set_viewport_start(history);
    // Cursor, margins and tab stop sit on the last accepted values, so shrinking the size by one
    // breaks them: with 3 rows, both y 3 and bottom 4 are outside.
    screen.mutable_cursor()->set_x(cols - 1);
    screen.mutable_cursor()->set_y(rows - 1);
    // Asking for the mutable field makes it present at position 0, 0, so the saved cursor check
    // has something to test.
    screen.mutable_saved_cursor();
    screen.set_scroll_margin_bottom(rows);
    screen.set_scroll_margin_right(cols);
    screen.add_tab_stops(cols - 1);
}

// A valid 4 by 6 state with two rows of history.
v2::State baseState() {
    v2::State state;
    // Exactly 16 characters, as the epoch guarantee demands.
    state.set_epoch("0123456789abcdef");
    state.set_rows(4);
    state.set_cols(6);
    addTables(*state.mutable_styles(), *state.mutable_hyperlinks());
    for (std::uint32_t i = 0; i < 256; ++i) {
        state.mutable_palette()->add_indexed_rgb(i);
    }
    fillScreen(*state.mutable_primary(), 4, 6, 2, 100);
    fillScreen(*state.mutable_alternate(), 4, 6, 0, 1);
    return state;
}

// reset_required stays false; set to true, it would clash with the two rows.
v2::HistoryPage basePage() {
    v2::HistoryPage page;
    page.set_request_id(1);
    page.set_generation(1);
    page.set_cols(6);
    addRow(*page.mutable_included_rows(), 10);
    addRow(*page.mutable_included_rows(), 11);
    addTables(*page.mutable_styles(), *page.mutable_hyperlinks());
    return page;
}

// Mostly small numbers around the base's sizes, sometimes any number at all.
std::uint32_t value32(FuzzedDataProvider& in) {
    // Only the chosen branch draws from the input. Once the input is used up the draws give 0.
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 8)
                            : in.ConsumeIntegral<std::uint32_t>();
}
// The small range reaches past the base's line ids, 100 to 105, so a new anchor can fall before,
// among or after them.
std::uint64_t value64(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint64_t>(0, 120)
                            : in.ConsumeIntegral<std::uint64_t>();
}

template <typename Items>
auto* pick(Items& items, FuzzedDataProvider& in) {
    using Item = std::remove_pointer_t<decltype(items.Mutable(0))>;
    // This test must come before the draw: an empty list would ask for a number from 0 to -1. The
    // cast gives both returns the same type, which the deduced return type requires.
    if (items.empty()) {
        return static_cast<Item*>(nullptr);
    }
    return items.Mutable(in.ConsumeIntegralInRange<int>(0, items.size() - 1));
}

void editColor(v2::Color& color, FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        // Straddles the limit: 250 to 255 are valid, 256 to 260 are not.
        color.set_palette_index(in.ConsumeIntegralInRange<std::uint32_t>(250, 260));
        break;
    case 1:
        // Adding 0 gives the last valid value; adding 1 or 2 goes beyond 24 bits.
        color.set_rgb(0xFFFFFF + in.ConsumeIntegralInRange<std::uint32_t>(0, 2));
        break;
    case 2:
        color.set_default_color(in.ConsumeBool());
        break;
    default:
        color.Clear();
        break;
    }
}

// One edit of rows, cells or tables shared by states and pages; false when `kind` is none.
bool editBatch(int kind, Rows& rows, Styles& styles, Hyperlinks& hyperlinks,
               FuzzedDataProvider& in) {
    // Kinds 0 to 9 return true even when there was nothing to edit, so the caller does not go on
    // to apply an edit of its own. Higher kinds are left to the caller.
    switch (kind) {
    case 0:
        addRow(rows, value64(in));
        return true;
    case 1:
        if (!rows.empty()) {
            // The remaining rows stay in order, but the count drops: the base's primary screen
            // then has 5 rows where start 2 plus height 4 needs 6.
            rows.DeleteSubrange(in.ConsumeIntegralInRange<int>(0, rows.size() - 1), 1);
        }
        return true;
    case 2:
        if (v2::Row* row = pick(rows, in)) {
            row->mutable_start()->set_logical_line_id(value64(in));
            row->mutable_start()->set_cell_offset(value32(in));
        }
        return true;
    case 3:
        if (v2::Row* row = pick(rows, in)) {
            row->clear_start();
        }
        return true;
    case 4:
        if (v2::Row* row = pick(rows, in)) {
            v2::Cell* cell = row->add_cells();
            // The ranges mix valid and invalid values: widths 1 and 2, styles 0, 7 and 8, and
            // hyperlinks 9 and 10 are valid against the base tables. A base row has 3 cells in 6
            // columns, so the fourth added cell is one too many.
            cell->set_width(in.ConsumeIntegralInRange<std::uint32_t>(0, 3));
            cell->set_style_id(in.ConsumeIntegralInRange<std::uint32_t>(0, 9));
            cell->set_hyperlink_id(in.ConsumeIntegralInRange<std::uint64_t>(8, 11));
        }
        return true;
    case 5:
        if (v2::Row* row = pick(rows, in)) {
            if (v2::Cell* cell = pick(*row->mutable_cells(), in)) {
                cell->set_width(value32(in));
            }
        }
        return true;
    case 6:
        if (v2::Row* row = pick(rows, in)) {
            if (v2::Cell* cell = pick(*row->mutable_cells(), in)) {
                cell->set_style_id(value32(in));
                cell->set_hyperlink_id(value64(in));
            }
        }
        return true;
    case 7:
        if (v2::Style* style = pick(styles, in)) {
            // Renumbering style 7 leaves the cells that name it undefined, while giving style 8 an
            // unused nonzero id keeps the state valid.
            style->set_id(value32(in));
        } else {
            styles.Add()->set_id(value32(in));
        }
        return true;
    case 8:
        if (v2::Hyperlink* link = pick(hyperlinks, in)) {
            link->set_id(value64(in));
        } else {
            hyperlinks.Add()->set_id(value64(in));
        }
        return true;
    case 9:
        if (v2::Style* style = pick(styles, in)) {
            const int which = in.ConsumeIntegralInRange<int>(0, 2);
            // Only the chosen accessor runs, so a colour that was absent is created only when it
            // is the one being edited.
            editColor(which == 0   ? *style->mutable_foreground()
                      : which == 1 ? *style->mutable_background()
                                   : *style->mutable_underline_color(),
                      in);
        }
        return true;
    default:
        return false;
    }
}

void editScreen(v2::Screen& screen, FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        screen.set_viewport_start(value32(in));
        break;
    case 1:
        screen.mutable_cursor()->set_x(value32(in));
        screen.mutable_cursor()->set_y(value32(in));
        break;
    case 2:
        if (in.ConsumeBool()) {
            // Dropping the saved cursor breaks nothing, because the guarantee covers only one that
            // is present.
            screen.clear_saved_cursor();
        } else {
            screen.mutable_saved_cursor()->set_x(value32(in));
            screen.mutable_saved_cursor()->set_y(value32(in));
        }
        break;
    case 3:
        screen.set_scroll_margin_top(value32(in));
        screen.set_scroll_margin_bottom(value32(in));
        break;
    case 4:
        screen.set_scroll_margin_left(value32(in));
        screen.set_scroll_margin_right(value32(in));
        break;
    default:
        screen.add_tab_stops(value32(in));
        break;
    }
}

// Kinds 0 to 9 go to editBatch, 10 to 15 change the state as a whole, and 16 edits a screen. The
// screen is chosen before the kind is acted on and fetched anew on each call, so a screen cleared
// by an earlier edit comes back empty.
void editState(v2::State& state, FuzzedDataProvider& in) {
    const int kind = in.ConsumeIntegralInRange<int>(0, 16);
    const bool alternate = in.ConsumeBool();
    v2::Screen& screen = alternate ? *state.mutable_alternate() : *state.mutable_primary();
    if (editBatch(kind, *screen.mutable_included_rows(), *state.mutable_styles(),
                  *state.mutable_hyperlinks(), in)) {
        return;
    }
    switch (kind) {
    case 10:
        // Reaches one step outside the accepted 1 to 1000 at both ends, as the column range below
        // does for 1 to 2000.
        state.set_rows(in.ConsumeIntegralInRange<std::uint32_t>(0, 1001));
        break;
    case 11:
        state.set_cols(in.ConsumeIntegralInRange<std::uint32_t>(0, 2001));
        break;
    case 12:
        state.mutable_epoch()->resize(in.ConsumeIntegralInRange<std::size_t>(0, 17));
        break;
    case 13:
        // The palette becomes one entry too long or too short, and a later edit can put the count
        // right. RemoveLast needs an entry to remove, hence the test for an empty list.
        if (in.ConsumeBool()) {
            state.mutable_palette()->add_indexed_rgb(0);
        } else if (!state.palette().indexed_rgb().empty()) {
            state.mutable_palette()->mutable_indexed_rgb()->RemoveLast();
        }
        break;
    case 14:
        state.clear_palette();
        break;
    case 15:
        alternate ? state.clear_alternate() : state.clear_primary();
        break;
    default:
        editScreen(screen, in);
        break;
    }
}

// Draws from 0 to 13: editBatch handles 0 to 9, and the rest are the page's own fields.
void editPage(v2::HistoryPage& page, FuzzedDataProvider& in) {
    const int kind = in.ConsumeIntegralInRange<int>(0, 13);
    if (editBatch(kind, *page.mutable_included_rows(), *page.mutable_styles(),
                  *page.mutable_hyperlinks(), in)) {
        return;
    }
    switch (kind) {
    case 10:
        page.set_request_id(value64(in));
        break;
    case 11:
        page.set_generation(value64(in));
        break;
    case 12:
        page.set_reset_required(in.ConsumeBool());
        break;
    default:
        // The base rows hold 3 cells each, so a column count of 3 still passes and 2 fails.
        page.set_cols(value32(in));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace validator = nerim::NerimTerminalStateV2Validator;
    // Inputs beyond the state limit are skipped altogether, as edit scripts too. Pages have a
    // limit of their own, tested below.
    if (size > limits::maximumEncodedStateBytes) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    v2::State state;
    if (nerim::NerimMessageCodec::decodeInto(state, bytes)) {
        // Both validators get the same state because their rules differ: one with history may have
        // to be accepted here and rejected by the live viewport check.
        compare(validator::validateState, stateGuarantees, state);
        compare(validator::validateLiveViewportState, liveViewportGuarantees, state);
    }
    v2::HistoryPage page;
    if (size <= limits::maximumEncodedHistoryPageBytes &&
        nerim::NerimMessageCodec::decodeInto(page, bytes)) {
        compare(validator::validateHistoryPage, historyPageGuarantees, page);
    }

    // The same bytes as edits; the results go through the wire form like a received message.
    static const v2::State validState = baseState();
    // The base messages are built on the first call and kept constant; each input edits its own
    // copies, so one run cannot affect the next.
    static const v2::HistoryPage validPage = basePage();
    FuzzedDataProvider in(data, size);
    v2::State edited = validState;
    v2::HistoryPage editedPage = validPage;
    // Each round draws at least one byte for its first choice, so the loop ends. Edits add up on
    // the same two messages, and a later one may repair what an earlier one broke.
    while (in.remaining_bytes() > 0) {
        if (in.ConsumeBool()) {
            editState(edited, in);
        } else {
            editPage(editedPage, in);
        }
    }
    // Edited messages that the codec refuses are passed over; only those that decode are compared.
    if (nerim::NerimMessageCodec::decodeInto(state, edited.SerializeAsString())) {
        compare(validator::validateState, stateGuarantees, state);
        compare(validator::validateLiveViewportState, liveViewportGuarantees, state);
    }
    if (nerim::NerimMessageCodec::decodeInto(page, editedPage.SerializeAsString())) {
        compare(validator::validateHistoryPage, historyPageGuarantees, page);
    }
    return 0;
}
