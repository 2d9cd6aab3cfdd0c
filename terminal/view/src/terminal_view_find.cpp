// The view's find operations over its search service, the find bar's wiring and the
// clipboard commands.
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <algorithm>

#include <terminal/view/find_bar_view.h>
#include <terminal/view/terminal_edit_actions.h>
#include <terminal/view/terminal_view.h>

namespace brisel {

bool TerminalView::findNext(const std::string& term, const SearchOptions& options, bool scroll) {
    return performFind(term, options, scroll, true);
}

bool TerminalView::findPrevious(const std::string& term, const SearchOptions& options,
                                bool scroll) {
    return performFind(term, options, scroll, false);
}

// Gives the service the current selection, searches, then makes the match the new selection. A
// repeated call therefore hands over the previous match, if the user has not selected something
// else meanwhile. Returns false when a service is missing or nothing matches.
bool TerminalView::performFind(const std::string& term, const SearchOptions& options, bool scroll,
                               bool forward) {
    if (search_ == nullptr || selection_ == nullptr) {
        return false;
    }
    SelectionService& selection = *selection_;
    if (selection.active()) {
        Position from = selection.start();
        Position to = selection.end();
        // A selection made backwards has its start after its end: one dragged from row 9 up to row
        // 4 is handed over as 4 to 9.
        if (Position::compare(to, from) == Position::compareResult::before) {
            std::swap(from, to);
        }
        search_->setLastSelection(SearchSelection{from, to});
    } else {
        // Clears what an earlier find passed in, which would otherwise still count as the last
        // selection.
        search_->setLastSelection(std::nullopt);
    }
    const auto found =
        forward ? search_->findNext(term, options) : search_->findPrevious(term, options);
    if (!found) {
        // A miss drops the selection too, so the old match does not look like a result for the new
        // term.
        selection.selectNone();
        return false;
    }
    // The column count is needed because a match can wrap: at 80 columns, ten cells starting at
    // column 75 end on the next row.
    const Position end = SearchService::endOf(*found, terminal_->cols());
    selection.restoreRange(found->col, found->row, end.col, end.row);
    if (scroll) {
        scrollRowIntoView(BufferRow(found->row));
    }
    return true;
}

void TerminalView::clearSearchAndSelection() {
    if (search_ != nullptr) {
        search_->reset();
    }
    selection_->selectNone();
}

// Gives the current match's place, counted from 1, and the number of matches listed: the third of
// twelve is {3, 12}. The place is 0 when there is no current match or it is not in the list.
std::pair<int, int> TerminalView::searchMatchPosition(const std::string& term,
                                                      const SearchOptions& options,
                                                      std::size_t maximum) {
    if (search_ == nullptr) {
        return {0, 0};
    }
    const auto all = search_->findAll(term, options, maximum);
    int index = 0;
    if (const auto& current = search_->lastResult(); current && !all.empty()) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The starting cell is enough to recognise a match of the same term.
            if (all[i].col == current->col && all[i].row == current->row) {
                index = static_cast<int>(i) + 1;
                break;
            }
        }
    }
    return {index, static_cast<int>(all.size())};
}

// Leaves the view alone when the row is already visible or the alternate screen is shown.
// Otherwise it puts the row near the middle: with 24 rows and 1000 lines, row 500 gives top row
// 488, row 5 gives 0 and row 995 gives 976.
void TerminalView::scrollRowIntoView(BufferRow row) {
    const ScreenReader screen = terminal_->screen();
    const std::int64_t rows = terminal_->rows();
    const std::int64_t lines = screen.lineCount();
    if (rows <= 0 || screen.alternateScreen() ||
        (row >= screen.topRow() && row < screen.topRow() + rows)) {
        return;
    }
    // The last top row that still fills the screen. Raising it to 0 when there are fewer lines
    // than rows keeps the clamp's bounds in order.
    const BufferRow largest(std::max<std::int64_t>(0, lines - rows));
    scrollTo(std::clamp(row - rows / 2, BufferRow(0), largest), true);
}

// --- The find bar ---

TerminalFindBarView& TerminalView::findBarView() {
    if (findBar_ == nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a child of the view
        findBar_ = new TerminalFindBarView(this);
        // An explicit hide keeps Qt from showing the bar along with its parent.
        findBar_->hide();
        // The handlers capture this guarded pointer instead of a bare this, so one that runs after
        // the view is gone does nothing.
        const QPointer<TerminalView> self(this);
        findBar_->onSearchChanged = [self](const std::string& term) {
            if (self) {
                self->searchFromFindBar(term);
            }
        };
        findBar_->onFindNext = [self] {
            if (self) {
                self->findFromBar(true);
            }
        };
        findBar_->onFindPrevious = [self] {
            if (self) {
                self->findFromBar(false);
            }
        };
        findBar_->onClose = [self] {
            if (self) {
                self->hideFindBar();
            }
        };
        findBar_->onOptionsChanged = [self](const SearchOptions& options) {
            if (!self) {
                return;
            }
            // Stored even when there is no term yet, so the first search already uses the chosen
            // options.
            self->findBarOptions_ = options;
            if (!self->findBarTerm_.empty()) {
                self->findNext(self->findBarTerm_, options, true);
            }
        };
    }
    return *findBar_;
}

// Fills the field from the selection if asked to, else from the find pasteboard, and searches at
// once. If neither has a term, the field keeps its earlier text.
void TerminalView::showFindBar(bool useSelection) {
    TerminalFindBarView& bar = findBarView();
    bar.place(textArea());
    bar.show();
    bar.raise();
    std::optional<std::string> term;
    if (useSelection && selection_->active()) {
        if (std::string selected = selection_->selectedText(); !selected.empty()) {
            term = std::move(selected);
        }
    }
    if (!term) {
        term = findPasteboard_->string();
    }
    if (term) {
        bar.searchField().setText(QString::fromStdString(*term));
        searchFromFindBar(*term);
    }
    // Comes last so that the first key typed replaces the filled-in term.
    bar.searchField().setFocus(Qt::ShortcutFocusReason);
    bar.searchField().selectAll();
}

void TerminalView::hideFindBar() {
    if (findBar_ != nullptr) {
        findBar_->hide();
    }
    // Keys go back to the terminal; the last match stays selected.
    setFocus(Qt::OtherFocusReason);
}

QRect TerminalView::textArea() const {
    // Never negative: a view 10 wide with a scroller of 15 gives width 0.
    return {0, 0, std::max(0, width() - static_cast<int>(scrollerWidth())), height()};
}

bool TerminalView::findBarShown() const {
    return findBar_ != nullptr && findBar_->isVisible();
}

void TerminalView::searchFromFindBar(const std::string& term) {
    // Stored before the empty check, so a later change of options does not search for a term the
    // user has erased.
    findBarTerm_ = term;
    if (term.empty()) {
        clearSearchAndSelection();
        return;
    }
    findPasteboard_->setString(term);
    findNext(term, findBarOptions_, true);
}

// The visible field decides the term; with the bar closed the find pasteboard does, so stepping
// through matches works without the bar. An empty term changes nothing here, whereas emptying the
// field clears the selection.
void TerminalView::findFromBar(bool forward) {
    std::optional<std::string> term;
    if (findBar_ != nullptr && findBar_->isVisible()) {
        term = findBar_->searchField().text().toStdString();
    } else {
        term = findPasteboard_->string();
    }
    if (!term || term->empty()) {
        return;
    }
    findPasteboard_->setString(*term);
    // A hidden bar still supplies its options; defaults apply only if it was never created.
    const SearchOptions options = findBar_ != nullptr ? findBar_->options() : SearchOptions{};
    if (forward) {
        findNext(*term, options, true);
    } else {
        findPrevious(*term, options, true);
    }
}

void TerminalView::useSelectionForFind() {
    if (!selection_->active()) {
        return;
    }
    // A selection without text must not wipe the term already on the find pasteboard.
    if (std::string selected = selection_->selectedText(); !selected.empty()) {
        findPasteboard_->setString(std::move(selected));
    }
}

// --- Clipboard ---

void TerminalView::copySelection() {
    QGuiApplication::clipboard()->setText(QString::fromStdString(selection_->selectedText()),
                                          QClipboard::Clipboard);
}

void TerminalView::paste() {
    // The origin goes along with the text, so the shared insertion path can tell a paste from
    // other input.
    insertCommittedText(QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString(),
                        TextOrigin::paste);
}

void TerminalView::selectAll() {
    selection_->selectAll();
}

} // namespace brisel
