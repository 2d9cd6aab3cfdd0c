// The terminal's registry of selections, held weakly, the hiding of those whose rows a region
// operation moved or erased, and the moving of those whose lines scrolled.
#include <algorithm>

#include <terminal/emulator/selection_service.h>
#include <terminal/emulator/terminal.h>

namespace brisel {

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
        const bool startFirst = Position::compare(selection->start(), selection->end()) !=
                                Position::compareResult::after;
        const Position& top = startFirst ? selection->start() : selection->end();
        const Position& bottom = startFirst ? selection->end() : selection->start();
        if (lastRow < top.row || firstRow > bottom.row) {
            continue;
        }
        if (top.row == bottom.row && (bottom.col < firstCol || top.col > lastCol)) {
            continue;
        }
        selection->selectNone();
    }
}

} // namespace brisel
