// Feeding, display scheduling, invalidation, caret placement and text blink.
#include <QAccessible>
#include <QGuiApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <limits>

#include <terminal/bidi/terminal_bidi.h>
#include <terminal/view/debug_view.h>
#include <terminal/view/terminal_view.h>

#include "gl_hosting.h"

namespace brisel {
namespace {

// Counts the feeds in progress, also when the emulator throws.
class FeedScope {
public:
    explicit FeedScope(int& depth) : depth_(depth) { ++depth_; }
    FeedScope(const FeedScope&) = delete;
    FeedScope& operator=(const FeedScope&) = delete;
    ~FeedScope() { --depth_; }

private:
    int& depth_;
};

} // namespace

void TerminalView::receiveBytes(ByteSpan bytes) {
    prepareForFeed();
    {
        const FeedScope feeding(feedDepth_);
        terminal_->feed(bytes);
    }
    reportScrollAfterFeed();
    if (isInInteractiveInputWindow()) {
        displayNow();
    } else {
        scheduleDisplay();
    }
}

void TerminalView::feedWithoutDisplay(ByteSpan bytes) {
    prepareForFeed();
    {
        const FeedScope feeding(feedDepth_);
        terminal_->feed(bytes);
    }
    reportScrollAfterFeed();
}

void TerminalView::applyImportedStateKeepingSelection(const TerminalStateImport& state) {
    struct KeptSelection {
        Position start;
        Position end;
        SelectionService::SelectionMode mode;
    };
    std::optional<KeptSelection> kept;
    if (selection_->active() && state.columns == terminal_->cols()) {
        kept = KeptSelection{selection_->start(), selection_->end(), selection_->selectionMode()};
    }
    prepareForFeed();
    terminal_->applyImportedState(state);
    if (kept) {
        // Restored even where the feed preparation dropped it for mouse reporting: the import
        // replaces the screen, not what the user chose on it.
        selection_->restoreRange(kept->start.col, kept->start.row, kept->end.col, kept->end.row);
        selection_->setSelectionMode(kept->mode);
    }
    if (isInInteractiveInputWindow()) {
        displayNow();
    } else {
        scheduleDisplay();
    }
}

void TerminalView::receiveText(std::string_view text) {
    receiveBytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void TerminalView::viewOriginScrolled() {
    // Output moves the origin on every line; the scroll bar and the owner only need where it
    // ends up, before the next display pass.
    if (feedDepth_ > 0) {
        scrolledDuringFeed_ = true;
        return;
    }
    scrolled();
}

void TerminalView::reportScrollAfterFeed() {
    if (feedDepth_ > 0 || !scrolledDuringFeed_) {
        return;
    }
    scrolledDuringFeed_ = false;
    scrolled();
}

void TerminalView::prepareForFeed() {
    search_->invalidateCache();
    if (allowMouseReporting && terminal_->mouseMode() != MouseMode::off) {
        selection_->setActive(false);
    }
}

bool TerminalView::isInInteractiveInputWindow() const {
    if (terminal_->synchronizedOutputActive()) {
        return false;
    }
    std::uint64_t last = 0;
    {
        const std::scoped_lock lock(userInputLock_);
        last = lastUserInputUptimeNs_;
    }
    if (last == 0) {
        return false;
    }
    const std::uint64_t now = timing_->uptimeNs();
    return now >= last && now - last <= interactiveInputDisplayWindowNs;
}

void TerminalView::scheduleDisplay() {
    if (!terminal_ || terminal_->synchronizedOutputActive() || pendingDisplay_) {
        return;
    }
    pendingDisplay_ = true;
    // Output that arrives within one delay of the end of the last pass is shown one delay after
    // that pass's deadline, not after its own arrival (at once when that is past): a flood then
    // keeps 60 passes a second, whatever the passes cost and however the timer rounds, and a
    // pass that took long is not followed by a whole delay more. After a pause the full delay
    // holds.
    const std::uint64_t now = timing_->uptimeNs();
    scheduledDisplayNs_ = now + displayDelayNs;
    if (lastDisplayNs_ != 0 && now >= lastDisplayEndNs_ &&
        now - lastDisplayEndNs_ < displayDelayNs) {
        scheduledDisplayNs_ = std::max(lastDisplayNs_ + displayDelayNs, now);
    }
    displayTimer_->start(std::chrono::nanoseconds(scheduledDisplayNs_ - now),
                         [this] { displayPass(); });
}

void TerminalView::displayNow() {
    if (QThread::currentThread() == thread()) {
        displayPass();
        return;
    }
    // Off the GUI thread: hop, once, to a view that may be gone by then.
    QPointer<TerminalView> view(this);
    QMetaObject::invokeMethod(
        this,
        [view] {
            if (view && !view->pendingDisplay_) {
                view->displayPass();
            }
        },
        Qt::QueuedConnection);
}

void TerminalView::displayPass() {
    const std::uint64_t now = timing_->uptimeNs();
    lastDisplayNs_ = pendingDisplay_ ? std::min(scheduledDisplayNs_, now) : now;
    updateTextBlinkTimer();
    updateDisplay(true);
    if (debug_ != nullptr) {
        debug_->refresh();
    }
    pendingDisplay_ = false;
    displayTimer_->cancel();
    lastDisplayEndNs_ = timing_->uptimeNs();
}

void TerminalView::displayPassReachedScreen() {
    lastDisplayEndNs_ = timing_->uptimeNs();
    // Output that came before the frame was scheduled from the pass's early return, as after a
    // pause: a whole delay.
    if (pendingDisplay_ && !terminal_->synchronizedOutputActive()) {
        pendingDisplay_ = false;
        displayTimer_->cancel();
        scheduleDisplay();
    }
}

void TerminalView::mergeGlDirtyRange(BufferRow first, BufferRow last) {
    // Rows of a pass no frame has built yet stay pending: merge, the frame build clears.
    if (glDirtyRange_) {
        glDirtyRange_ =
            std::pair{std::min(glDirtyRange_->first, first), std::max(glDirtyRange_->second, last)};
    } else {
        glDirtyRange_ = std::pair{first, last};
    }
}

std::optional<std::pair<BufferRow, BufferRow>> TerminalView::takeGlDirtyRange() {
    return std::exchange(glDirtyRange_, std::nullopt);
}

void TerminalView::updateDisplay(bool notifyAccessibility) {
    if (terminal_->synchronizedOutputActive()) {
        return;
    }
    updateCaretView();
    const ScreenReader screen = terminal_->screen();
    const CursorState cursor = screen.cursor();
    const std::int64_t rows = terminal_->rows();
    const std::int64_t count = screen.lineCount();
    const BufferRow yDisp = screen.topRow();
    const std::optional<DirtyRows> range = screen.dirtyRows();
    auto owner = terminalDelegate_.lock();
    if (!range) {
        if (notifyUpdateChanges && owner) {
            // The cursor's screen row counted down from the view's top row.
            const std::int64_t row = (yDisp + cursor.row.value()).value();
            owner->rangeChanged(*this, row, row);
        }
        const RenderedCursor rendered{cursor.writeCol, cursor.bufferRow, cursor.hidden};
        if (lastRenderedCursor_ != rendered) {
            lastRenderedCursor_ = rendered;
        }
        pendingDisplay_ = false;
        return;
    }
    const std::int64_t start = range->first.value();
    const std::int64_t end = range->last.value();
    if (notifyUpdateChanges && owner) {
        owner->rangeChanged(*this, start, end);
    }
    const auto changedLines = terminal_->scrollInvariantDirtyRange();
    terminal_->clearDirtyRange();
    const bool full = count == 0 || start < 0 || end < start || end >= rows;
    std::int64_t firstRow = start;
    std::int64_t lastRow = end;
    if (!full) {
        // The changed screen rows taken as view rows: the two are one while the view shows the
        // live screen, the only case that invalidates less than the whole view (below).
        const BufferRow first =
            std::max(BufferRow(0), std::min(BufferRow(count - 1), yDisp + start));
        const BufferRow last = std::max(first, std::min(BufferRow(count - 1), yDisp + end));
        const auto [p, q] = TerminalBidi::paragraphRowRange(first.value(), last.value(), screen,
                                                            screen.maximumBidiParagraphRows());
        firstRow = std::max<std::int64_t>(0, BufferRow(p) - yDisp);
        lastRow = std::min(BufferRow(q) - yDisp, rows - 1);
    }
    // Invalidation in Qt's y-down space: row r spans [r h, (r + 1) h).
    const double cellHeight = cellDimension()->height;
    QRect dirty = rect();
    if (yDisp == screen.screenTopRow() && !full) {
        const double top = static_cast<double>(firstRow) * cellHeight;
        double bottom = static_cast<double>(lastRow + 1) * cellHeight;
        // The last row takes the leftover strip; any other range one row more below.
        bottom = lastRow == rows - 1 ? height() : std::min<double>(height(), bottom + cellHeight);
        dirty = QRect(0, static_cast<int>(std::floor(top)), width(),
                      static_cast<int>(std::ceil(bottom - std::floor(top))));
    }
    lastInvalidated_ = dirty;
    // The GPU path's rows: those whose lines changed, not those a scroll only moved (the row
    // cache follows a moved line by its identity and draws its kept lists moved).
    if (changedLines && count > 0) {
        const std::int64_t first = std::max(changedLines->first, yDisp.value());
        const std::int64_t last =
            std::min({changedLines->second, yDisp.value() + rows - 1, count - 1});
        if (first <= last) {
            const auto [p, q] = TerminalBidi::paragraphRowRange(first, last, screen,
                                                                screen.maximumBidiParagraphRows());
            mergeGlDirtyRange(BufferRow(p), BufferRow(q));
        }
    }
    lastRenderedCursor_ = RenderedCursor{cursor.writeCol, cursor.bufferRow, cursor.hidden};
    if (glHosting_ && glHosting_->drawsWithGl()) {
        // The GPU view covers the view: repainting the view's own region under it would only
        // upload that region of the window's backing store for the OpenGL composition.
        glHosting_->drawNow();
    } else {
        // Drawn and handed to the window system now: `update()` would wait for the window's
        // update timer and behind the output queued meanwhile, and the pass would land late.
        QWidget::repaint(dirty);
    }
    if (notifyAccessibility && QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::VisibleDataChanged);
        QAccessible::updateAccessibility(&changed);
        QAccessibleTextSelectionEvent selection(this, 0, 0);
        QAccessible::updateAccessibility(&selection);
    }
    pendingDisplay_ = false;
}

void TerminalView::markAllRowsDirty() {
    terminal_->markScreenDirty();
}

void TerminalView::markRowsDirty(int firstViewRow, int lastViewRow, BufferRow, BufferRow) {
    if (firstViewRow == 0 && lastViewRow >= terminal_->rows()) {
        terminal_->markScreenDirty();
        return;
    }
    terminal_->markRowDirty(firstViewRow);
    terminal_->markRowDirty(lastViewRow);
}

void TerminalView::updateCaretView() {
    if (caretView_ == nullptr || !cellDimension()) {
        return;
    }
    const ScreenReader screen = terminal_->screen();
    const CursorState cursor = screen.cursor();
    const BufferRow line = cursor.bufferRow;
    if (!cursor.inView) {
        caretView_->hide();
        return;
    }
    // The GPU path draws the cursor in its frame; a shown caret would repaint the window's
    // backing store under the GPU view at each blink step, and each such repaint composes
    // the whole window again.
    caretView_->setVisible(!cursor.hidden && !(glHosting_ && glHosting_->drawsWithGl()));
    const VisibleRow row = screen.line(line);
    // A line without cells answers the null cell.
    const CharData& cell = row.line.cell(std::max(0, cursor.writeCol));
    const int glyphWidth = std::max<int>(1, cell.width);
    const int factor = row.line.renderMode() == RenderLineMode::single ? 1 : 2;
    const CellSize size = *cellDimension();
    const std::int64_t viewRow = line - screen.topRow();
    // The caret sits on the cell that shows its column: the row's bidirectional order; a wide
    // character shown right to left starts at its leftmost visual cell.
    const RowVisualOrder order = layout_->visualOrder(line, screen.cols(), screen);
    const int column = std::max(0, cursor.writeCol);
    int visual = order.visualColumn(column);
    if (glyphWidth > 1) {
        visual = std::min(visual, order.visualColumn(column + glyphWidth - 1));
    }
    const QRect before = caretView_->geometry();
    caretView_->setGeometry(static_cast<int>(visual * size.width * factor),
                            static_cast<int>(static_cast<double>(viewRow) * size.height),
                            static_cast<int>(std::ceil(glyphWidth * size.width * factor)),
                            static_cast<int>(std::ceil(size.height)));
    if (cursorColorIsDefault_) {
        caretView_->caretColor = effectiveForegroundColor();
    }
    caretView_->setCharacter(cell);
    if (caretView_->geometry() != before) {
        // A moved caret starts its blink afresh, fully visible.
        caretView_->updateAnimation();
    }
    caretView_->raise();
    if (keyboard_ && keyboard_->hasMarkedText()) {
        keyboard_->updateMarkedTextOverlay(); // the marked text follows the caret
    }
}

// --- Blink ---

bool TerminalView::applicationActive() const {
    if (applicationActiveOverride_) {
        return *applicationActiveOverride_;
    }
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void TerminalView::setApplicationActive(bool active) {
    applicationActiveOverride_ = active;
    updateTextBlinkTimer();
}

void TerminalView::setReduceMotion(bool reduced) {
    reduceMotion_ = reduced;
    updateTextBlinkTimer();
}

bool TerminalView::textBlinkTimerRunning() const {
    return textBlinkTimer_ && textBlinkTimer_->isActive();
}

std::vector<BufferRow> TerminalView::blinkingRows() const {
    std::vector<BufferRow> rows;
    if (!terminal_) {
        return rows;
    }
    const ScreenReader screen = terminal_->screen();
    const std::int64_t count = screen.lineCount();
    const BufferRow first = std::max(screen.topRow(), BufferRow(0));
    const BufferRow end = std::min(first + screen.rows(), BufferRow(count));
    for (BufferRow index = first; index < end; ++index) {
        const BufferLine& line = screen.line(index).line;
        for (int col = 0; col < screen.cols(); ++col) {
            if (line.cell(col).attribute.style.contains(CharacterStyle::blink)) {
                rows.push_back(index);
                break;
            }
        }
    }
    return rows;
}

void TerminalView::markAbsoluteRowDirty(BufferRow line) {
    const std::int64_t viewRow = line - terminal_->screen().topRow();
    if (viewRow >= 0) {
        terminal_->markRowDirty(viewRow);
    }
}

void TerminalView::updateTextBlinkTimer() {
    if (QThread::currentThread() != thread()) {
        QPointer<TerminalView> view(this);
        QMetaObject::invokeMethod(
            this,
            [view] {
                if (view) {
                    view->updateTextBlinkTimer();
                }
            },
            Qt::QueuedConnection);
        return;
    }
    if (!textBlinkObserversInstalled_ || !terminal_) {
        return;
    }
    const auto rows = blinkingRows();
    const bool inWindow = isVisible() && window() != nullptr;
    if (inWindow && applicationActive() && !reduceMotion_ && !rows.empty()) {
        if (textBlinkTimer_->isActive()) {
            return;
        }
        textBlinkVisible_ = true;
        textBlinkTimer_->start(std::chrono::nanoseconds(textBlinkPeriodNs), [this] {
            textBlinkVisible_ = !textBlinkVisible_;
            for (const BufferRow row : blinkingRows()) {
                markAbsoluteRowDirty(row);
            }
            scheduleDisplay();
        });
        return;
    }
    textBlinkTimer_->cancel();
    if (textBlinkVisible_) {
        return;
    }
    textBlinkVisible_ = true;
    for (const BufferRow row : rows) {
        markAbsoluteRowDirty(row);
    }
    scheduleDisplay();
}

void TerminalView::removeTextBlinkObservers() {
    if (textBlinkTimer_) {
        textBlinkTimer_->cancel();
    }
    textBlinkVisible_ = true;
    QObject::disconnect(applicationStateConnection_);
    textBlinkObserversInstalled_ = false;
}

} // namespace brisel
