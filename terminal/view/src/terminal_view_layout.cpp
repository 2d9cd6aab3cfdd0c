// Sizing, window-operation reports, scrolling, the scroll bar and user input.
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <terminal/bidi/terminal_bidi.h>
#include <terminal/view/terminal_view.h>

namespace brisel {

// Turns the widget's pixel size into a grid of cells, answers size queries, moves the viewport
// through the scrollback and sends user input. Scroll requests end in scrollTo, which clamps the
// row, notes whether the user has scrolled back and tells the delegate. refreshScroller copies the
// terminal's position to the scroll bar after sizing, scrolling and scrollback changes. Input
// passes through sendInput, which brings the caret into view, to send, which hands bytes to the
// delegate or, between beginWheelOutput and flushWheelOutput, gathers them in chunks. The delegate
// is held weakly, so calls are skipped once it is gone.
bool TerminalView::processSizeChange(QSize size) {
    if (size.width() == 0 && size.height() == 0) {
        return false;
    }
    const CellSize cell = *cellDimension();
    // Partial cells are cut off: with cells of 8 by 16 and a scroller 14 wide, 800 by 600 pixels
    // give 37 rows and, from 786 usable pixels, 98 columns.
    const int rows = static_cast<int>(size.height() / cell.height);
    const double usable = std::max(0.0, size.width() - scrollerWidth());
    const int cols = static_cast<int>(usable / cell.width);
    // A pixel change that leaves the grid the same stops here, so the selection survives it and
    // the delegate hears nothing.
    if (cols == terminal_->cols() && rows == terminal_->rows()) {
        return false;
    }
    // Dropped before the resize, because its positions refer to rows as they were wrapped at the
    // old width.
    selection_->setActive(false);
    terminal_->resize(cols, rows);
    search_->invalidateCache();
    if (auto owner = terminalDelegate_.lock()) {
        owner->sizeChanged(*this, cols, rows);
    }
    refreshScroller();
    return true;
}

bool TerminalView::resizeToFitBounds() {
    return processSizeChange(size());
}

// Applies a grid chosen by the caller. Unlike processSizeChange it does not compare with the
// current grid and leaves the selection as it is.
void TerminalView::resizeTerminal(int cols, int rows) {
    if (!terminal_) {
        return; // the first metrics, before the emulator exists
    }
    terminal_->resize(cols, rows);
    // Rewrapped rows make every cached line stale.
    search_->invalidateCache();
    if (auto owner = terminalDelegate_.lock()) {
        // Reports what the terminal holds after the resize, not the arguments.
        owner->sizeChanged(*this, static_cast<int>(terminal_->cols()),
                           static_cast<int>(terminal_->rows()));
    }
    refreshScroller();
    // Not a soft reset: a running program keeps its scroll region, modes and attribute.
    terminal_->restoreInitialBidiState();
}

std::optional<Bytes> TerminalView::handleWindowOperation(const WindowManipulationCommand& command) {
    const auto reply = [this](const std::string& body) {
        Bytes bytes;
        // The control sequence introducer is the single byte 0x9b in 8-bit mode and the pair ESC [
        // otherwise.
        if (terminal_->cc().send8bit) {
            bytes.push_back(0x9b);
        } else {
            bytes.push_back(0x1b);
            bytes.push_back('[');
        }
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    switch (command.kind) {
    case WindowManipulationCommand::Case::resizeWindowTo:
        std::printf("Request to resize to %lldx%lld\n", static_cast<long long>(command.first),
                    static_cast<long long>(command.second));
        return std::nullopt;
    case WindowManipulationCommand::Case::reportTextAreaPixelDimension: {
        if (!cellDimension()) {
            return std::nullopt;
        }
        const CellSize cell = *cellDimension();
        const double scale = backingScale();
        // Rounding comes after the whole product, so cell fractions count: 80 columns of 8.4 at
        // scale 1 are 672 pixels, where a cell rounded first would give 640.
        const auto height = static_cast<long long>(
            roundHalfAway(static_cast<double>(terminal_->rows()) * cell.height * scale));
        const auto width = static_cast<long long>(
            roundHalfAway(static_cast<double>(terminal_->cols()) * cell.width * scale));
        // Height goes before width: 24 rows of 17 and 80 columns of 8.4 at scale 1 answer
        // "4;408;672t".
        return reply("4;" + std::to_string(height) + ";" + std::to_string(width) + "t");
    }
    case WindowManipulationCommand::Case::reportCellSizeInPixels: {
        if (!cellDimension()) {
            return std::nullopt;
        }
        // Rounded as cellPixelSize is: a product such as 8.999999 is 9 pixels, not 8.
        const CellSize cell = *cellDimension();
        const double scale = backingScale();
        const auto height = static_cast<long long>(roundHalfAway(cell.height * scale));
        const auto width = static_cast<long long>(roundHalfAway(cell.width * scale));
        return reply("6;" + std::to_string(height) + ";" + std::to_string(width) + "t");
    }
    default:
        return std::nullopt;
    }
}

// --- Scrolling ---

bool TerminalView::canScroll() const {
    const ScreenReader screen = terminal_->screen();
    return !screen.alternateScreen() && screen.hasScrollback() &&
           screen.rows() < screen.lineCount();
}

double TerminalView::scrollerKnobProportion() const {
    // The alternate buffer has no knob. Elsewhere the share never falls below 0.01, so 24 rows of
    // 10000 lines, really 0.0024, still leave something to grab.
    if (terminal_->isCurrentBufferAlternate()) {
        return 0;
    }
    const ScreenReader screen = terminal_->screen();
    const auto count = static_cast<double>(screen.lineCount());
    return count <= 0 ? 1.0 : std::max(0.01, screen.rows() / count);
}

// Gives 0 at the oldest line and 1 at the bottom: with 1024 lines and 24 rows the span is 1000,
// and a top row of 250 gives 0.25. A span of zero or less never reaches the division, since a
// positive top is then not below it.
double TerminalView::scrollPosition() const {
    const ScreenReader screen = terminal_->screen();
    const std::int64_t top = screen.topRow().value();
    if (screen.alternateScreen() || top <= 0) {
        return 0;
    }
    const std::int64_t span = screen.lineCount() - screen.rows();
    if (top < span) {
        return static_cast<double>(top) / static_cast<double>(span);
    }
    return 1;
}

// The flag is true when the viewport starts at the screen's own top row, that is, when it is not
// scrolled back.
std::pair<BufferRow, bool> TerminalView::viewportPosition() const {
    const ScreenReader screen = terminal_->screen();
    return {screen.topRow(), screen.topRow() == screen.screenTopRow()};
}

void TerminalView::refreshScroller() {
    if (scroller_ == nullptr || !terminal_) {
        return;
    }
    const bool enabled = canScroll();
    // QScrollBar is integral: one step per line, the page the knob's share.
    const ScreenReader screen = terminal_->screen();
    const std::int64_t span = std::max<std::int64_t>(0, screen.lineCount() - screen.rows());
    const ScrollerState wanted{
        enabled, enabled ? static_cast<int>(span) : 0, std::max(1, screen.rows()),
        static_cast<int>(std::llround(scrollPosition() * static_cast<double>(span)))};
    // Output scrolls on every line: touch the widget only when something changed.
    if (wanted == scrollerState_) {
        return;
    }
    scrollerState_ = wanted;
    // Without the blocker, setting the value would emit valueChanged for a position the terminal
    // already has.
    const QSignalBlocker blocker(scroller_);
    scroller_->setEnabled(wanted.enabled);
    // The range is set before the value because the scroll bar clamps a value to the range it has
    // at that moment.
    scroller_->setRange(0, wanted.maximum);
    scroller_->setPageStep(wanted.page);
    scroller_->setValue(wanted.value);
}

void TerminalView::scrollTo(BufferRow row, bool notifyAccessibility) {
    const ScreenReader screen = terminal_->screen();
    const BufferRow largest(std::max<std::int64_t>(0, screen.lineCount() - screen.rows()));
    row = std::clamp(row, BufferRow(0), largest);
    // Set before the early return below, so the flag is right even when the row does not move.
    // Reaching the last position ends user scrolling.
    userScrolling_ = row < largest;
    terminal_->setUserScrolling(userScrolling_);
    if (row == screen.topRow()) {
        return;
    }
    terminal_->setTopVisibleRow(row);
    terminal_->markRowDirty(0);
    terminal_->markRowDirty(terminal_->rows());
    updateDisplay(notifyAccessibility);
    // The terminal already has its new top row here, so scrollPosition reports the new place.
    if (auto owner = terminalDelegate_.lock()) {
        owner->scrolled(*this, scrollPosition());
    }
    refreshScroller();
    QWidget::update();
}

void TerminalView::scrollToPosition(double position) {
    const ScreenReader screen = terminal_->screen();
    const std::int64_t largest = std::max<std::int64_t>(0, screen.lineCount() - screen.rows());
    const BufferRow target(
        std::min(largest, std::max<std::int64_t>(0, static_cast<std::int64_t>(
                                                        static_cast<double>(largest) * position))));
    if (target == screen.topRow()) {
        userScrolling_ = target.value() < largest;
        terminal_->setUserScrolling(userScrolling_);
        return;
    }
    scrollTo(target, true);
}

void TerminalView::scrollUp(int lines) {
    scrollTo(std::max(BufferRow(0), terminal_->screen().topRow() - lines), true);
}

void TerminalView::scrollDown(int lines) {
    const ScreenReader screen = terminal_->screen();
    const BufferRow largest(screen.lineCount() - screen.rows());
    // With fewer lines than rows, largest is negative; the outer max then brings the target back
    // to row 0.
    scrollTo(std::max(BufferRow(0), std::min(largest, screen.topRow() + lines)), true);
}

void TerminalView::pageUp() {
    // In the alternate buffer the key goes to the program as its Page Up sequence; in the normal
    // buffer the view moves by one screen of rows.
    if (terminal_->isCurrentBufferAlternate()) {
        sendInput(std::string_view("\x1b[5~"));
    } else {
        scrollTo(std::max(BufferRow(0), terminal_->screen().topRow() - terminal_->rows()), true);
    }
}

void TerminalView::pageDown() {
    if (terminal_->isCurrentBufferAlternate()) {
        sendInput(std::string_view("\x1b[6~"));
    } else {
        scrollDown(static_cast<int>(terminal_->rows()));
    }
}

void TerminalView::ensureCaretIsVisible() {
    // During synchronized output the cursor may stand at a passing position, so the viewport does
    // not follow it.
    if (terminal_->synchronizedOutputActive()) {
        return;
    }
    const ScreenReader screen = terminal_->screen();
    if (!screen.cursor().inView) {
        scrollTo(screen.screenTopRow(), true);
    }
}

void TerminalView::changeScrollback(std::optional<std::int64_t> lines) {
    terminal_->changeScrollback(lines);
    scrollbackChanged();
}

void TerminalView::clearScrollback() {
    terminal_->clearScrollback();
    scrollbackChanged();
}

void TerminalView::scrollbackChanged() {
    terminal_->markRowDirty(0);
    terminal_->markRowDirty(terminal_->rows() - 1);
    refreshScroller();
    if (auto owner = terminalDelegate_.lock()) {
        owner->scrolled(*this, scrollPosition());
    }
    scheduleDisplay();
}

// --- Input ---

void TerminalView::sendInput(ByteSpan bytes) {
    {
        // The lock covers only the timestamp. It is released before the caret is shown, since that
        // can scroll and call the delegate.
        const std::scoped_lock lock(userInputLock_);
        lastUserInputUptimeNs_ = timing_->uptimeNs();
    }
    ensureCaretIsVisible();
    // The emulator only watches the input for its prompt tracking; the view sends it.
    terminal_->observeUserInput(bytes);
    send(bytes);
}

void TerminalView::sendInput(std::string_view text) {
    sendInput(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Sends Left or Right, swapped when the caret's paragraph runs right to left and the terminal has
// the swap on. Left then sends ESC [ C, or ESC O C in application cursor mode.
void TerminalView::sendCursorKey(bool left) {
    bool rightToLeft = false;
    const ScreenReader screen = terminal_->screen();
    const BufferRow line = screen.cursor().bufferRow;
    // Under the legacy policy, or with the cursor's row outside the buffer, the direction stays
    // left to right.
    if (bidiHostPolicy_ != BidiHostPolicy::legacyLeftToRight && line.value() >= 0 &&
        line.value() < screen.lineCount()) {
        const BidiPresentationState& state = screen.line(line).line.bidiState();
        // In explicit mode the line's stored direction decides; otherwise it comes from the layout
        // of the paragraph around the line.
        if (state.supportMode == BidiSupportMode::explicit_) {
            rightToLeft = state.fallbackDirection == BidiDirection::rightToLeft;
        } else if (const auto paragraph = TerminalBidi::paragraphLayout(
                       line.value(), screen, static_cast<int>(terminal_->cols()),
                       FontSetSerial{layout_->fontSet().serial})) {
            rightToLeft = paragraph->baseDirection == BidiDirection::rightToLeft;
        }
    }
    if (rightToLeft && terminal_->bidiArrowKeySwap()) {
        left = !left;
    }
    const bool application = terminal_->applicationCursor();
    std::string bytes = application ? "\x1bO" : "\x1b[";
    bytes.push_back(left ? 'D' : 'C');
    sendInput(std::string_view(bytes));
}

// Maps one character to its control byte: 'C' is 67 - 64 and 'c' is 99 - 96, both 3. An empty
// result means there is no such code, which differs from the single zero byte for a space.
Bytes TerminalView::controlCode(std::string_view text) {
    if (text.size() != 1) {
        return {};
    }
    const auto c = static_cast<unsigned char>(text[0]);
    if (c >= 'A' && c <= 'Z') {
        return {static_cast<std::uint8_t>(c - 64)};
    }
    if (c >= 'a' && c <= 'z') {
        return {static_cast<std::uint8_t>(c - 96)};
    }
    switch (c) {
    case '[':
        return {27};
    case '\\':
        return {28};
    case ']':
        return {29};
    case '^':
    // Shares its key with '^' on a US keyboard, so the chord also works without Shift.
    case '6':
        return {30};
    case '_':
        return {31};
    case ' ':
        return {0};
    default:
        return {};
    }
}

// While wheel output is open, bytes fill the buffer and each full chunk goes out at once. With
// room for 10, an input of 12 sends a chunk and leaves 2 waiting.
void TerminalView::send(ByteSpan bytes) {
    if (!wheelOutput_) {
        if (auto owner = terminalDelegate_.lock()) {
            owner->send(*this, bytes);
        }
        return;
    }
    while (!bytes.empty()) {
        // Room is above zero on each pass, because a full buffer is cleared at the end of the pass
        // that filled it.
        const std::size_t room = wheelOutputChunk - wheelOutput_->size();
        const std::size_t piece = std::min(room, bytes.size());
        wheelOutput_->insert(wheelOutput_->end(), bytes.begin(),
                             bytes.begin() + static_cast<std::ptrdiff_t>(piece));
        bytes = bytes.subspan(piece);
        if (wheelOutput_->size() == wheelOutputChunk) {
            if (auto owner = terminalDelegate_.lock()) {
                owner->send(*this, *wheelOutput_);
            }
            wheelOutput_->clear();
        }
    }
}

void TerminalView::beginWheelOutput() {
    // A second begin keeps the bytes already gathered.
    if (!wheelOutput_) {
        wheelOutput_.emplace();
        wheelOutput_->reserve(wheelOutputChunk);
    }
}

void TerminalView::flushWheelOutput() {
    // Gathering ends before the delegate is called, so anything sent from within that call goes
    // straight out.
    auto pending = std::exchange(wheelOutput_, std::nullopt);
    if (pending && !pending->empty()) {
        if (auto owner = terminalDelegate_.lock()) {
            owner->send(*this, *pending);
        }
    }
}

} // namespace brisel
