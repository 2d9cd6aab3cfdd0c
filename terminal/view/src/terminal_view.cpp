// Construction, state and the properties owners set.
#include <QApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <terminal/text/color_conversion.h>
#include <terminal/view/debug_view.h>
#include <terminal/view/find_bar_view.h>
#include <terminal/view/progress_bar_view.h>
#include <terminal/view/terminal_edit_actions.h>
#include <terminal/view/terminal_view.h>

#include "gl_hosting.h"
#include "painter_row_cache.h"
#include "reduce_motion_setting.h"
#include "terminal_view_emulator_delegate.h"

namespace brisel {

// Assembles the terminal widget, holds the properties its owner sets and routes Qt's events. The
// constructor makes the timers, scroll bar, text layout, emulator, caret and input helpers in an
// order later steps rely on, and the destructor releases the GPU renderer before the emulator it
// reads. Colour setters store the value, then hand it to the layout styles and the emulator, which
// may call back into them. Focus, activation and visibility events drive the caret animation and
// the text blink timer. A resize places the children before the grid is recomputed, and painting
// goes either to the GPU view or to a QPainter pass over the rows.
void TerminalViewDelegate::ringBell(TerminalView&) {
    QApplication::beep();
}

// Each service the environment leaves out gets a default here, so the body can use timing_ and the
// layout can use fonts_ without a null check.
TerminalView::TerminalView(QWidget* parent, std::optional<QFont> font, TerminalOptions options,
                           TerminalViewEnvironment environment)
    : QWidget(parent), startupOptions_(std::move(options)),
      mediaPolicy_(std::move(environment.mediaPolicy)),
      timing_(environment.timing ? std::move(environment.timing) : makeQtViewTiming()),
      fonts_(environment.fonts ? std::move(environment.fonts) : std::make_shared<FontService>()),
      findPasteboard_(environment.findPasteboard ? std::move(environment.findPasteboard)
                                                 : FindPasteboard::application()),
      font_(font ? *font : FontService::defaultFont()) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before a paint event, so whatever draws the view has to
    // cover the whole exposed area or old pixels stay.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Motion without a button is delivered only while something needs it (the pointer's
    // tracking); the I-beam is the cursor over the whole view.
    setCursor(Qt::IBeamCursor);
    // The timers come before setupTerminal(): as soon as terminal_ is set, a callback that reaches
    // scheduleDisplay() starts displayTimer_. Only the text blink repeats; display, progress
    // expiry and bell each fire once per start.
    displayTimer_ = timing_->makeTimer(ViewTiming::Repeat::no);
    textBlinkTimer_ = timing_->makeTimer(ViewTiming::Repeat::yes);
    progressReportTimer_ = timing_->makeTimer(ViewTiming::Repeat::no);
    bellTimer_ = timing_->makeTimer(ViewTiming::Repeat::no);
    // Before the emulator: its set-up already reports the mouse mode.
    pointer_ = std::make_unique<TerminalViewPointer>(*this);
    // setupTerminal() passes this delegate to the emulator's constructor, so it has to exist
    // first.
    emulatorDelegate_ = std::make_shared<TerminalViewEmulatorDelegate>(this);
    // The scroll bar precedes the size computation because scrollerWidth() on the next line
    // measures it.
    setupScroller();
    // The text area is what the scroll bar leaves: a width of 100 with a 15 pixel bar gives 85.
    // The clamp keeps a view narrower than its bar at 0 instead of a negative width.
    const int usableWidth = std::max(0, width() - static_cast<int>(scrollerWidth()));
    setupTerminal(QSize(usableWidth, height()));
    setupProgressBar();
    setAttribute(Qt::WA_InputMethodEnabled);
    // These helpers arrive after the emulator has already begun calling back, which is why
    // requestRedraw() tests editActions_ and updateCaretView() tests keyboard_ for null.
    keyboard_ = std::make_unique<TerminalKeyboardInput>(*this);
    editActions_ = std::make_unique<TerminalEditActions>(*this);
    glHosting_ = std::make_unique<GlHosting>(*this);
    rowCache_ = std::make_unique<PainterRowCache>();
    // Key-window changes reach the widget as activation events (changeEvent).
    applicationStateConnection_ =
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                         [this](Qt::ApplicationState) { updateTextBlinkTimer(); });
    // updateTextBlinkTimer() returns early until this flag is set, so calls made during
    // construction do nothing; the call below is the first that can start the timer.
    textBlinkObserversInstalled_ = true;
    watchReduceMotionSetting(this);
    updateTextBlinkTimer();
}

TerminalView::~TerminalView() {
    // The GPU renderer reads the emulator: it goes first.
    glHosting_.reset();
    // The QPointer clears only in QObject's destructor, after the emulator member is gone.
    emulatorDelegate_->detach();
    editActions_.reset(); // selection changes during teardown find no actions to update
    // The timers' callbacks capture this, so none may fire once teardown has begun.
    progressReportTimer_->cancel();
    displayTimer_->cancel();
    bellTimer_->cancel();
    removeTextBlinkObservers();
}

// The bar starts disabled with an empty range; refreshScroller() sets its state later. User
// actions are turned into view scrolling, and the view's position, not the bar's own value, stays
// the authority.
void TerminalView::setupScroller() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the view
    scroller_ = new QScrollBar(Qt::Vertical, this);
    scroller_->setEnabled(false);
    scroller_->setRange(0, 0);
    scroller_->setPageStep(1);
    // Qt emits actionTriggered after moving sliderPosition but before value follows, so the
    // handler below has to read sliderPosition() to see where the user is heading.
    QObject::connect(scroller_, &QScrollBar::actionTriggered, this, [this](int action) {
        switch (action) {
        case QAbstractSlider::SliderPageStepSub:
            pageUp();
            break;
        case QAbstractSlider::SliderPageStepAdd:
            pageDown();
            break;
        case QAbstractSlider::SliderMove:
        case QAbstractSlider::SliderSingleStepAdd:
        case QAbstractSlider::SliderSingleStepSub: {
            const int maximum = scroller_->maximum();
            // Converts the slider to a fraction of the scrollable range: position 50 of 200 gives
            // 0.25. An empty range gives 0.0 rather than a division by zero.
            const double position =
                maximum > 0 ? static_cast<double>(scroller_->sliderPosition()) / maximum : 0.0;
            scrollToPosition(position);
            break;
        }
        default:
            break;
        }
    });
    // Page actions change the value themselves; keep it where the view scrolled.
    QObject::connect(scroller_, &QScrollBar::valueChanged, this, [this](int) {
        // refreshScroller() may set the value again; without the blocker that would emit
        // valueChanged and enter this handler recursively.
        const QSignalBlocker blocker(scroller_);
        refreshScroller();
    });
}

// The order matters: the layout supplies the cell size, the cell size gives the grid, and the
// selection, search and caret are built on the finished emulator.
void TerminalView::setupTerminal(QSize usable) {
    layout_ = std::make_unique<TerminalTextLayout>(*fonts_, static_cast<TextLayoutHost&>(*this),
                                                   font_, QColor(Qt::gray), QColor(Qt::black));
    layout_->resetCaches();
    layout_->fontsChanged();
    TerminalOptions working = startupOptions_;
    // The optional is dereferenced unchecked, so the layout must have measured its font by this
    // point.
    const CellSize cell = *layout_->cellDimension();
    // A view of size 0 by 0 keeps the columns and rows from the startup options. Otherwise partial
    // cells are cut off: 500 pixels at 8.4 per cell is 59.5, so 59 columns.
    if (usable.width() != 0 || usable.height() != 0) {
        working.cols = static_cast<int>(usable.width() / cell.width);
        working.rows = static_cast<int>(usable.height() / cell.height);
    }
    inlineImages_ = std::make_shared<TerminalInlineImages>(mediaPolicy_);
    TerminalServices services;
    services.imageHooks = inlineImages_;
    terminal_ =
        std::make_unique<Terminal>(emulatorDelegate_, std::move(working), std::move(services));
    terminal_->setBackgroundColor(Color(0, 0, 0));
    terminal_->setForegroundColor(Color(0x8a3d, 0x8a3d, 0x8a3d));
    selection_ = std::make_shared<SelectionService>(*terminal_);
    terminal_->registerSelection(selection_);
    // The search clock counts in seconds, so 2,500,000,000 ns becomes 2.5. The lambda keeps its
    // own copy of timing_ and does not depend on the view pointer.
    search_ = std::make_unique<SearchService>(
        *terminal_, [timing = timing_] { return static_cast<double>(timing->uptimeNs()) / 1e9; });
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the view
    caretView_ = new CaretView(this, terminal_->options().cursorStyle);
    // Rounded up so the caret covers a fractional cell completely: a width of 8.4 gives 9 pixels.
    caretView_->setGeometry(0, 0, static_cast<int>(std::ceil(cell.width)),
                            static_cast<int>(std::ceil(cell.height)));
    caretView_->caretColor = nativeFg_;
    setLayerBackground(nativeBg_);
    QWidget::update();
}

void TerminalView::setupProgressBar() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the view
    progressBarView_ = new TerminalProgressBarView(this);
    progressBarView_->setGeometry(0, 0, width(), 2);
}

// The scroll bar and progress bar exist from construction on, while the debug overlay, bell flash
// and find bar are made on demand and may be null. The bar is placed by its style extent, not by
// scrollerWidth(), so a hidden one keeps a usable geometry.
void TerminalView::layoutChildren() {
    const int bar = scrollerExtent();
    scroller_->setGeometry(width() - bar, 0, bar, height());
    progressBarView_->setGeometry(0, 0, width(), 2);
    if (debug_ != nullptr) {
        debug_->setGeometry(rect());
    }
    if (bellFlash_ != nullptr) {
        bellFlash_->setGeometry(rect());
    }
    if (findBar_ != nullptr) {
        findBar_->place(textArea());
    }
}

int TerminalView::scrollerExtent() const {
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller_);
}

// An explicitly hidden bar takes no room, which gives its width back to the columns in the size
// computations.
double TerminalView::scrollerWidth() const {
    // Only an explicit hide counts: children read as hidden until their window is shown.
    const bool hidden = scroller_ != nullptr && scroller_->isHidden() &&
                        scroller_->testAttribute(Qt::WA_WState_ExplicitShowHide);
    return hidden ? 0.0 : scrollerExtent();
}

// The widget's own ratio is trusted only when it has a native window handle of its own. Otherwise
// the primary screen answers, and without a screen the own ratio if positive, else 1.0.
double TerminalView::backingScale() const {
    const double own = devicePixelRatioF();
    if (own > 0 && windowHandle() != nullptr) {
        return own;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        return screen->devicePixelRatio();
    }
    return own > 0 ? own : 1.0;
}

// Gives the cell in device pixels, each side rounded separately: 8.4 by 17 at scale 2 is 16.8 by
// 34, so 17 by 34. Outside a native window the scale is taken as 1.
std::pair<int, int> TerminalView::cellPixelSize() const {
    const CellSize cell = *cellDimension();
    const double scale =
        window() != nullptr && window()->windowHandle() != nullptr ? backingScale() : 1.0;
    return {static_cast<int>(roundHalfAway(cell.width * scale)),
            static_cast<int>(roundHalfAway(cell.height * scale))};
}

// The reverse of the grid computation in setupTerminal(): 80 columns of 8.4 plus a 15 pixel bar is
// 687. Rounding up keeps the last column or row from being lost when the size is divided into
// cells again.
QSize TerminalView::optimalFrameSize() const {
    const CellSize cell = *cellDimension();
    const double bar = scrollerWidth();
    return {static_cast<int>(std::ceil(cell.width * static_cast<double>(terminal_->cols()) + bar)),
            static_cast<int>(std::ceil(cell.height * static_cast<double>(terminal_->rows())))};
}

void TerminalView::setFont(const QFont& font) {
    font_ = font;
    layout_->setFont(font);
    selection_->setActive(false);
}

void TerminalView::resetFont() {
    font_ = FontService::defaultFont();
    layout_->setFont(font_);
}

// --- Colours ---

void TerminalView::setNativeForegroundColor(const QColor& color) {
    // The emulator can answer setForegroundColor() with defaultForegroundChanged(), which calls
    // this setter again. The flag ends that nested call, so the two sides do not notify each other
    // in a loop.
    if (settingFg_) {
        return;
    }
    settingFg_ = true;
    nativeFg_ = color;
    layout_->styles().setNativeForeground(color);
    terminal_->setForegroundColor(terminalColor(color));
    settingFg_ = false;
}

void TerminalView::setNativeBackgroundColor(const QColor& color) {
    // Same guard as for the foreground, here against defaultBackgroundChanged().
    if (settingBg_) {
        return;
    }
    settingBg_ = true;
    nativeBg_ = color;
    layout_->styles().setNativeBackground(color);
    terminal_->setBackgroundColor(terminalColor(color));
    settingBg_ = false;
    // With reversed colours the native foreground is what fills the background, so the widget
    // palette has to follow the swap.
    setLayerBackground(terminal_->reverseColors() ? nativeFg_ : nativeBg_);
}

// The opacity lives in the alpha of nativeBg_, so a later setNativeBackgroundColor() replaces it
// along with the colour. Values outside 0 to 1 are clamped: 1.5 becomes 1.0.
void TerminalView::setBackgroundOpacity(double opacity) {
    QColor color = nativeBg_;
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    setNativeBackgroundColor(color);
    colorsChanged();
}

void TerminalView::useSystemTextColors() {
    setNativeForegroundColor(palette().color(QPalette::Text));
    setNativeBackgroundColor(palette().color(QPalette::Base));
}

QColor TerminalView::effectiveForegroundColor() const {
    return terminal_->reverseColors() ? nativeBg_ : nativeFg_;
}

QColor TerminalView::effectiveBackgroundColor() const {
    return terminal_->reverseColors() ? nativeFg_ : nativeBg_;
}

void TerminalView::setLayerBackground(const QColor& color) {
    QPalette background = palette();
    background.setColor(QPalette::Window, color);
    setPalette(background);
    QWidget::update();
}

void TerminalView::colorsChanged() {
    layout_->colorsChanged(terminal_->screen());
}

QColor TerminalView::caretColor() const {
    return caretView_->caretColor;
}

void TerminalView::setCaretColor(const QColor& color) {
    // Once this is false, updateCaretView() stops overwriting the caret colour with the effective
    // foreground.
    cursorColorIsDefault_ = false;
    caretView_->caretColor = color;
    caretView_->update();
}

std::optional<QColor> TerminalView::caretTextColor() const {
    return caretView_->caretTextColor;
}

void TerminalView::setCaretTextColor(const std::optional<QColor>& color) {
    cursorTextColorIsDefault_ = !color.has_value();
    caretView_->caretTextColor = color;
    caretView_->update();
}

void TerminalView::setCaretColors(const std::optional<Color>& caret,
                                  const std::optional<Color>& text) {
    if (caret) {
        setCaretColor(qColor(*caret));
    } else {
        // Back to following the text: the colour is set at once here, and updateCaretView() renews
        // it on later passes, so it also tracks reversed colours.
        cursorColorIsDefault_ = true;
        caretView_->caretColor = effectiveForegroundColor();
        caretView_->update();
    }
    if (text) {
        setCaretTextColor(qColor(*text));
    } else {
        cursorTextColorIsDefault_ = true;
        caretView_->caretTextColor.reset();
        caretView_->update();
    }
}

void TerminalView::setSelectedTextBackgroundColor(const QColor& color) {
    selectedBg_ = color;
    // A new colour changes no buffer row, and updateDisplay() repaints nothing when no row is
    // dirty, so the rows are marked before the pass is scheduled.
    markAllRowsDirty();
    scheduleDisplay();
}

void TerminalView::setSelectedTextForegroundColor(const QColor& color) {
    selectedFg_ = color;
    markAllRowsDirty();
    scheduleDisplay();
}

// --- Focus ---

bool TerminalView::hasFocus() const {
    // Outside a native window the stored flag alone; inside, the window must be active too.
    if (window()->windowHandle() == nullptr) {
        return hasFocus_;
    }
    return hasFocus_ && isActiveWindow();
}

// Focus is kept in step in three places: hasFocus_ for queries, the caret's own flag for its
// animation, and the emulator, which the focus events tell right after this call.
void TerminalView::setHasFocus(bool focused) {
    hasFocus_ = focused;
    caretView_->focused = focused;
    caretView_->updateAnimation();
    redrawGlCursor();
}

void TerminalView::redrawGlCursor() {
    // The GPU path draws the cursor in its frame: a focus or key-window change needs one, as
    // the caret repaints itself.
    if (glHosting_ && glHosting_->drawsWithGl()) {
        glHosting_->requestDisplay();
    }
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    setHasFocus(true);
    terminal_->setFocusState(true);
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    setHasFocus(false);
    terminal_->setFocusState(false);
}

void TerminalView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // hasFocus() also depends on the window being active, so its answer can change here without
    // any focus event.
    if (event->type() == QEvent::ActivationChange) {
        caretView_->updateAnimation();
        redrawGlCursor();
        updateTextBlinkTimer();
    }
}

void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (glHosting_ && glHosting_->useGlRenderer()) {
        glHosting_->observeWindow();
    }
    // The blink timer runs only while the view is visible, so showing and hiding both evaluate it
    // again.
    updateTextBlinkTimer();
}

void TerminalView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTextBlinkTimer();
}

// --- Drawing entry ---

void TerminalView::paintEvent(QPaintEvent* event) {
    if (glHosting_ && glHosting_->drawsWithGl()) {
        // Qt paints the view under the GPU view whenever a raster child over it (the scroller)
        // repaints along with a frame: asking for another frame then would compose the window
        // twice.
        if (!glHosting_->frameRequested()) {
            glHosting_->requestDisplay();
        }
        return;
    }
    QPainter painter(this);
    // The owner is called on both sides of the row drawing, with false before and true after. It
    // is held weakly and locked afresh each time, so one that is gone is skipped.
    if (auto owner = terminalDelegate_.lock()) {
        owner->drawPass(*this, false);
    }
    drawRows(painter, event->rect());
    if (auto owner = terminalDelegate_.lock()) {
        owner->drawPass(*this, true);
    }
}

void TerminalView::drawRows(QPainter& painter, const QRect& dirty) {
    drawWithPainter(painter, terminal_->screen().topRow(), dirty);
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (glHosting_) {
        glHosting_->viewResized();
    }
    layoutChildren();
    // Without a layout or a measured cell there is no grid to derive from the new size.
    if (!layout_ || !cellDimension()) {
        return;
    }
    // This may change the grid, so the caret is placed only afterwards.
    processSizeChange(size());
    QWidget::update();
    updateCaretView();
}

// --- Caret ---

void TerminalView::updateCaretCell(const CellSize& cell) {
    // The caret is created near the end of setupTerminal(), so a cell size reported earlier finds
    // none; setupTerminal() then sizes it itself.
    if (caretView_ == nullptr) {
        return;
    }
    caretView_->resize(static_cast<int>(std::ceil(cell.width)),
                       static_cast<int>(std::ceil(cell.height)));
}

} // namespace brisel
