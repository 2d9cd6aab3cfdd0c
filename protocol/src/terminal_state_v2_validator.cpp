/*
 * Validates terminal states, with the rows taken either from the message itself or from shared
 * rows passed beside it. Both forms run through validateRows(), which checks the size first, since
 * later checks compare against rows and columns, then row anchors, tables and cells, and finally
 * the geometry of both screens. The live viewport variants run that whole validation first and
 * then demand that each screen holds its viewport and nothing else. A failed rule throws.
 */
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/terminal_state_v2_limits.h>
#include <protocol/terminal_state_v2_validator.h>

#include "terminal_state_v2_checks.h"

namespace nerim::NerimTerminalStateV2Validator {

namespace v2 = nerim::terminal::v2;
namespace limits = NerimTerminalStateV2Limits;
using terminal_state_v2::require;

namespace {

std::uint64_t rowCount(const v2::Screen& screen) {
    return static_cast<std::uint64_t>(screen.included_rows_size());
}

// Positions count from 0: with 80 columns, x 79 is inside and 80 is not.
bool insideScreen(const v2::Cursor& cursor, const v2::State& state) {
    return cursor.x() < state.cols() && cursor.y() < state.rows();
}

// A bottom or right margin of 0 is unset: the import then keeps the full screen.
bool marginsInside(std::uint32_t first, std::uint32_t pastLast, std::uint32_t extent) {
    // With an extent of 24, first 5 and pastLast 24 pass, as do 5 and 0; 5 and 5 fail because the
    // region would be empty.
    return first < extent && pastLast <= extent && (pastLast == 0 || first < pastLast);
}

// Cursor, saved cursor, scroll margins and tab stops lie inside the screen.
void checkScreenGeometry(const v2::Screen& screen, const v2::State& state) {
    require(insideScreen(screen.cursor(), state), "cursor is outside the screen");
    require(!screen.has_saved_cursor() || insideScreen(screen.saved_cursor(), state),
            "saved cursor is outside the screen");
    require(
        marginsInside(screen.scroll_margin_top(), screen.scroll_margin_bottom(), state.rows()) &&
            marginsInside(screen.scroll_margin_left(), screen.scroll_margin_right(), state.cols()),
        "scroll margins are outside the screen");
    for (const std::uint32_t stop : screen.tab_stops()) {
        require(stop < state.cols(), "tab stop is outside the screen");
    }
}

bool isExactlyItsViewport(const v2::Screen& screen, std::uint64_t rows, const v2::State& state) {
    return screen.viewport_start() == 0 && rows == state.rows();
}

// The order of the checks is part of the contract: the first failure names the message.
template <class RowRange>
void validateRows(const v2::State& state, const RowRange& primaryRows,
                  const RowRange& alternateRows, const CarriedRows* carried = nullptr) {
    require(state.epoch().size() == limits::epochBytes, "terminal state epoch must be 16 bytes");
    require(state.rows() >= 1 && state.rows() <= limits::maximumRows && state.cols() >= 1 &&
                state.cols() <= limits::maximumColumns,
            "terminal state size is out of range");

    // An absent screen reads as an empty one and fails below.
    const v2::Screen& primary = state.primary();
    const v2::Screen& alternate = state.alternate();
    // The counts come from the row ranges, not from the screens, because shared rows are handed
    // over separately from the state.
    const auto primaryCount = static_cast<std::uint64_t>(std::size(primaryRows));
    const auto alternateCount = static_cast<std::uint64_t>(std::size(alternateRows));
    // The whole viewport, not only its first row: the emulator's import needs every row of it.
    require(std::uint64_t{primary.viewport_start()} + state.rows() <= primaryCount,
            "primary screen does not include its live viewport");

    // Anchors are checked for all rows, carried ones included, since their order depends on the
    // neighbouring rows and not on a row alone.
    terminal_state_v2::checkRowAnchors(primaryRows);
    terminal_state_v2::checkRowAnchors(alternateRows);

    const terminal_state_v2::TableIDs tables(state.styles(), state.hyperlinks());
    require(state.palette().indexed_rgb_size() == limits::indexedPaletteColors,
            "terminal palette must contain 256 indexed colors");
    terminal_state_v2::checkStyleColors(state.styles(), limits::indexedPaletteColors);
    std::span<const std::uint8_t> skipPrimary;
    std::span<const std::uint8_t> skipAlternate;
    // Cells that were valid against the base stay valid only if this state is at least as wide and
    // has every ID of the base's tables. Going from 80 to 100 columns the flags can be used; from
    // 80 to 60 they are ignored and all cells are checked. The width test comes first and can
    // spare building the base's tables.
    if (carried && state.cols() >= carried->validatedBase.cols() &&
        tables.covers(terminal_state_v2::TableIDs(carried->validatedBase.styles(),
                                                  carried->validatedBase.hyperlinks()))) {
        // Flags match rows by position; rows past the end of the flags are checked.
        skipPrimary = carried->primary;
        skipAlternate = carried->alternate;
    }
    terminal_state_v2::checkRowCells(primaryRows, state.cols(), tables, skipPrimary);
    terminal_state_v2::checkRowCells(alternateRows, state.cols(), tables, skipAlternate);

    require(isExactlyItsViewport(alternate, alternateCount, state),
            "alternate screen must hold exactly one viewport");
    require(primaryCount <= limits::maximumIncludedRowsPerScreen &&
                alternateCount <= limits::maximumIncludedRowsPerScreen,
            "terminal screen has too many included rows");

    checkScreenGeometry(primary, state);
    checkScreenGeometry(alternate, state);
}

void requireLiveViewport(const v2::State& state, std::uint64_t primaryCount,
                         std::uint64_t alternateCount) {
    // validateRows() already holds the alternate screen to this, so the added limit is on the
    // primary one: with 24 rows, a primary screen of 100 rows can be a valid state but not a live
    // viewport.
    require(isExactlyItsViewport(state.primary(), primaryCount, state) &&
                isExactlyItsViewport(state.alternate(), alternateCount, state),
            "live viewport screen must be exactly its viewport");
}

} // namespace

void validateState(const v2::State& state) {
    validateRows(state, state.primary().included_rows(), state.alternate().included_rows());
}

// Rows held inside metadata are not read; only those in the spans are checked.
void validateStateRows(const v2::State& metadata, std::span<const NerimSharedRow> primaryRows,
                       std::span<const NerimSharedRow> alternateRows, const CarriedRows* carried) {
    validateRows(metadata, primaryRows, alternateRows, carried);
}

void validateLiveViewportState(const v2::State& state) {
    validateState(state);
    requireLiveViewport(state, rowCount(state.primary()), rowCount(state.alternate()));
}

void validateLiveViewportStateRows(const v2::State& metadata,
                                   std::span<const NerimSharedRow> primaryRows,
                                   std::span<const NerimSharedRow> alternateRows) {
    validateStateRows(metadata, primaryRows, alternateRows);
    requireLiveViewport(metadata, primaryRows.size(), alternateRows.size());
}

} // namespace nerim::NerimTerminalStateV2Validator
