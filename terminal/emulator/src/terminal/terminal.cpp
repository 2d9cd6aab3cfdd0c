#include <algorithm>

#include <terminal/emulator/terminal.h>

namespace brisel {

Terminal::Terminal(std::weak_ptr<TerminalDelegate> delegate, TerminalOptions options,
                   TerminalServices services)
    : options(std::move(options)), parser(nullptr), tdel(std::move(delegate)),
      synchronizedOutputTimer(std::move(services.timer)),
      imageHooks(std::move(services.imageHooks)) {
    currentBidiState = this->options.initialBidiState;
    bidiArrowKeySwap = this->options.initialBidiArrowKeySwap;
    normalBuffer = std::make_unique<Buffer>(static_cast<int>(cols), static_cast<int>(rows),
                                            static_cast<int>(tabStopWidth),
                                            this->options.scrollback, currentBidiState);
    if (normalBuffer->_lines.count() == 0) {
        normalBuffer->fillViewportRows();
    }
    altBuffer =
        std::make_unique<Buffer>(static_cast<int>(cols), static_cast<int>(rows),
                                 static_cast<int>(tabStopWidth), std::nullopt, currentBidiState);
    altBuffer->resetTabStops(-1, static_cast<int>(tabStopWidth));
    buffer = normalBuffer.get();
    parser.setSink(this);
    installParserHooks();
    normalBuffer->resetTabStops(-1, static_cast<int>(tabStopWidth));
    blankLine = std::make_shared<BufferLine>(0);
    resetState(ResetKind::construction);
}

Terminal::~Terminal() {
    if (synchronizedOutputTimer != nullptr) {
        synchronizedOutputTimer->cancel();
    }
    for (const std::uint16_t code : payloadCodes) {
        TinyAtom::release(code);
    }
}

void Terminal::installParserHooks() {
    parser.csiHandlerFallback = [this](const Params& pars, ByteSpan collect, std::uint8_t f) {
        logUnknownCsi(pars, collect, f);
    };
    parser.escHandlerFallback = [this](ByteSpan collect, std::uint8_t f) {
        logUnknownEsc(collect, f);
    };
    parser.executeHandlerFallback = [this] { logUnknownExecute(); };
    parser.oscHandlerFallback = [this](std::int64_t code, ByteSpan) { logUnknownOsc(code); };
    parser.apcHandlerFallback = [this](std::uint8_t first, ByteSpan) { logUnknownApc(first); };
}

void Terminal::registerOscHandler(std::int64_t code, EscapeSequenceParser::OscHandler handler) {
    parser.oscHandlers[code] = std::move(handler);
}

void Terminal::resetState(ResetKind reset) {
    printHint = PrintHint::unknown;
    keyboardModeNormal = {};
    keyboardModeAlt = {};
    cols = std::max(options.cols, MINIMUM_COLS);
    rows = std::max(options.rows, MINIMUM_ROWS);
    if (reset == ResetKind::full) {
        rebuildNormalBuffer();
        // An imported state can be narrower than a reset allows; the kept alternate screen
        // must take the size too.
        if (altBuffer->_cols != cols || altBuffer->_rows != rows) {
            altBuffer->resize(static_cast<int>(cols), static_cast<int>(rows));
            keepAltBufferWithoutScrollback();
        }
        activateNormalBuffer(ClearAlt::no);
        resetSemanticState(ClearMarks::yes);
    } else {
        normalBuffer->resize(static_cast<int>(cols), static_cast<int>(rows));
        altBuffer->resize(static_cast<int>(cols), static_cast<int>(rows));
        keepAltBufferWithoutScrollback();
    }
    cursorHidden = false;
    applicationKeypad = false;
    applicationCursor = false;
    if (reverseColors) {
        reverseColors = false;
        markScreenDirty();
        if (auto d = delegate()) {
            d->paletteChanged(*this, std::nullopt);
        }
    }
    originMode = false;
    marginMode = false;
    insertMode = false;
    wraparound = true;
    for (Buffer* b : {normalBuffer.get(), altBuffer.get()}) {
        b->marginMode = false;
        b->insertMode = false;
        b->wraparound = true;
    }
    bracketedPasteMode = false;
    alternateScrollMode = true;
    gCharsets = {};
    charset = nullptr;
    gcharset = 0;
    gLevel = 0;
    curAttr = Attribute{};
    setMouseMode(MouseMode::off);
    mouseShiftCapture = false;
    buffer->_scrollTop = 0;
    buffer->_scrollBottom = static_cast<int>(rows) - 1;
    buffer->_marginLeft = 0;
    buffer->_marginRight = static_cast<int>(cols) - 1;
    cc.send8bit = false;
    conformance = TerminalConformance::vt500;
    allow80To132 = false;
    xtermTitleSetUtf = xtermTitleSetHex = xtermTitleQueryUtf = xtermTitleQueryHex = false;
    pendingHyperlink.reset();
    resolvedHyperlink.reset();
    cursorBlink = false;
    lineFeedMode = options.convertEol;
}

void Terminal::setMouseMode(MouseMode mode) {
    mouseMode = mode;
    if (auto d = delegate()) {
        d->mouseTrackingChanged(*this);
    }
}

void Terminal::rebuildNormalBuffer() {
    const bool wasActive = buffer == normalBuffer.get();
    auto fresh = std::make_unique<Buffer>(static_cast<int>(cols), static_cast<int>(rows),
                                          static_cast<int>(tabStopWidth), options.scrollback,
                                          currentBidiState);
    if (fresh->_lines.count() == 0) {
        fresh->fillViewportRows();
    }
    fresh->resetTabStops(-1, static_cast<int>(tabStopWidth));
    // The active screen must stay valid while the old normal screen goes away.
    // A reset on the normal screen starts the fresh screen at home; one on the alternate
    // screen takes the alternate cursor when the fresh screen is activated.
    if (wasActive) {
        buffer = fresh.get();
    }
    normalBuffer = std::move(fresh);
}

// A screen switch ends the prompt input in progress on both screens.
void Terminal::endSemanticInputOnScreenSwitch() {
    for (Buffer* b : {normalBuffer.get(), altBuffer.get()}) {
        b->semanticInput = SemanticInputState::submitted;
        if (b->semanticContent.content == SemanticContent::Case::prompt ||
            b->semanticContent.content == SemanticContent::Case::input) {
            b->semanticContent = SemanticContent::output();
        }
    }
}

void Terminal::activateAltBuffer(std::optional<Attribute> fill) {
    printHint = PrintHint::unknown;
    if (buffer == altBuffer.get()) {
        return;
    }
    endSemanticInputOnScreenSwitch();
    altBuffer->setX(normalBuffer->_x);
    altBuffer->setY(normalBuffer->_y);
    if (altBuffer->_lines.count() == 0) {
        altBuffer->fillViewportRows(fill.value_or(Attribute{}));
    }
    buffer = altBuffer.get();
    if (imageHooks != nullptr) {
        imageHooks->pruneAlternateScreenImages(*this);
    }
}

void Terminal::activateNormalBuffer(ClearAlt clearAlt) {
    printHint = PrintHint::unknown;
    if (buffer == normalBuffer.get()) {
        return;
    }
    endSemanticInputOnScreenSwitch();
    normalBuffer->setX(altBuffer->_x);
    normalBuffer->setY(altBuffer->_y);
    if (clearAlt == ClearAlt::yes) {
        if (imageHooks != nullptr) {
            imageHooks->pruneAlternateScreenImages(*this);
        }
        altBuffer->clear();
    }
    buffer = normalBuffer.get();
}

void Terminal::resize(std::int64_t newCols, std::int64_t newRows) {
    newCols = newCols < 3 ? 2 : newCols;
    newRows = newRows < 2 ? 1 : newRows;
    if (newCols == cols && newRows == rows) {
        return;
    }
    endSynchronizedOutput();
    const std::int64_t oldCols = cols;
    resizeBuffers(newCols, newRows);
    cols = options.cols = newCols;
    rows = options.rows = newRows;
    for (Buffer* b : {normalBuffer.get(), altBuffer.get()}) {
        b->resetTabStops(static_cast<int>(oldCols), static_cast<int>(tabStopWidth));
    }
    markRowDirty(0);
    markRowDirty(rows - 1);
}

void Terminal::resizeBuffers(std::int64_t newCols, std::int64_t newRows) {
    printHint = PrintHint::unknown;
    const int distance = normalBuffer->savedY - normalBuffer->_y;
    normalBuffer->resize(static_cast<int>(newCols), static_cast<int>(newRows));
    normalBuffer->savedY = std::max(0, normalBuffer->_y + distance);
    altBuffer->resize(static_cast<int>(newCols), static_cast<int>(newRows));
    keepAltBufferWithoutScrollback();
}

// A resize only ever grows a line list; the alternate screen must hold no more than its rows.
void Terminal::keepAltBufferWithoutScrollback() {
    altBuffer->setScrollback(std::nullopt);
}

void Terminal::clearScrollback() {
    normalBuffer->discardScrollback();
    markRowDirty(0);
    markRowDirty(rows - 1);
}

void Terminal::changeScrollback(std::optional<std::int64_t> lines) {
    normalBuffer->setScrollback(lines);
    options.scrollback = lines.value_or(0);
    markRowDirty(0);
    markRowDirty(rows - 1);
}

void Terminal::markBufferRowDirty(const Buffer& target, std::int64_t row) {
    const std::int64_t d = row + target._yDisp;
    if (d >= 0) {
        scrollInvariantRefreshStart = std::min(scrollInvariantRefreshStart, d);
        scrollInvariantRefreshEnd = std::max(scrollInvariantRefreshEnd, d);
    }
    if (row >= 0) {
        refreshStart = std::min(refreshStart, row);
        refreshEnd = std::max(refreshEnd, row);
    }
}

void Terminal::markRowDirty(std::int64_t row) {
    markBufferRowDirty(*buffer, row);
}

void Terminal::markRowsDirty(std::int64_t start, std::int64_t end) {
    markRowDirty(start);
    markRowDirty(end);
}

void Terminal::markScreenDirty() {
    refreshStart = 0;
    refreshEnd = rows;
    scrollInvariantRefreshStart = buffer->_yDisp;
    scrollInvariantRefreshEnd = buffer->_yDisp + rows;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Terminal::dirtyRange() const {
    if (refreshEnd == -1 && refreshStart == std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return std::pair{refreshStart, refreshEnd};
}

std::optional<std::pair<std::int64_t, std::int64_t>> Terminal::scrollInvariantDirtyRange() const {
    if (scrollInvariantRefreshEnd == -1 &&
        scrollInvariantRefreshStart == std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return std::pair{scrollInvariantRefreshStart, scrollInvariantRefreshEnd};
}

void Terminal::clearDirtyRange() {
    refreshStart = scrollInvariantRefreshStart = std::numeric_limits<std::int64_t>::max();
    refreshEnd = scrollInvariantRefreshEnd = -1;
}

void Terminal::beginSynchronizedOutput() {
    const bool wasActive = synchronizedOutputActive;
    synchronizedOutputActive = true;
    armSynchronizedOutputTimeout();
    if (!wasActive) {
        if (auto d = delegate()) {
            d->synchronizedOutputChanged(*this, true);
        }
    }
}

void Terminal::armSynchronizedOutputTimeout() {
    if (synchronizedOutputTimer == nullptr) {
        return;
    }
    synchronizedOutputTimer->cancel();
    // The timer belongs to this terminal and is cancelled when it goes away.
    synchronizedOutputTimer->start(
        std::chrono::milliseconds(static_cast<int>(synchronizedOutputTimeoutSeconds * 1000)),
        [this] {
            if (synchronizedOutputActive) {
                endSynchronizedOutput();
            }
        });
}

void Terminal::endSynchronizedOutput() {
    if (!synchronizedOutputActive) {
        return;
    }
    synchronizedOutputActive = false;
    if (synchronizedOutputTimer != nullptr) {
        synchronizedOutputTimer->cancel();
    }
    markRowDirty(0);
    markRowDirty(rows - 1);
    if (auto d = delegate()) {
        d->synchronizedOutputChanged(*this, false);
    }
}

std::optional<std::uint16_t> Terminal::activeHyperlinkAtom() {
    if (resolvedHyperlink) {
        return resolvedHyperlink;
    }
    if (!pendingHyperlink) {
        return std::nullopt;
    }
    const auto atom = TinyAtom::intern(*pendingHyperlink);
    pendingHyperlink.reset();
    if (!atom) {
        return std::nullopt;
    }
    resolvedHyperlink = atom->code;
    if (!payloadCodes.insert(atom->code).second) {
        TinyAtom::release(atom->code); // the set already holds this code's reference
    }
    return resolvedHyperlink;
}

void Terminal::removeAllLineImages() {
    auto clearImages = [](Buffer& b) {
        if (!b.hasLinesWithImages()) {
            return;
        }
        for (std::int64_t r = 0; r < b._lines.count(); ++r) {
            if (b._lines.peekLine(r) != nullptr && b.lineAt(r).images()) {
                b.clearLineImages(r);
            }
        }
    };
    if (!isCurrentBufferAlternate()) {
        clearImages(*normalBuffer);
    }
    clearImages(*altBuffer);
    if (imageHooks != nullptr) {
        imageHooks->removeAllImages(*this);
    }
    markRowDirty(buffer->_scrollTop);
    markRowDirty(buffer->_scrollBottom);
}

std::unique_ptr<DcsHandler> Terminal::makeDcsHandler(ByteSpan collect, std::uint8_t finalByte) {
    if (collect.empty() && finalByte == 'q' && imageHooks != nullptr) {
        return imageHooks->makeSixelHandler(*this);
    }
    if (collect.size() == 1 && collect[0] == '$' && finalByte == 'q') {
        return makeSettingRequestHandler(*this);
    }
    return nullptr;
}

void Terminal::handleKittyGraphicsCommand(ByteSpan payload) {
    printHint = PrintHint::unknown;
    if (imageHooks != nullptr) {
        imageHooks->handleKittyGraphicsCommand(*this, payload);
    }
}

} // namespace brisel
