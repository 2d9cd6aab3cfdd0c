// Presses, drags, releases, moves and the wheel: mouse reports, selection gestures with their
// auto-scroll, prompt clicks and local scrolling.
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>

#include <terminal/bidi/terminal_bidi.h>
#include <terminal/view/terminal_edit_actions.h>
#include <terminal/view/terminal_view.h>
#include <terminal/view/terminal_view_pointer.h>

namespace brisel {
namespace {

// The fields are filled by position: Shift, Alt, Control. Meta has no slot here, so holding it
// leaves a mouse report unchanged, whereas clickModifiers below does carry it.
MouseModifiers reportModifiers(Qt::KeyboardModifiers modifiers) {
    return {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::AltModifier),
            modifiers.testFlag(Qt::ControlModifier)};
}

SemanticPromptClickModifiers clickModifiers(Qt::KeyboardModifiers modifiers) {
    SemanticPromptClickModifiers m;
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        m = m | SemanticPromptClickModifiers::shift();
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        m = m | SemanticPromptClickModifiers::control();
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        m = m | SemanticPromptClickModifiers::option();
    }
    if (modifiers.testFlag(Qt::MetaModifier)) {
        m = m | SemanticPromptClickModifiers::command();
    }
    return m;
}

/// Rows per auto-scroll tick for a pointer n rows past the edge.
int autoScrollSpeed(std::int64_t n, std::int64_t rows) {
    // Zero also lands here: updateAutoScroll passes 0 for a drag on the top visible row, and that
    // still scrolls by one row.
    if (n <= 1) {
        return 1;
    }
    if (n <= 5) {
        return 3;
    }
    if (n <= 9) {
        return 10;
    }
    // Past nine rows a tick moves a whole screen, but at least 20 rows: a 24-row screen gives 24,
    // a 10-row one gives 20.
    return static_cast<int>(std::max<std::int64_t>(20, rows));
}

} // namespace

// The view's timing_ must already be set, since both timers come from it. The prompt click timer
// fires once and the auto-scroll timer repeats. As an event filter this object sees the view's
// events before the view does.
TerminalViewPointer::TerminalViewPointer(TerminalView& view)
    : view_(view), semanticClickTimer_(view.timing_->makeTimer(ViewTiming::Repeat::no)),
      autoScrollTimer_(view.timing_->makeTimer(ViewTiming::Repeat::yes)) {
    view_.installEventFilter(this);
}

// The callbacks of both timers capture this, so neither may fire once destruction has begun.
TerminalViewPointer::~TerminalViewPointer() {
    semanticClickTimer_->cancel();
    autoScrollTimer_->cancel();
}

bool TerminalViewPointer::autoScrollRunning() const {
    return autoScrollTimer_->isActive();
}

bool TerminalViewPointer::semanticClickPending() const {
    return semanticClickTimer_->isActive();
}

// Returning true consumes the event, so the view's own handlers do not get it; false passes it on.
// Leave, key and focus events are only observed here and continue to the view.
bool TerminalViewPointer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &view_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt delivers the second press of a quick pair as a double-click event instead of a press.
    // Both kinds take the same path, and countClick does the counting, so a triple click arrives
    // as press, double-click, press.
    case QEvent::MouseButtonDblClick: {
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        if (mouse.button() == Qt::MiddleButton) {
            return middlePress(mouse);
        }
        return press(mouse);
    }
    case QEvent::MouseMove: {
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        // Both conditions matter: the press must have been taken by press(), and Qt must still
        // report the button as held. Otherwise the motion is treated as hovering.
        if (leftButtonDown_ && mouse.buttons().testFlag(Qt::LeftButton)) {
            drag(mouse);
        } else {
            move(mouse);
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        if (mouse.button() != Qt::LeftButton || !leftButtonDown_) {
            return false;
        }
        leftButtonDown_ = false;
        release(mouse);
        // What the mouse selected is the PRIMARY selection.
        view_.editActions().publishPrimarySelection();
        return true;
    }
    case QEvent::Wheel:
        wheel(static_cast<const QWheelEvent&>(*event));
        return true;
    case QEvent::Leave:
        exited();
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // Control's own key events are judged by their type. Any other key whose modifiers lack
        // Control while the link state is active shows that Control went up unnoticed, so the
        // state is cleared then.
        if (key.key() == Qt::Key_Control && !key.isAutoRepeat()) {
            linkModifierChanged(event->type() == QEvent::KeyPress);
        } else if (commandActive_ && !key.modifiers().testFlag(Qt::ControlModifier)) {
            linkModifierChanged(false);
        }
        return false;
    }
    case QEvent::FocusOut:
        // A release while another window has the keyboard never arrives.
        commandReleased();
        return false;
    default:
        return false;
    }
}

// Turns a point in view coordinates into a cell and a device pixel position. The row counts from
// the start of the buffer, not the screen: with 20-pixel cells and top row 100, y = 45 gives row
// 102. Points outside the view are legal, and y = -45 gives row 98, which is how a drag past the
// edge shows up in updateAutoScroll.
GridPosition TerminalViewPointer::gridPosition(QPointF point) const {
    GridPosition at;
    const auto& cell = view_.cellDimension();
    const ScreenReader screen = view_.terminal_->screen();
    // Until a cell size is known, col and row keep their initial values and only the pixel fields
    // are computed. The max(0, ...) bounds keep std::clamp valid when there are no columns or
    // lines.
    if (cell && cell->width > 0 && cell->height > 0) {
        at.col = std::clamp<std::int64_t>(static_cast<std::int64_t>(point.x() / cell->width), 0,
                                          std::max(0, screen.cols() - 1));
        const std::int64_t lines = screen.lineCount();
        const BufferRow pointed =
            screen.topRow() + static_cast<std::int64_t>(point.y() / cell->height);
        at.row = std::clamp<std::int64_t>(pointed.value(), 0, std::max<std::int64_t>(0, lines - 1));
    }
    // The point yields a visual column, but callers need the logical one, which differs where text
    // runs right to left. The row test skips the lookup for an empty buffer, where the clamped row
    // 0 does not exist.
    if (view_.bidiHostPolicy_ == BidiHostPolicy::respectTerminal && at.row < screen.lineCount()) {
        const int cols = screen.cols();
        std::optional<BidiRowLayout> layout;
        const BidiPresentationState& state = screen.line(BufferRow(at.row)).line.bidiState();
        // In explicit mode only a right-to-left row needs a map. Otherwise the layout of the
        // surrounding paragraph is computed and this row picked from it. With no layout found, the
        // visual column stands.
        if (state.supportMode == BidiSupportMode::explicit_) {
            if (state.fallbackDirection == BidiDirection::rightToLeft) {
                layout = TerminalBidi::explicitRowLayout(at.row, screen, cols);
            }
        } else if (const auto paragraph = TerminalBidi::paragraphLayout(
                       at.row, screen, cols, FontSetSerial{view_.layout_->fontSet().serial})) {
            if (const auto found = paragraph->rows.find(at.row); found != paragraph->rows.end()) {
                layout = found->second;
            }
        }
        // The map can be shorter than the screen is wide, so a column beyond its end stays as it
        // is.
        if (layout && static_cast<std::int64_t>(layout->visualToLogicalCol.size()) > at.col) {
            at.col = layout->visualToLogicalCol[static_cast<std::size_t>(at.col)];
        }
    }
    // Device pixels, as the pixel-size reports (CSI 14 t, 16 t) give them.
    const double scale = view_.backingScale();
    // Clamped before scaling, so a drag outside the view reports its edge. At scale 2, x = 100.4
    // becomes 200.8 and is rounded to 201.
    const double x = std::clamp<double>(point.x(), 0, view_.width());
    const double y = std::clamp<double>(point.y(), 0, view_.height());
    at.pixelX = static_cast<int>(std::lround(x * scale));
    at.pixelY = static_cast<int>(std::lround(y * scale));
    return at;
}

// Shift reserves the mouse for local use unless the terminal says the program captures it. The
// mouse mode is not examined here, so callers that send reports must check it as well.
bool TerminalViewPointer::reportingAllowed(Qt::KeyboardModifiers modifiers) const {
    return view_.allowMouseReporting &&
           (!modifiers.testFlag(Qt::ShiftModifier) || view_.terminal_->mouseShiftCapture());
}

// The button is fixed at 0, the left one; the wheel encodes its own codes. Callers add 32 to the
// result to mark motion, as xterm's mouse protocol does.
int TerminalViewPointer::buttonCode(bool release, Qt::KeyboardModifiers modifiers) const {
    return view_.terminal_->encodeMouseButton(
        0, release ? MouseButtonAction::release : MouseButtonAction::press,
        reportModifiers(modifiers));
}

// Reports use screen rows, so the buffer row is made relative to the top row and clamped to the
// visible range: row 130 with top row 100 on a 24-row screen is sent as 23.
void TerminalViewPointer::sendMouseReport(int code, const GridPosition& at) {
    const ScreenReader screen = view_.terminal_->screen();
    const std::int64_t screenRow = std::clamp<std::int64_t>(BufferRow(at.row) - screen.topRow(), 0,
                                                            std::max(0, screen.rows() - 1));
    view_.terminal_->sendMouseEvent(code, static_cast<int>(at.col), static_cast<int>(screenRow),
                                    at.pixelX, at.pixelY);
}

// Each press is compared with the one just before it, not with the first of the run. The count has
// no upper limit, so a fourth quick press returns 4, which press() handles like a triple click.
int TerminalViewPointer::countClick(const QMouseEvent& event) {
    const QStyleHints* hints = QGuiApplication::styleHints();
    const std::uint64_t now = event.timestamp();
    const QPointF offset = event.position() - lastPressPoint_;
    // The time difference is unsigned: a timestamp older than the last one wraps to a huge value
    // and starts a new run. The count check covers the very first press, which has no predecessor.
    const bool again = clickCount_ > 0 &&
                       now - lastPressMs_ <= static_cast<std::uint64_t>(
                                                 std::max(0, hints->mouseDoubleClickInterval())) &&
                       std::abs(offset.x()) <= hints->mouseDoubleClickDistance() &&
                       std::abs(offset.y()) <= hints->mouseDoubleClickDistance();
    clickCount_ = again ? clickCount_ + 1 : 1;
    lastPressMs_ = now;
    lastPressPoint_ = event.position();
    return clickCount_;
}

// --- Buttons ---

bool TerminalViewPointer::press(const QMouseEvent& event) {
    if (event.button() != Qt::LeftButton) {
        return false; // the other buttons are not the terminal's
    }
    leftButtonDown_ = true;
    const int clicks = countClick(event);
    // A new press withdraws the prompt click still waiting from the previous release, so the first
    // half of a double click does not act on the prompt.
    semanticClickTimer_->cancel();
    didSelectionDrag_ = false;
    SelectionService& selection = *view_.selection_;
    // Must be taken before the code below changes the selection. A click that merely dismisses a
    // selection would otherwise look like a plain one at release and go on to act on the prompt.
    // Eligibility starts false and stays so if the press is reported to the program.
    pointerPressSnapshot_ = {selection.active(), false, clicks, false};
    const GridPosition at = gridPosition(event.position());
    // A reported press leaves no anchor. If reporting stops applying mid-drag, for instance
    // because Shift goes down, drag() starts the selection at the current cell instead.
    pressPosition_.reset();
    if (reportingAllowed(event.modifiers()) && view_.terminal_->mouseMode() != MouseMode::off) {
        sendMouseReport(buttonCode(false, event.modifiers()), at);
        return true;
    }
    pressPosition_ = at;
    pointerPressSnapshot_.pressWasSemanticEligible = true;
    if (clicks == 2) {
        selection.selectWord(at.col, at.row);
    } else if (clicks == 1) {
        // A single press does not start a selection; it extends an active one with Shift or clears
        // it without. A new selection begins in drag(), from pressPosition_.
        if (selection.active()) {
            if (event.modifiers().testFlag(Qt::ShiftModifier)) {
                selection.extendTo(at.col, at.row);
            } else {
                selection.setActive(false);
            }
        }
    } else {
        selection.selectRow(at.row);
    }
    view_.update();
    return true;
}

bool TerminalViewPointer::middlePress(const QMouseEvent& event) {
    // While the program reports the mouse, Shift makes the click the user's.
    if (reportingAllowed(event.modifiers()) && view_.terminal_->mouseMode() != MouseMode::off) {
        // Not consumed, so the event continues to the view itself.
        return false;
    }
    view_.editActions().pastePrimarySelection();
    return true;
}

// Each motion goes either to the program or to the selection, never both. The choice is made
// afresh from the modifiers held at that moment.
void TerminalViewPointer::drag(const QMouseEvent& event) {
    const GridPosition at = gridPosition(event.position());
    const MouseMode mode = view_.terminal_->mouseMode();
    if (reportingAllowed(event.modifiers()) && mode != MouseMode::off) {
        // In the other reporting modes the motion is swallowed: nothing is sent and no selection
        // starts.
        if (mode == MouseMode::buttonEventTracking || mode == MouseMode::anyEvent) {
            sendMouseReport(buttonCode(false, event.modifiers()) + 32, at);
        }
        return;
    }
    SelectionService& selection = *view_.selection_;
    // Already active after a double or triple click or a Shift extension, in which case the drag
    // adjusts that selection rather than starting another.
    if (selection.active()) {
        selection.dragTo(at.col, at.row);
    } else {
        // From the cell the button went down on: the first motion of a quick drag may land
        // cells further on.
        const GridPosition from = pressPosition_.value_or(at);
        selection.startAt(from.col, from.row);
        selection.collapseToStart();
        if (from.col != at.col || from.row != at.row) {
            selection.dragTo(at.col, at.row);
        }
    }
    didSelectionDrag_ = true;
    // Kept as a view point rather than a cell, because autoScrollTick has to map it again after
    // the rows beneath it have moved.
    lastSelectionDragPoint_ = event.position();
    updateAutoScroll(at);
    view_.update();
}

// Sets the signed rows per tick, negative for up, and runs the timer only while the drag is at or
// past an edge. With top row 100 and 24 rows, buffer row 97 gives d = -3 and a delta of -3, while
// row 126 gives d = 26, two past the end, and a delta of 3.
void TerminalViewPointer::updateAutoScroll(const GridPosition& at) {
    autoScrollDelta_ = 0;
    if (!view_.selection_->active()) {
        stopAutoScroll();
        return;
    }
    const ScreenReader screen = view_.terminal_->screen();
    const std::int64_t rows = screen.rows();
    const std::int64_t d = BufferRow(at.row) - screen.topRow();
    // The top row itself counts as past the edge. gridPosition truncates toward zero, so a point
    // less than one cell above the view also maps to the top row and could not be told apart.
    if (d < 1) {
        autoScrollDelta_ = -autoScrollSpeed(-d, rows);
    } else if (d >= rows) {
        autoScrollDelta_ = autoScrollSpeed(d - rows, rows);
    } else {
        stopAutoScroll();
        return;
    }
    // A running timer is left alone; it reads autoScrollDelta_ on each tick, so a change of speed
    // or direction takes effect without a restart.
    if (!autoScrollTimer_->isActive()) {
        autoScrollTimer_->start(std::chrono::nanoseconds(autoScrollIntervalNs),
                                [this] { autoScrollTick(); });
    }
}

// Scrolls first, then maps the stored drag point again, so the selection keeps growing under a
// pointer that is held still and sends no events.
void TerminalViewPointer::autoScrollTick() {
    if (autoScrollDelta_ == 0) {
        return;
    }
    const BufferRow top = view_.terminal_->screen().topRow();
    if (autoScrollDelta_ < 0) {
        // The target stops at the first buffer row: top row 2 with a delta of -3 would give -1 and
        // becomes 0.
        view_.scrollTo(std::max(top + autoScrollDelta_, BufferRow(0)), true);
    } else {
        view_.scrollDown(autoScrollDelta_);
    }
    if (view_.selection_->active() && lastSelectionDragPoint_) {
        const GridPosition at = gridPosition(*lastSelectionDragPoint_);
        view_.selection_->dragTo(at.col, at.row);
    }
    view_.update();
}

// Cancels only the timer. Callers reset autoScrollDelta_ themselves.
void TerminalViewPointer::stopAutoScroll() {
    autoScrollTimer_->cancel();
}

// Tries three outcomes in order and stops at the first that applies: opening a link, reporting to
// the program, scheduling a prompt click.
void TerminalViewPointer::release(const QMouseEvent& event) {
    stopAutoScroll();
    autoScrollDelta_ = 0;
    lastSelectionDragPoint_.reset();
    const GridPosition at = gridPosition(event.position());
    const bool linkKey = event.modifiers().testFlag(Qt::ControlModifier);
    updateLinkHighlight(at.col, at.row, commandActive_ || linkKey);
    // Runs on every exit, but only after scheduleSemanticClick, which still reads both the drag
    // flag and the eligibility it clears.
    const auto finish = [this] {
        didSelectionDrag_ = false;
        pointerPressSnapshot_.pressWasSemanticEligible = false;
    };
    // A link under the pointer wins over a mouse report, but not after a selection drag. The
    // release is used up even if the delegate is gone and nothing opens.
    if (!didSelectionDrag_) {
        if (const auto link = view_.layout_->linkAt(at.col, at.row, linkKey, *view_.terminal_)) {
            if (auto owner = view_.terminalDelegate_.lock()) {
                owner->openLink(view_, link->target, link->parameters);
            }
            finish();
            return;
        }
    }
    const MouseMode mode = view_.terminal_->mouseMode();
    // X10 mode reports presses only, so its releases are not sent.
    if (reportingAllowed(event.modifiers()) && mode != MouseMode::off && mode != MouseMode::x10) {
        sendMouseReport(buttonCode(true, event.modifiers()), at);
        finish();
        return;
    }
    if (pointerPressSnapshot_.clickCount == 1) {
        scheduleSemanticClick(at, event.modifiers());
    }
    finish();
}

// The click waits for the double-click interval, giving a second press time to cancel it. Terminal
// eligibility is checked now, with the modifiers held at release.
void TerminalViewPointer::scheduleSemanticClick(const GridPosition& at,
                                                Qt::KeyboardModifiers modifiers) {
    const SemanticPromptClickModifiers held = clickModifiers(modifiers);
    const SemanticPromptPointerSnapshot snapshot{pointerPressSnapshot_.selectionWasActive,
                                                 didSelectionDrag_, 1,
                                                 pointerPressSnapshot_.pressWasSemanticEligible};
    if (!view_.terminal_->isSemanticClickEligible(held, snapshot)) {
        return;
    }
    BufferLinePtr line = view_.terminal_->lineAt(at.row);
    if (line == nullptr) {
        return;
    }
    // Holds the line and its recycle generation instead of a row number, since output arriving
    // during the wait can shift rows. The column and modifiers are frozen as they were at release.
    PendingClick click{line, line->recycleGeneration(), at.col, held, snapshot};
    const int interval = std::max(0, QGuiApplication::styleHints()->mouseDoubleClickInterval());
    semanticClickTimer_->start(std::chrono::milliseconds(interval),
                               [this, click = std::move(click)] { runSemanticClick(click); });
}

// Looks up where the line is now and drops the click if it has no row any more. The snapshot then
// rules out presses that were reported, dragged or made while a selection was active.
void TerminalViewPointer::runSemanticClick(const PendingClick& click) {
    const std::optional<std::int64_t> row =
        view_.terminal_->rowOfLine(*click.line, click.generation);
    const SemanticPromptPointerSnapshot& s = click.snapshot;
    if (!row || !s.pressWasSemanticEligible || s.clickCount != 1 || s.selectionWasActive ||
        s.didDrag) {
        return;
    }
    if (view_.terminal_->semanticClickSequence(click.col, *row, click.modifiers)) {
        view_.update();
    }
}

// --- Motion without a button, leaving ---

void TerminalViewPointer::move(const QMouseEvent& event) {
    const GridPosition at = gridPosition(event.position());
    if (commandActive_) {
        showPreviewUnder(at);
        updateReportedLink(at.col, at.row);
    }
    updateLinkHighlight(at.col, at.row, commandActive_);
    // Motion reports obey the owner's and the Shift rules like every other report.
    if (view_.terminal_->mouseMode() == MouseMode::anyEvent &&
        reportingAllowed(event.modifiers())) {
        // Without a held button the release code serves as the base, plus 32 for motion. drag()
        // uses the press code instead.
        sendMouseReport(buttonCode(true, event.modifiers()) + 32, at);
    }
}

void TerminalViewPointer::exited() {
    commandReleased();
    const LinkHighlightMode mode = view_.linkHighlightMode_;
    // Only the two hover modes lose their highlight when the pointer leaves; in other modes it
    // does not depend on the pointer being here.
    if ((mode == LinkHighlightMode::hover || mode == LinkHighlightMode::hoverWithModifier) &&
        linkHighlightRange_) {
        setLinkHighlight(std::nullopt);
    }
}

// --- Wheel ---

void TerminalViewPointer::wheel(const QWheelEvent& event) {
    const Qt::ScrollPhase phase = event.phase();
    // Qt has a single phase value, which is split in two for the owner: a momentum event is passed
    // as no phase plus momentum, any other as its phase plus none. This comes before the early
    // returns, so events without a delta still announce their phase.
    if (auto owner = view_.terminalDelegate_.lock()) {
        const bool momentum = phase == Qt::ScrollMomentum;
        owner->scrollWheelPhase(
            view_, static_cast<int>(momentum ? Qt::NoScrollPhase : phase),
            static_cast<int>(momentum ? Qt::ScrollMomentum : Qt::NoScrollPhase));
    }
    // A pixel delta, typical of touchpads, makes raw a pixel count. Otherwise raw is in lines: one
    // wheel notch is 120 angle units, so with three scroll lines set it gives 3.
    const bool precise = !event.pixelDelta().isNull();
    const double raw = precise ? event.pixelDelta().y()
                               : event.angleDelta().y() / 120.0 *
                                     static_cast<double>(QApplication::wheelScrollLines());
    const auto& cell = view_.cellDimension();
    if (raw == 0 || !cell || cell->height <= 0) {
        return;
    }
    const auto route = view_.terminal_->wheelInputRoute(
        reportingAllowed(event.modifiers()) ? MouseReporting::allowed : MouseReporting::disallowed);
    if (route == Terminal::WheelInputRoute::suppressed) {
        // Discards the leftover pixels so they do not add to a later scroll on another route.
        scrollAccumulator_ = 0;
        return;
    }
    const double delta = raw * view_.scrollSensitivity();
    int lines = 0;
    if (precise) {
        // Pixels short of a full line carry over to the next event. With 20-pixel cells, a delta
        // of 15 gives no line and keeps 15; another 15 makes 30, which gives one line and keeps
        // 10. Upward and downward remainders keep their sign.
        const double total = delta + scrollAccumulator_;
        lines = static_cast<int>(total / cell->height);
        scrollAccumulator_ = total - lines * cell->height;
    } else {
        scrollAccumulator_ = 0;
        lines = static_cast<int>(std::round(delta));
        // A notch moves at least one line however low the sensitivity: 3 lines at 0.1 is 0.3,
        // which rounds to 0 and is raised to 1 in the direction of raw.
        if (lines == 0) {
            lines = raw > 0 ? 1 : -1;
        }
    }
    if (auto owner = view_.terminalDelegate_.lock()) {
        // Called even when no full line has built up; raw is the amount before sensitivity is
        // applied.
        owner->scrollWheelDelta(view_, precise, lines, raw);
    }
    if (lines == 0) {
        return;
    }
    const int n = std::abs(lines);
    switch (route) {
    case Terminal::WheelInputRoute::mouseReport: {
        const GridPosition at = gridPosition(event.position());
        // Buttons 4 and 5 stand for wheel up and down. The loop sends one press per line, with no
        // releases, all at the same cell.
        const int code = view_.terminal_->encodeMouseButton(
            lines > 0 ? 4 : 5, MouseButtonAction::press, reportModifiers(event.modifiers()));
        view_.beginWheelOutput();
        for (int i = 0; i < n; ++i) {
            sendMouseReport(code, at);
        }
        view_.flushWheelOutput();
        break;
    }
    case Terminal::WheelInputRoute::applicationCursor:
        view_.beginWheelOutput();
        sendWheelArrows(n, lines > 0);
        view_.flushWheelOutput();
        break;
    case Terminal::WheelInputRoute::localHistory:
        if (lines < 0) {
            view_.scrollDown(n);
        } else {
            view_.scrollTo(std::max(view_.terminal_->screen().topRow() - n, BufferRow(0)), true);
        }
        break;
    case Terminal::WheelInputRoute::suppressed:
        break;
    }
}

// Sends one cursor key sequence per line, in the form the program currently expects: ESC O A for
// up in application cursor mode, ESC [ A otherwise, with B for down.
void TerminalViewPointer::sendWheelArrows(int n, bool up) {
    const bool application = view_.terminal_->applicationCursor();
    const std::string bytes = std::string(application ? "\x1bO" : "\x1b[") + (up ? 'A' : 'B');
    for (int i = 0; i < n; ++i) {
        view_.sendInput(std::string_view(bytes));
    }
}

} // namespace brisel
