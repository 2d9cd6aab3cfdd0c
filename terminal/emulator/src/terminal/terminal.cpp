/*
 * Runs the terminal's life cycle: bytes fed in go through the parser to the dispatcher, which acts
 * on the terminal's state. Two buffers, normal and alternate, exist throughout, and buffer_ points
 * at the one in use, so replacing or switching a buffer has to keep that pointer valid. Resizes,
 * resets and switches also keep cursor, tab stops and dirty range in step. The rest handles
 * synchronized output with its timeout, the references held on interned hyperlinks, and the
 * hand-over of image commands to optional hooks.
 */
#include <algorithm>

#include "terminal/terminal_dispatch.h"

namespace brisel {

// Only the outermost call locks the delegate, and it keeps that strong reference for the whole
// parse. A feed made while another is running goes straight to the parser and leaves the reference
// to the outer call.
void Terminal::feed(ByteSpan bytes) {
    if (feedNesting_ > 0) {
        parser_.parse(bytes);
        return;
    }
    feedingDelegate_ = tdel.lock();
    // Doing this in a destructor restores the count and lets go of the delegate even if the parser
    // throws.
    struct Release {
        Terminal& terminal;
        ~Release() {
            --terminal.feedNesting_;
            terminal.feedingDelegate_.reset();
        }
    };
    // The count goes up before the guard exists, since the guard's destructor lowers it
    // unconditionally.
    ++feedNesting_;
    const Release release{*this};
    parser_.parse(bytes);
}

Terminal::Terminal(std::weak_ptr<TerminalDelegate> delegate, TerminalOptions options,
                   TerminalServices services)
    : options_(std::move(options)), dispatch_(std::make_unique<TerminalDispatch>(*this)),
      parser_(nullptr), tdel(std::move(delegate)),
      synchronizedOutputTimer(std::move(services.timer)),
      imageHooks(std::move(services.imageHooks)) {
    // Must come before the buffers are built, because both take the bidi state in their
    // constructor.
    currentBidiState_ = options_.initialBidiState;
    bidiArrowKeySwap_ = options_.initialBidiArrowKeySwap;
    normalBuffer_ = std::make_unique<Buffer>(static_cast<int>(cols_), static_cast<int>(rows_),
                                             static_cast<int>(tabStopWidth_), options_.scrollback,
                                             currentBidiState_);
    if (normalBuffer_->lines().count() == 0) {
        normalBuffer_->fillViewportRows();
    }
    altBuffer_ =
        std::make_unique<Buffer>(static_cast<int>(cols_), static_cast<int>(rows_),
                                 static_cast<int>(tabStopWidth_), std::nullopt, currentBidiState_);
    // Has to be set before resetState, which writes the scroll region and margins through this
    // pointer.
    buffer_ = normalBuffer_.get();
    parser_.setSink(dispatch_.get());
    installParserHooks();
    blankLine_ = std::make_shared<BufferLine>(0);
    resetState(ResetKind::construction);
    // The buffers were built before the size of the options was taken: the stops must cover
    // the full width.
    normalBuffer_->resetTabStops(-1, static_cast<int>(tabStopWidth_));
    altBuffer_->resetTabStops(-1, static_cast<int>(tabStopWidth_));
}

Terminal::~Terminal() {
    if (synchronizedOutputTimer != nullptr) {
        synchronizedOutputTimer->cancel();
    }
    // Each code in the set stands for one reference this terminal holds in the shared table, so
    // each is given back once.
    for (const std::uint16_t code : payloadCodes_) {
        TinyAtom::release(code);
    }
}

void Terminal::lineFeedForImage() {
    // The column is put back whatever the line feed did to it, so the slices of a picture stay
    // aligned under each other.
    const int column = buffer_->x();
    dispatch_->lineFeed();
    buffer_->setX(column);
}

void Terminal::indexForImage() {
    dispatch_->index();
}

void Terminal::restoreInitialBidiState() {
    dispatch_->resetBidiState();
}

// The hooks capture this, so they rely on the terminal staying at one address for as long as its
// parser lives.
void Terminal::installParserHooks() {
    parser_.csiHandlerFallback = [this](const Params& pars, ByteSpan collect, std::uint8_t f) {
        logUnknownCsi(pars, collect, f);
    };
    parser_.escHandlerFallback = [this](ByteSpan collect, std::uint8_t f) {
        logUnknownEsc(collect, f);
    };
    parser_.executeHandlerFallback = [this] { logUnknownExecute(); };
    parser_.oscHandlerFallback = [this](std::int64_t code, ByteSpan) { logUnknownOsc(code); };
    parser_.apcHandlerFallback = [this](std::uint8_t first, ByteSpan) { logUnknownApc(first); };
}

// The returned token expires when the held output is released or the terminal is destroyed. A
// holder can therefore lock it to learn whether its hold still stands. Repeated calls share one
// token until then.
std::weak_ptr<Terminal*> Terminal::holdOutput() {
    parser_.hold();
    if (outputHold_ == nullptr) {
        outputHold_ = std::make_shared<Terminal*>(this);
    }
    return outputHold_;
}

Bytes Terminal::releaseHeldOutput() {
    outputHold_.reset();
    return parser_.releaseHeld();
}

void Terminal::registerOscHandler(std::int64_t code, EscapeSequenceParser::OscHandler handler) {
    // A second registration for the same code replaces the first.
    parser_.oscHandlers[code] = std::move(handler);
}

// Brings modes, charsets, attributes and links back to their defaults. A full reset replaces the
// normal buffer, while construction only resizes the two buffers just built. The size is settled
// first because both paths use it.
void Terminal::resetState(ResetKind reset) {
    printHint = PrintHint::unknown;
    keyboardModeNormal_ = {};
    keyboardModeAlt_ = {};
    cols_ = std::max(options_.cols, MINIMUM_COLS);
    rows_ = std::max(options_.rows, MINIMUM_ROWS);
    if (reset == ResetKind::full) {
        rebuildNormalBuffer();
        // An imported state can be narrower than a reset allows; the kept alternate screen
        // must take the size too.
        if (altBuffer_->cols() != cols_ || altBuffer_->rows() != rows_) {
            altBuffer_->resize(static_cast<int>(cols_), static_cast<int>(rows_));
            keepAltBufferWithoutScrollback();
        }
        // If the normal screen was in use, the rebuild has already pointed buffer_ at the fresh
        // buffer and this returns early. Otherwise it switches over and leaves the alternate
        // screen's contents alone.
        activateNormalBuffer(ClearAlt::no);
        resetSemanticState(ClearMarks::yes);
    } else {
        normalBuffer_->resize(static_cast<int>(cols_), static_cast<int>(rows_));
        altBuffer_->resize(static_cast<int>(cols_), static_cast<int>(rows_));
        keepAltBufferWithoutScrollback();
    }
    cursorHidden_ = false;
    applicationKeypad_ = false;
    applicationCursor_ = false;
    // The delegate hears of a palette change only if the colors were in fact reversed.
    if (reverseColors_) {
        reverseColors_ = false;
        markScreenDirty();
        if (auto d = delegate()) {
            d->paletteChanged(*this, std::nullopt);
        }
    }
    originMode_ = false;
    printModes_.marginMode = false;
    printModes_.insertMode = false;
    printModes_.wraparound = true;
    bracketedPasteMode_ = false;
    alternateScrollMode_ = true;
    gCharsets_ = {};
    charset_ = nullptr;
    gcharset_ = 0;
    gLevel_ = 0;
    curAttr_ = Attribute{};
    setMouseMode(MouseMode::off);
    mouseShiftCapture_ = false;
    // On both paths buffer_ is the normal screen by now. The limits are inclusive, so 24 rows give
    // 0 to 23.
    buffer_->setScrollTop(0);
    buffer_->setScrollBottom(static_cast<int>(rows_) - 1);
    buffer_->setMarginLeft(0);
    buffer_->setMarginRight(static_cast<int>(cols_) - 1);
    cc_.send8bit = false;
    conformance_ = TerminalConformance::vt500;
    allow80To132_ = false;
    xtermTitleSetUtf_ = xtermTitleSetHex_ = xtermTitleQueryUtf_ = xtermTitleQueryHex_ = false;
    pendingHyperlink_.reset();
    resolvedHyperlink_.reset();
    cursorBlink_ = false;
    lineFeedMode_ = options_.convertEol;
    lastPrinted_.reset();
}

// Notifies the delegate on every call, even when the mode stays the same, so a reset reports it
// too.
void Terminal::setMouseMode(MouseMode mode) {
    mouseMode_ = mode;
    if (auto d = delegate()) {
        d->mouseTrackingChanged(*this);
    }
}

void Terminal::rebuildNormalBuffer() {
    const bool wasActive = buffer_ == normalBuffer_.get();
    auto fresh = std::make_unique<Buffer>(static_cast<int>(cols_), static_cast<int>(rows_),
                                          static_cast<int>(tabStopWidth_), options_.scrollback,
                                          currentBidiState_);
    if (fresh->lines().count() == 0) {
        fresh->fillViewportRows();
    }
    fresh->resetTabStops(-1, static_cast<int>(tabStopWidth_));
    // The active screen must stay valid while the old normal screen goes away.
    // A reset on the normal screen starts the fresh screen at home; one on the alternate
    // screen takes the alternate cursor when the fresh screen is activated.
    if (wasActive) {
        buffer_ = fresh.get();
    }
    normalBuffer_ = std::move(fresh);
}

// A screen switch ends the prompt input in progress on both screens.
void Terminal::endSemanticInputOnScreenSwitch() {
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()}) {
        b->setSemanticInput(SemanticInputState::submitted);
        // Only prompt and input content turn into output; any other kind is left as it is.
        if (b->semanticContent().content == SemanticContent::Case::prompt ||
            b->semanticContent().content == SemanticContent::Case::input) {
            b->setSemanticContent(SemanticContent::output());
        }
    }
}

void Terminal::activateAltBuffer(std::optional<Attribute> fill) {
    printHint = PrintHint::unknown;
    if (buffer_ == altBuffer_.get()) {
        return;
    }
    endSemanticInputOnScreenSwitch();
    // The cursor keeps its place across the switch. The fill attribute matters only when the
    // alternate screen has no lines yet; existing lines are kept as they are.
    altBuffer_->setX(normalBuffer_->x());
    altBuffer_->setY(normalBuffer_->y());
    if (altBuffer_->lines().count() == 0) {
        altBuffer_->fillViewportRows(fill.value_or(Attribute{}));
    }
    buffer_ = altBuffer_.get();
    if (imageHooks != nullptr) {
        imageHooks->pruneAlternateScreenImages(*this);
    }
}

void Terminal::activateNormalBuffer(ClearAlt clearAlt) {
    printHint = PrintHint::unknown;
    if (buffer_ == normalBuffer_.get()) {
        return;
    }
    endSemanticInputOnScreenSwitch();
    normalBuffer_->setX(altBuffer_->x());
    normalBuffer_->setY(altBuffer_->y());
    if (clearAlt == ClearAlt::yes) {
        // Pruning comes before the clear and before buffer_ moves, so the hooks still find the
        // alternate screen current and its lines in place.
        if (imageHooks != nullptr) {
            imageHooks->pruneAlternateScreenImages(*this);
        }
        altBuffer_->clear();
    }
    buffer_ = normalBuffer_.get();
}

// Sizes are raised to at least 2 columns and 1 row, so a request for 0 by 0 becomes 2 by 1. The
// comparison with the current size follows, so such a request does nothing if the terminal is
// already that small.
void Terminal::resize(std::int64_t newCols, std::int64_t newRows) {
    newCols = newCols < 3 ? 2 : newCols;
    newRows = newRows < 2 ? 1 : newRows;
    if (newCols == cols_ && newRows == rows_) {
        return;
    }
    // Ends the synchronized update before anything changes, so the delegate is told while the old
    // size still holds.
    endSynchronizedOutput();
    // Kept because cols_ is overwritten before the tab stops are reset, and that reset needs the
    // old width.
    const std::int64_t oldCols = cols_;
    resizeBuffers(newCols, newRows);
    // The options take the size as well, since a later reset reads it from there and would
    // otherwise return to the old one.
    cols_ = options_.cols = newCols;
    rows_ = options_.rows = newRows;
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()}) {
        b->resetTabStops(static_cast<int>(oldCols), static_cast<int>(tabStopWidth_));
    }
    markRowDirty(0);
    markRowDirty(rows_ - 1);
}

void Terminal::resizeBuffers(std::int64_t newCols, std::int64_t newRows) {
    printHint = PrintHint::unknown;
    Buffer::SavedCursor saved = normalBuffer_->savedCursor();
    // The saved cursor keeps its distance from the live cursor. Saved at row 15 with the cursor at
    // 20, the distance is -5; if the resize moves the cursor to 10, the saved row becomes 5. It
    // never goes below 0.
    const int distance = saved.y - normalBuffer_->y();
    normalBuffer_->resize(static_cast<int>(newCols), static_cast<int>(newRows));
    // Read again so that whatever else the resize did to the saved cursor is kept and only the row
    // is replaced.
    saved = normalBuffer_->savedCursor();
    saved.y = std::max(0, normalBuffer_->y() + distance);
    normalBuffer_->setSavedCursor(saved);
    altBuffer_->resize(static_cast<int>(newCols), static_cast<int>(newRows));
    keepAltBufferWithoutScrollback();
}

// A resize only ever grows a line list; the alternate screen must hold no more than its rows.
void Terminal::keepAltBufferWithoutScrollback() {
    altBuffer_->setScrollback(std::nullopt);
}

void Terminal::clearScrollback() {
    normalBuffer_->discardScrollback();
    releaseUnusedPayloads(); // the screen's lines are all that is left to scan
    markRowDirty(0);
    markRowDirty(rows_ - 1);
}

void Terminal::changeScrollback(std::optional<std::int64_t> lines) {
    normalBuffer_->setScrollback(lines);
    // No limit given is stored as 0, and a later full reset builds the new normal buffer from this
    // value.
    options_.scrollback = lines.value_or(0);
    markRowDirty(0);
    markRowDirty(rows_ - 1);
}

// The dirty area is a single span with a start and an end, so marking the two outer rows takes in
// those between.
void Terminal::markRowsDirty(std::int64_t start, std::int64_t end) {
    markRowDirty(start);
    markRowDirty(end);
}

// Sets both spans outright. With 24 rows and the view at 100, the screen span is 0 to 24 and the
// scroll-invariant one 100 to 124.
void Terminal::markScreenDirty() {
    ++screenGeneration_;
    refreshStart_ = 0;
    refreshEnd_ = rows_;
    scrollInvariantRefreshStart_ = buffer_->yDisp();
    scrollInvariantRefreshEnd_ = buffer_->yDisp() + rows_;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Terminal::dirtyRange() const {
    // These two values together are what clearDirtyRange leaves behind, and they mean that nothing
    // is dirty.
    if (refreshEnd_ == -1 && refreshStart_ == std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return std::pair{refreshStart_, refreshEnd_};
}

std::optional<std::pair<std::int64_t, std::int64_t>> Terminal::scrollInvariantDirtyRange() const {
    if (scrollInvariantRefreshEnd_ == -1 &&
        scrollInvariantRefreshStart_ == std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return std::pair{scrollInvariantRefreshStart_, scrollInvariantRefreshEnd_};
}

void Terminal::clearDirtyRange() {
    refreshStart_ = scrollInvariantRefreshStart_ = std::numeric_limits<std::int64_t>::max();
    refreshEnd_ = scrollInvariantRefreshEnd_ = -1;
}

void Terminal::beginSynchronizedOutput() {
    const bool wasActive = synchronizedOutputActive_;
    synchronizedOutputActive_ = true;
    // Every request starts the timeout over, even during an update in progress, but the delegate
    // is told only when the state changes.
    armSynchronizedOutputTimeout();
    if (!wasActive) {
        if (auto d = delegate()) {
            d->synchronizedOutputChanged(*this, true);
        }
    }
}

void Terminal::armSynchronizedOutputTimeout() {
    // Without a timer there is no deadline, and the update lasts until something ends it
    // explicitly.
    if (synchronizedOutputTimer == nullptr) {
        return;
    }
    // Cancelling first leaves a single deadline running. The seconds are cut to whole
    // milliseconds, so 0.5 becomes 500.
    synchronizedOutputTimer->cancel();
    // The timer belongs to this terminal and is cancelled when it goes away.
    synchronizedOutputTimer->start(
        std::chrono::milliseconds(static_cast<int>(synchronizedOutputTimeoutSeconds * 1000)),
        [this] {
            if (synchronizedOutputActive_) {
                endSynchronizedOutput();
            }
        });
}

void Terminal::endSynchronizedOutput() {
    if (!synchronizedOutputActive_) {
        return;
    }
    // Cleared before the delegate is called, so a call back into this function returns at once.
    // The whole screen is marked because its changes may not have been drawn during the update.
    synchronizedOutputActive_ = false;
    if (synchronizedOutputTimer != nullptr) {
        synchronizedOutputTimer->cancel();
    }
    markRowDirty(0);
    markRowDirty(rows_ - 1);
    if (auto d = delegate()) {
        d->synchronizedOutputChanged(*this, false);
    }
}

// A link is interned only when its code is first asked for. From then on the resolved code is
// returned until the link changes.
std::optional<std::uint16_t> Terminal::activeHyperlinkAtom() {
    if (resolvedHyperlink_ || !pendingHyperlink_) {
        // The member as it stands (none without a link): no optional built on the stack.
        return resolvedHyperlink_;
    }
    auto atom = TinyAtom::intern(*pendingHyperlink_);
    if (!atom && payloadsInternedSinceRelease_ > 0) {
        // The table is full: what this terminal holds for lines gone may be the reason.
        releaseUnusedPayloads();
        atom = TinyAtom::intern(*pendingHyperlink_);
    }
    // Dropped even when interning failed, so a full table is not tried again on each later call;
    // those simply get no link.
    pendingHyperlink_.reset();
    if (!atom) {
        return std::nullopt;
    }
    resolvedHyperlink_ = atom->code;
    if (!payloadCodes_.insert(atom->code).second) {
        TinyAtom::release(atom->code); // the set already holds this code's reference
        return resolvedHyperlink_;
    }
    ++payloadsInternedSinceRelease_;
    if (payloadCodes_.size() >= payloadReleaseAt_) {
        releaseUnusedPayloads();
        // The next release waits until the set has doubled, which keeps scans rare as it grows. If
        // 300 codes survive, the next scan comes at 600, unless the minimum is higher.
        payloadReleaseAt_ = std::max(minimumPayloadReleaseCount, 2 * payloadCodes_.size());
    }
    return resolvedHyperlink_;
}

void Terminal::releaseUnheldPayloads() {
    // Releasing means a scan of the lines, so it waits until enough payloads have been interned to
    // be worth it.
    if (payloadsInternedSinceRelease_ >= payloadsBeforeEraseRelease) {
        releaseUnusedPayloads();
    }
}

void Terminal::removeAllLineImages() {
    auto clearImages = [](Buffer& b) {
        if (!b.hasLinesWithImages()) {
            return;
        }
        for (BufferRow r(0); b.holds(r); ++r) {
            // Rows without a line are passed over before lineAt is reached.
            if (b.lines().peekLine(r.value()) != nullptr && b.lineAt(r).images()) {
                b.clearLineImages(r);
            }
        }
    };
    // While the alternate screen is in use, the images on the normal screen's lines are left in
    // place.
    if (!isCurrentBufferAlternate()) {
        clearImages(*normalBuffer_);
    }
    clearImages(*altBuffer_);
    if (imageHooks != nullptr) {
        imageHooks->removeAllImages(*this);
    }
    markRowDirty(buffer_->scrollTop());
    markRowDirty(buffer_->scrollBottom());
}

std::unique_ptr<DcsHandler> TerminalDispatch::makeDcsHandler(ByteSpan collect,
                                                             std::uint8_t finalByte) {
    // Both sequences end in q and differ in the collected bytes: none means sixel data, a single $
    // a request for a setting. Without image hooks a sixel sequence gets no handler, like any
    // unknown one.
    if (collect.empty() && finalByte == 'q' && terminal_.imageHooks != nullptr) {
        return terminal_.imageHooks->makeSixelHandler(terminal_);
    }
    if (collect.size() == 1 && collect[0] == '$' && finalByte == 'q') {
        return makeSettingRequestHandler(terminal_);
    }
    return nullptr;
}

void TerminalDispatch::handleKittyGraphicsCommand(ByteSpan payload) {
    // The hint is dropped even when no hooks are installed and the command itself is ignored.
    terminal_.printHint = Terminal::PrintHint::unknown;
    if (terminal_.imageHooks != nullptr) {
        terminal_.imageHooks->handleKittyGraphicsCommand(terminal_, payload);
    }
}

} // namespace brisel
