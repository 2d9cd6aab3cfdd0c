// The terminal's registry of selections, held weakly, and the hiding of those whose rows a
// region operation moved or erased.
#include <algorithm>

#include <terminal/emulator/selection_service.h>
#include <terminal/emulator/terminal.h>

namespace brisel {

void SelectionService::setActive(bool active) {
    if (!active) {
        wordSelectionAnchor.reset();
        rowSelectionAnchor.reset();
    }
    if (_active == active) {
        return;
    }
    _active = active;
    if (active) {
        terminal.selectionActivated();
    }
    requestRedraw();
}

void SelectionService::deactivate() {
    _active = false;
    requestRedraw();
    pivot.reset();
    wordSelectionAnchor.reset();
    rowSelectionAnchor.reset();
    selectingRows = false;
    selectionMode = SelectionMode::character;
}

void SelectionService::requestRedraw() {
    if (auto d = terminal.delegate()) {
        d->requestRedraw(terminal);
    }
}

void SelectionService::adjustForScroll(std::int64_t first, std::int64_t last, std::int64_t n) {
    if (n == 0 || !_active) {
        return;
    }
    bool leaves = false;
    const auto moved = [&](std::int64_t row) {
        if (row < first || row > last) {
            return row;
        }
        const std::int64_t to = row - n;
        leaves = leaves || to < first || to > last;
        return to;
    };
    const Position newStart{start.col, moved(start.row)};
    const Position newEnd{end.col, moved(end.row)};
    std::optional<Position> newPivot;
    if (pivot) {
        newPivot = Position{pivot->col, moved(pivot->row)};
    }
    std::optional<std::pair<Position, Position>> newWordAnchor;
    if (wordSelectionAnchor) {
        const auto& [a, b] = *wordSelectionAnchor;
        newWordAnchor =
            std::make_pair(Position{a.col, moved(a.row)}, Position{b.col, moved(b.row)});
    }
    std::optional<std::int64_t> newRowAnchor;
    if (rowSelectionAnchor) {
        newRowAnchor = moved(*rowSelectionAnchor);
    }
    if (leaves) {
        deactivate();
        return;
    }
    start = newStart;
    end = newEnd;
    pivot = newPivot;
    wordSelectionAnchor = newWordAnchor;
    rowSelectionAnchor = newRowAnchor;
}

void Terminal::adjustSelectionsForScroll(std::int64_t firstRow, std::int64_t lastRow,
                                         std::int64_t n) {
    // Runs on every scrolled line: no walk while nothing is selected, no copy of the list. By
    // index, so a selection registered meanwhile cannot invalidate the walk; one activated
    // meanwhile sets the flag again.
    if (!selectionsMayBeActive_) {
        return;
    }
    selectionsMayBeActive_ = false;
    for (std::size_t i = 0; i < selections_.size(); ++i) {
        if (const auto selection = selections_[i].value.lock()) {
            selection->adjustForScroll(firstRow, lastRow, n);
            selectionsMayBeActive_ = selectionsMayBeActive_ || selection->active();
        }
    }
}

void Terminal::registerSelection(const std::shared_ptr<SelectionService>& selection) {
    std::erase_if(selections_, [](const WeakSelection& entry) { return entry.value.expired(); });
    const bool known = std::any_of(selections_.begin(), selections_.end(), [&](const auto& entry) {
        return entry.value.lock() == selection;
    });
    if (!known) {
        selections_.push_back({selection});
    }
    selectionsMayBeActive_ = selectionsMayBeActive_ || selection->active();
}

void Terminal::invalidateSelections(std::int64_t firstRow, std::int64_t lastRow,
                                    std::int64_t firstCol, std::int64_t lastCol) {
    // Copies of the entries: a delegate told to redraw may register or drop selections.
    const std::vector<WeakSelection> registered = selections_;
    for (const WeakSelection& entry : registered) {
        const std::shared_ptr<SelectionService> selection = entry.value.lock();
        if (selection == nullptr || !selection->active()) {
            continue;
        }
        const bool startFirst =
            Position::compare(selection->start, selection->end) != Position::compareResult::after;
        const Position& top = startFirst ? selection->start : selection->end;
        const Position& bottom = startFirst ? selection->end : selection->start;
        if (lastRow < top.row || firstRow > bottom.row) {
            continue;
        }
        if (top.row == bottom.row && (bottom.col < firstCol || top.col > lastCol)) {
            continue;
        }
        selection->deactivate();
    }
}

} // namespace brisel
