/*
 * Validates history pages and the requests for them, throwing on the first rule that is broken. A
 * page goes through the shared row and table checks, with TableIDs built before the cells are
 * checked because nonzero cell IDs are looked up there. Requests are checked on their own fields
 * only.
 */
#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/terminal_state_v2_limits.h>
#include <protocol/terminal_state_v2_validator.h>

#include "terminal_state_v2_checks.h"

namespace nerim::NerimTerminalStateV2Validator {

namespace v2 = nerim::terminal::v2;
namespace limits = NerimTerminalStateV2Limits;
using terminal_state_v2::require;

void validateHistoryPage(const v2::HistoryPage& page) {
    require(page.request_id() != 0, "history page request ID must be nonzero");
    require(page.generation() != 0, "history page generation must be nonzero");
    require(!page.reset_required() || page.included_rows_size() == 0,
            "history page with reset required must not carry rows");
    require(static_cast<std::size_t>(page.included_rows_size()) <= limits::maximumHistoryPageRows,
            "history page has too many rows");
    terminal_state_v2::checkRowAnchors(page.included_rows());

    // Construction already refuses zero or duplicate IDs, even on a page without rows.
    const terminal_state_v2::TableIDs tables(page.styles(), page.hyperlinks());
    // A page carries no palette: its rows are shown with the state's, which holds 256 colours.
    terminal_state_v2::checkStyleColors(page.styles(), limits::indexedPaletteColors);
    // The page's own column count bounds its rows, so a page of 0 columns passes only if no row
    // has cells.
    terminal_state_v2::checkRowCells(page.included_rows(), page.cols(), tables);
}

void validateHistoryRequest(const v2::HistoryPageRequest& request) {
    require(request.epoch().size() == limits::epochBytes, "history request epoch must be 16 bytes");
    // Without this check, a missing anchor would read as a default one and be reported as line ID
    // zero.
    require(request.has_before(), "history request anchor is missing");
    require(request.before().logical_line_id() != 0,
            "history request anchor has logical line ID zero");
    require(request.maximum_rows() >= 1 &&
                request.maximum_rows() <= limits::maximumHistoryRequestRows,
            "history request row count is out of range");
}

} // namespace nerim::NerimTerminalStateV2Validator
