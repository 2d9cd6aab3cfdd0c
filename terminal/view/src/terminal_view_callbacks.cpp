// The view's answers to the emulator: sizes, scrolling, colours, bell, progress reports.
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <utility>

#include <terminal/text/color_conversion.h>
#include <terminal/view/debug_view.h>
#include <terminal/view/progress_bar_view.h>
#include <terminal/view/terminal_edit_actions.h>
#include <terminal/view/terminal_view.h>

namespace brisel {

// Carries the emulator's notices into the view and on to its owner. The owner is a weak pointer
// locked for each call, so notices to one that is gone are dropped. Scroll moves made during a
// feed are gathered in a flag and told once, either after the feed or when synchronized output
// ends. Colour changes pass through the native colour setters and then refresh the layout. The
// visual bell and progress reports change child widgets and rely on one-shot timers to take them
// down again.
void TerminalView::showCursor() {
    updateCaretView();
}

void TerminalView::hideCursor() {
    caretView_->hide();
}

void TerminalView::titleChanged(const std::string& title) {
    if (auto owner = terminalDelegate_.lock()) {
        owner->titleChanged(*this, title);
    }
}

void TerminalView::sizeChanged() {
    if (auto owner = terminalDelegate_.lock()) {
        owner->sizeChanged(*this, static_cast<int>(terminal_->cols()),
                           static_cast<int>(terminal_->rows()));
    }
    refreshScroller();
}

void TerminalView::scrolled() {
    refreshScroller();
    if (auto owner = terminalDelegate_.lock()) {
        owner->scrolled(*this, scrollPosition());
    }
}

void TerminalView::didLineFeed() {
    // prepareForFeed() reads the mouse mode only before a feed; testing it at each line feed also
    // catches a mode that was switched on within the same feed.
    if (allowMouseReporting && terminal_->mouseMode() != MouseMode::off && selection_->active()) {
        selection_->setActive(false);
    }
}

void TerminalView::synchronizedOutputChanged(bool active) {
    // Nothing to do at the start: scheduleDisplay() and updateDisplay() hold back by themselves
    // while synchronized output is active. The end has to catch up on what they skipped.
    if (active) {
        return;
    }
    // Moves earlier in the same feed are told first, in their order.
    if (std::exchange(scrolledDuringFeed_, false)) {
        scrolled();
    }
    refreshScroller();
    scheduleDisplay();
    // The owner gets the final position even when no move was recorded.
    if (auto owner = terminalDelegate_.lock()) {
        owner->scrolled(*this, scrollPosition());
    }
}

void TerminalView::requestRedraw() {
    const ScreenReader screen = terminal_->screen();
    const BufferRow top = screen.topRow();
    const std::int64_t count = screen.lineCount();
    // The last visible row, clipped to the buffer: top 100 with 24 rows and 110 lines gives
    // min(124, 110) - 1 = 109. The range serves the GPU path, while update() below serves the
    // raster path.
    const BufferRow last = std::min(top + terminal_->rows(), BufferRow(count)) - 1;
    if (count > 0 && last >= top) {
        mergeGlDirtyRange(top, last);
    }
    QWidget::update();
    // The selection asks for a redraw on each change: the actions follow it.
    if (editActions_ != nullptr) {
        editActions_->updateEnabled();
    }
}

void TerminalView::cursorStyleChanged(CursorStyle style) {
    caretView_->style = style;
    if (const auto& cell = cellDimension()) {
        // One cell wide for now; updateCaretView() widens it again over a wide character or a
        // double-width line.
        caretView_->resize(static_cast<int>(std::ceil(cell->width)),
                           static_cast<int>(std::ceil(cell->height)));
    }
    caretView_->updateAnimation();
}

void TerminalView::currentDirectoryChanged() {
    if (auto owner = terminalDelegate_.lock()) {
        owner->currentDirectoryChanged(*this, terminal_->hostCurrentDirectory());
    }
}

void TerminalView::copyToClipboard(const Bytes& content) {
    if (auto owner = terminalDelegate_.lock()) {
        owner->copyToClipboard(*this, content);
    }
}

std::optional<Bytes> TerminalView::readClipboard() {
    if (auto owner = terminalDelegate_.lock()) {
        return owner->readClipboard(*this);
    }
    // No owner reads as no answer, which callers can tell from an empty clipboard.
    return std::nullopt;
}

void TerminalView::osc1337Content(ByteSpan content) {
    if (auto owner = terminalDelegate_.lock()) {
        owner->osc1337Content(*this, content);
    }
}

// --- Colours from the emulator ---

void TerminalView::paletteChanged(std::optional<int> index) {
    layout_->styles().clearPaletteEntry(index);
    colorsChanged();
}

void TerminalView::defaultForegroundChanged(const Color& color) {
    // If the change began in setNativeForegroundColor(), its guard makes this call return at once
    // and only the layout refresh below has an effect.
    setNativeForegroundColor(qColor(color));
    if (terminal_) {
        colorsChanged();
    }
}

void TerminalView::defaultBackgroundChanged(const Color& color) {
    setNativeBackgroundColor(qColor(color));
    if (terminal_) {
        colorsChanged();
    }
}

void TerminalView::applyBasePalette(const std::vector<Color>& colors) {
    // Only a full set of 16 colours is installed. With any other count the emulator keeps its
    // palette, yet the styles and layout are still refreshed.
    if (colors.size() == 16) {
        ColorTable table;
        table.reserve(colors.size());
        for (const Color& color : colors) {
            table.push_back(std::make_shared<Color>(color));
        }
        terminal_->installColors(table); // rebuilds the palette without a notice
    }
    // As installing sends no notice, this does by hand what paletteChanged() would do, for all
    // entries.
    layout_->styles().clearPaletteEntry(std::nullopt);
    colorsChanged();
}

void TerminalView::setDefaultForeground(const Color& color) {
    setNativeForegroundColor(qColor(color));
    colorsChanged();
}

void TerminalView::setDefaultBackground(const Color& color) {
    setNativeBackgroundColor(qColor(color));
    colorsChanged();
}

// --- Bell ---

void TerminalView::ringBell() {
    const bool sound = bellStyle == BellStyle::sound || bellStyle == BellStyle::soundAndVisual;
    const bool visual = bellStyle == BellStyle::visual || bellStyle == BellStyle::soundAndVisual;
    if (sound) {
        if (auto owner = terminalDelegate_.lock()) {
            owner->ringBell(*this);
        }
    }
    if (visual) {
        flashVisualBell();
    }
}

void TerminalView::flashVisualBell() {
    // The overlay is made at the first visual bell and then reused. It lets mouse events through,
    // so clicks and drags still reach the terminal during a flash.
    if (bellFlash_ == nullptr) {
        // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the view
        bellFlash_ = new QWidget(this);
        bellFlash_->setAttribute(Qt::WA_TransparentForMouseEvents);
        bellFlash_->setAutoFillBackground(true);
    }
    QPalette flash = bellFlash_->palette();
    QColor color = nativeFg_;
    // Partly transparent, so the text stays visible beneath the flash.
    color.setAlphaF(0.35f);
    flash.setColor(QPalette::Window, color);
    bellFlash_->setPalette(flash);
    bellFlash_->setGeometry(rect());
    bellFlash_->show();
    // updateCaretView() raises the caret on its passes, so the overlay has to be brought to the
    // front at every bell.
    bellFlash_->raise();
    bellTimer_->start(std::chrono::milliseconds(200), [this] {
        if (bellFlash_ != nullptr) {
            bellFlash_->hide();
        }
    });
}

bool TerminalView::visualBellShowing() const {
    return bellFlash_ != nullptr && bellFlash_->isVisible();
}

// --- Progress reports (OSC 9;4) ---

void TerminalView::applyProgressReport(const ProgressReport& report) {
    // Widgets, timers and lastProgressValue_ belong to the view's thread. A report from another
    // thread is copied and queued there, and dropped if the view is gone by then.
    if (QThread::currentThread() != thread()) {
        QPointer<TerminalView> view(this);
        QMetaObject::invokeMethod(
            this,
            [view, report] {
                if (view) {
                    view->applyProgressReport(report);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    std::optional<std::uint8_t> shown;
    switch (report.state) {
    case ProgressReportState::remove:
        clearProgressReport();
        // Returns before the timer restart below, since a removed bar has nothing left to expire.
        return;
    case ProgressReportState::set:
        // A set report without a value counts as 0, and that 0 replaces the remembered value.
        shown = report.progress.value_or(0);
        lastProgressValue_ = shown;
        break;
    case ProgressReportState::error:
        // An error without a value keeps the last one: after a set to 40 the bar stays at 40. With
        // nothing remembered it is shown without a value.
        shown = report.progress ? report.progress : lastProgressValue_;
        if (shown) {
            lastProgressValue_ = shown;
        }
        break;
    case ProgressReportState::indeterminate:
        // The remembered value is left alone, so a later error or pause can still show it.
        break;
    case ProgressReportState::pause:
        // Like an error, but with nothing remembered a pause shows a full bar, and that 100 is
        // then remembered.
        shown = report.progress ? *report.progress : lastProgressValue_.value_or(100);
        lastProgressValue_ = shown;
        break;
    }
    progressBarView_->update(report.state, shown);
    // Each report that shows the bar starts the expiry again, so a program that exits without
    // removing its progress does not leave the bar up for good.
    restartProgressReportTimer();
}

void TerminalView::restartProgressReportTimer() {
    progressReportTimer_->start(std::chrono::nanoseconds(progressExpiryNs),
                                [this] { clearProgressReport(); });
}

void TerminalView::clearProgressReport() {
    progressReportTimer_->cancel();
    // Forgotten together with the bar, so an error or pause in the next run does not pick up a
    // stale value.
    lastProgressValue_.reset();
    progressBarView_->update(ProgressReportState::remove, std::nullopt);
}

// --- Debug overlay ---

void TerminalView::setDebugOverlayShown(bool shown) {
    if (shown && debug_ == nullptr) {
        debug_ = std::make_unique<TerminalDebugView>(*this);
        debug_->show();
        debug_->raise();
        // displayPass() refreshes the overlay only at the next pass, so its first content is
        // produced here.
        debug_->refresh();
    } else if (!shown && debug_ != nullptr) {
        debug_.reset();
    }
}

} // namespace brisel
