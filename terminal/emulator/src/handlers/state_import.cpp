// Installs a remote terminal's semantic state in one step. Every check runs before the terminal
// changes; rows whose storage object was imported last time are copied from their template, and
// hyperlink texts keep their atoms from import to import so that the atom table lasts.
#include <terminal/emulator/terminal.h>
#include <terminal/emulator/unicode_util.h>

namespace brisel {
namespace {

using Import = TerminalStateImport;

[[noreturn]] void fail(const char* message) {
    throw TerminalStateImportError(message);
}

Attribute::Color rgb(std::uint32_t value) {
    return Attribute::Color::trueColor(static_cast<std::uint8_t>(value >> 16),
                                       static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value));
}

/// Well-formed UTF-8 to scalars; none for anything else.
std::optional<std::u32string> decodeUtf8(const std::string& text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        const int length = lead < 0x80                    ? 1
                           : lead >= 0xC2 && lead <= 0xDF ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
        if (length == 0 || i + length > text.size()) {
            return std::nullopt;
        }
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = (c << 6) | (b & 0x3F);
        }
        const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < minimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

/// The scroll region or margins of a screen: a negative or zero end means the whole range.
struct Span {
    int first;
    int last;
};

Span region(std::int64_t start, std::int64_t end, std::int64_t size) {
    const std::int64_t first = start >= 0 ? start : 0;
    const std::int64_t last = end - 1 >= 0 ? end - 1 : size - 1;
    if (first > last || last >= size) {
        fail("scroll region or margins outside the screen");
    }
    return {static_cast<int>(first), static_cast<int>(last)};
}

void checkCursor(const Import::Cursor& cursor, std::int64_t columns, std::int64_t rows) {
    // A column of `columns` is the cursor waiting to wrap.
    if (cursor.x > columns || cursor.y >= rows) {
        fail("cursor outside the screen");
    }
}

void relinkLines(Buffer& b) {
    if (!b.lines().onLineAttached) {
        return;
    }
    for (std::int64_t i = 0; i < b.lines().count(); ++i) {
        if (const BufferLinePtr& line = b.lines().peekLine(i)) {
            b.lines().onLineAttached(*line);
        }
    }
}

CursorStyle steadyStyle(Import::CursorShape shape) {
    switch (shape) {
    case Import::CursorShape::underline:
        return CursorStyle::steadyUnderline;
    case Import::CursorShape::bar:
        return CursorStyle::steadyBar;
    case Import::CursorShape::block:
        break;
    }
    return CursorStyle::steadyBlock;
}

} // namespace

Attribute TerminalStateImport::Style::attribute() const {
    Attribute a;
    a.fg = rgb(foregroundRGB);
    a.bg = rgb(backgroundRGB);
    a.underlineColor = rgb(underlineRGB);
    a.underlineStyle = underline;
    auto bit = [](bool on, CharacterStyle flag) { return on ? flag.rawValue : std::uint8_t{0}; };
    a.style = CharacterStyle(static_cast<std::uint8_t>(
        bit(bold, CharacterStyle::bold) |
        bit(underline != UnderlineStyle::none, CharacterStyle::underline) |
        bit(blink, CharacterStyle::blink) | bit(reverse, CharacterStyle::inverse) |
        bit(invisible, CharacterStyle::invisible) | bit(faint, CharacterStyle::dim) |
        bit(italic, CharacterStyle::italic) | bit(strikethrough, CharacterStyle::strikethrough)));
    return a;
}

std::uint16_t Terminal::importedPayloadAtom(const std::string& text, PayloadMap& newPayloads) {
    if (const auto known = newPayloads.atomOf(text)) {
        return *known;
    }
    // Equal texts share one code, so a text that is still live gets the atom it had last time;
    // interning also takes this terminal's own reference, which a code that only another
    // terminal still holds would lack (once freed, a code comes back with another text).
    const auto atom = TinyAtom::intern(text);
    if (!atom) {
        fail("hyperlink table is exhausted");
    }
    if (!payloadCodes_.insert(atom->code).second) {
        TinyAtom::release(atom->code); // the set already holds this code's reference
    }
    newPayloads.add(text, atom->code);
    return atom->code;
}

namespace {

/// Whether the live atom table still gives `atom` for `text`; takes this terminal's own
/// reference to it when it holds none, since a code nobody holds may come back with another
/// text.
bool holdsLiveAtom(std::set<std::uint16_t>& payloadCodes, const std::string& text,
                   std::uint16_t atom) {
    if (payloadCodes.contains(atom)) {
        return TinyAtom::lookup(atom) == text;
    }
    const auto again = TinyAtom::intern(text);
    if (!again) {
        return false;
    }
    if (again->code != atom) {
        TinyAtom::release(again->code);
        return false;
    }
    payloadCodes.insert(atom);
    return true;
}

/// Whether every link of a template still has its atom: checked against the links this
/// import already holds first, against the atom table only for a text it has not seen.
bool payloadsStillValid(const ImportedPayloads::Map& payloads, const ImportedPayloads& newPayloads,
                        std::set<std::uint16_t>& payloadCodes) {
    for (const auto& [text, atom] : payloads) {
        if (atom == 0) {
            return false;
        }
        if (newPayloads.holds(text, atom)) {
            continue;
        }
        if (newPayloads.atomOf(text) || !holdsLiveAtom(payloadCodes, text, atom)) {
            return false; // the text has another atom in this import, or its atom is gone
        }
    }
    return true;
}

} // namespace

BufferLinePtr Terminal::importedRowLine(const TerminalStateImport::Row& row, bool wrapped,
                                        const TerminalStateImport& state, PayloadMap& newPayloads,
                                        TemplateMap& newTemplates) {
    const auto* identity = row.storage.get();
    if (const TemplateMap::Entry* found = importedRowTemplates_.find(identity)) {
        const ImportedRowTemplate& t = **found;
        // A row map already merged in this import is valid without a look at its links.
        if (t.columns == state.columns && t.blank == state.defaultStyle && t.wrapped == wrapped &&
            t.bidiState == currentBidiState_ &&
            (newPayloads.merged(t.payloads.get()) ||
             payloadsStillValid(*t.payloads, newPayloads, payloadCodes_))) {
            if (!newPayloads.merged(t.payloads.get())) {
                newPayloads.merge(t.payloads);
            }
            const auto [held, first] = newTemplates.insert(*found);
            // The line shown last time moves to the new screen when nothing touched it since;
            // a storage object listed twice gets that line only once.
            if (first) {
                if (auto shown = t.installed.lock(); shown && t.installedIsUnchanged(*shown)) {
                    return shown;
                }
            }
            auto copy = BufferLine::initCopy(*t.line);
            if (first) {
                held->recordInstalled(copy);
            }
            return copy;
        }
    }
    const int columns = static_cast<int>(state.columns);
    const Attribute blankAttribute = state.defaultStyle.attribute();
    CharData blank;
    blank.attribute = blankAttribute;
    auto line = std::make_shared<BufferLine>(
        columns, blank, wrapped ? IsWrapped::yes : IsWrapped::no, currentBidiState_);
    ImportedPayloads::Map rowPayloads;
    std::int64_t next = 0;
    // Neighbouring cells mostly share a style: its attribute is worked out once per run.
    std::optional<Import::Style> runStyle;
    Attribute runAttribute;
    // Likewise a link: cells that share its text object share its atom.
    const Import::Link* runLink = nullptr;
    std::uint16_t runAtom = 0;
    // Every cell is checked against the width above, so the cells are written directly and
    // the generation advanced once at the end.
    CharData* cells = line->data();
    for (const Import::Cell& cell : row.storage->cells) {
        if (cell.column < next || cell.column < 0 || (cell.width != 1 && cell.width != 2) ||
            cell.column + cell.width > state.columns) {
            fail("invalid imported cell");
        }
        CharData data;
        if (cell.grapheme.size() == 1 && static_cast<std::uint8_t>(cell.grapheme[0]) < 0x80) {
            data.code = static_cast<std::uint8_t>(cell.grapheme[0]); // one ASCII scalar
        } else {
            const auto scalars = decodeUtf8(cell.grapheme);
            if (!scalars || !UnicodeUtil::isSingleGraphemeCluster(*scalars)) {
                fail("invalid imported cell");
            }
            data.code = codeForCharacter(*scalars);
        }
        next = cell.column + cell.width;
        if (!runStyle || !(*runStyle == cell.style)) {
            runStyle = cell.style;
            runAttribute = cell.style.attribute();
        }
        data.width = static_cast<std::int8_t>(cell.width);
        data.attribute = runAttribute;
        if (cell.hyperlink) {
            if (runLink == nullptr || !runLink->shares(cell.hyperlink)) {
                runAtom = importedPayloadAtom(*cell.hyperlink, newPayloads);
                rowPayloads.emplace(*cell.hyperlink, runAtom);
                runLink = &cell.hyperlink;
            }
            data.payload = TinyAtom{runAtom};
        }
        const auto column = static_cast<std::size_t>(cell.column);
        cells[column] = data;
        if (cell.width == 2) {
            CharData continuation;
            continuation.width = 0;
            continuation.attribute = data.attribute;
            cells[column + 1] = continuation;
        }
    }
    line->advanceGeneration();
    const auto [held, first] =
        newTemplates.insert(std::make_shared<ImportedRowTemplate>(ImportedRowTemplate{
            row, state.columns, state.defaultStyle, BufferLine::initCopy(*line),
            newPayloads.shareRowMap(std::move(rowPayloads)), wrapped, currentBidiState_}));
    if (first) {
        held->recordInstalled(line);
    }
    return line;
}

std::unique_ptr<Buffer> Terminal::buildImportedScreen(const TerminalStateImport::Screen& screen,
                                                      const TerminalStateImport& state,
                                                      ScreenKind kind, PayloadMap& newPayloads,
                                                      TemplateMap& newTemplates) {
    const auto n = static_cast<std::int64_t>(screen.rows.size());
    const std::int64_t r = state.rows;
    if (n < r || screen.viewportStart < 0 || n < screen.viewportStart + r ||
        screen.displayViewportStart < 0 || n < screen.displayViewportStart + r) {
        fail("screen does not contain its viewport");
    }
    checkCursor(screen.cursor, state.columns, r);
    if (screen.savedCursor) {
        checkCursor(*screen.savedCursor, state.columns, r);
    }
    const Span vertical = region(screen.marginTop, screen.marginBottom, r);
    const Span horizontal = region(screen.marginLeft, screen.marginRight, state.columns);

    const bool normal = kind == ScreenKind::normal;
    // The alternate screen keeps no history: only its active area is imported.
    const std::int64_t first = normal ? 0 : screen.viewportStart;
    const std::int64_t last = normal ? n : screen.viewportStart + r;
    std::optional<std::int64_t> scrollback;
    if (normal) {
        scrollback = std::max(options_.scrollback.value_or(0), n - r);
    }
    auto b =
        std::make_unique<Buffer>(static_cast<int>(state.columns), static_cast<int>(r),
                                 static_cast<int>(tabStopWidth_), scrollback, currentBidiState_);
    for (std::int64_t i = first; i < last; ++i) {
        const bool wrapped = i > first && screen.rows[i - 1].storage->wrappedToNext;
        b->lines().push(importedRowLine(screen.rows[i], wrapped, state, newPayloads, newTemplates));
    }
    b->setYBase(normal ? screen.viewportStart : 0);
    b->setYDisp(normal ? screen.displayViewportStart : 0);
    b->setX(static_cast<int>(std::max<std::int64_t>(screen.cursor.x, 0)));
    b->setY(static_cast<int>(std::max<std::int64_t>(screen.cursor.y, 0)));
    const Import::Cursor& saved = screen.savedCursor.value_or(screen.cursor);
    Buffer::SavedCursor savedCursor = b->savedCursor();
    savedCursor.x = static_cast<int>(std::max<std::int64_t>(saved.x, 0));
    savedCursor.y = static_cast<int>(std::max<std::int64_t>(saved.y, 0));
    b->setSavedCursor(savedCursor);
    b->setScrollTop(vertical.first);
    b->setScrollBottom(vertical.last);
    b->setMarginLeft(horizontal.first);
    b->setMarginRight(horizontal.last);
    std::vector<bool> stops(static_cast<std::size_t>(state.columns), false);
    for (const std::int64_t stop : screen.tabStops) {
        if (stop >= 0 && stop < state.columns) {
            stops[static_cast<std::size_t>(stop)] = true;
        }
    }
    b->setTabStops(stops);
    return b;
}

void Terminal::releaseUnusedPayloads(PayloadScan scan) {
    payloadsInternedSinceRelease_ = 0;
    if (payloadCodes_.empty()) {
        return;
    }
    std::set<std::uint16_t> used;
    if (resolvedHyperlink_) {
        used.insert(*resolvedHyperlink_);
    }
    if (scan == PayloadScan::importedOnly) {
        // Screens fresh from an import hold exactly the atoms of its payload map.
        for (const auto& entry : importedStatePayloads_) {
            used.insert(entry.second);
        }
    }
    for (Buffer* b : {normalBuffer_.get(), altBuffer_.get()}) {
        if (scan == PayloadScan::importedOnly) {
            break;
        }
        for (std::int64_t i = 0; i < b->lines().count(); ++i) {
            const BufferLinePtr& line = b->lines().peekLine(i);
            if (line == nullptr) {
                continue;
            }
            for (int c = 0; c < line->dataSize(); ++c) {
                if (const auto code = line->cell(c).payload.code; code != 0) {
                    used.insert(code);
                }
            }
        }
    }
    for (auto it = payloadCodes_.begin(); it != payloadCodes_.end();) {
        if (used.contains(*it)) {
            ++it;
        } else {
            TinyAtom::release(*it);
            it = payloadCodes_.erase(it);
        }
    }
}

void Terminal::applyImportedModes(const TerminalStateImport::Modes& modes, std::uint32_t keyboard) {
    using Tracking = Import::Modes::MouseTracking;
    using Encoding = Import::Modes::MouseEncoding;
    alternateScrollMode_ = modes.alternateScroll;
    switch (modes.mouseTracking) {
    case Tracking::none:
        setMouseMode(MouseMode::off);
        break;
    case Tracking::x10:
        setMouseMode(MouseMode::x10);
        break;
    case Tracking::vt200:
        setMouseMode(MouseMode::vt200);
        break;
    case Tracking::buttonEvent:
        setMouseMode(MouseMode::buttonEventTracking);
        break;
    case Tracking::anyEvent:
        setMouseMode(MouseMode::anyEvent);
        break;
    }
    switch (modes.mouseEncoding) {
    case Encoding::standard:
        mouseProtocol_ = MouseProtocolEncoding::x10;
        break;
    case Encoding::utf8:
        mouseProtocol_ = MouseProtocolEncoding::utf8;
        break;
    case Encoding::sgr:
        mouseProtocol_ = MouseProtocolEncoding::sgr;
        break;
    case Encoding::sgrPixels:
        mouseProtocol_ = MouseProtocolEncoding::sgrPixel;
        break;
    }
    keyboardModeNormal_ = {};
    keyboardModeAlt_ = {};
    (isCurrentBufferAlternate() ? keyboardModeAlt_ : keyboardModeNormal_).flags = keyboard;
}

void Terminal::applyImportedState(const TerminalStateImport& state) {
    using Keyboard = Import::Modes::KeyboardEncoding::Kind;
    if (state.columns <= 0 || state.rows <= 0 || state.columns > 0xFFFF || state.rows > 0xFFFF) {
        fail("invalid terminal dimensions");
    }
    const auto& encoding = state.modes.keyboardEncoding;
    if (encoding.kind == Keyboard::kitty && encoding.flags > 31) {
        fail("unknown kitty keyboard flags");
    }
    const std::uint32_t keyboard = encoding.kind == Keyboard::kitty  ? encoding.flags
                                   : encoding.kind == Keyboard::csiU ? 1
                                                                     : 0;
    PayloadMap newPayloads;
    TemplateMap newTemplates;
    newTemplates.reserve(state.primary.rows.size() + static_cast<std::size_t>(state.rows));
    std::unique_ptr<Buffer> normal;
    std::unique_ptr<Buffer> alternate;
    try {
        normal = buildImportedScreen(state.primary, state, ScreenKind::normal, newPayloads,
                                     newTemplates);
        alternate = buildImportedScreen(state.alternate, state, ScreenKind::alternate, newPayloads,
                                        newTemplates);
    } catch (const TerminalStateImportError&) {
        // Lines handed over from the current screens were linked to the new ones: link them
        // back, so that the terminal keeps everything it had.
        normal.reset();
        alternate.reset();
        relinkLines(*normalBuffer_);
        relinkLines(*altBuffer_);
        releaseUnusedPayloads();
        throw;
    }

    cols_ = options_.cols = state.columns;
    rows_ = options_.rows = state.rows;
    normalBuffer_ = std::move(normal);
    altBuffer_ = std::move(alternate);
    buffer_ = state.activeScreen == Import::ActiveScreen::primary ? normalBuffer_.get()
                                                                  : altBuffer_.get();
    importedStatePayloads_ = std::move(newPayloads);
    importedRowTemplates_ = std::move(newTemplates);
    releaseUnusedPayloads(PayloadScan::importedOnly);

    const Import::Modes& m = state.modes;
    applicationCursor_ = m.applicationCursor;
    applicationKeypad_ = m.applicationKeypad;
    bracketedPasteMode_ = m.bracketedPaste;
    sendFocus_ = m.focusTracking;
    originMode_ = m.origin;
    lineFeedMode_ = m.newline;
    reverseWraparound_ = m.reverseWraparound;
    printModes_.insertMode = m.insert;
    printModes_.wraparound = m.autoWrap;
    printModes_.marginMode = m.leftRightMargin;
    if (m.reverseVideo != reverseColors_) {
        reverseColors_ = m.reverseVideo;
        markScreenDirty();
        if (auto d = delegate()) {
            d->paletteChanged(*this, std::nullopt);
        }
    }
    applyImportedModes(m, keyboard);

    const Import::Screen& active =
        state.activeScreen == Import::ActiveScreen::primary ? state.primary : state.alternate;
    cursorHidden_ = !active.cursor.visible;
    const CursorStyle style = steadyStyle(active.cursor.shape);
    if (style != options_.cursorStyle) {
        options_.cursorStyle = style;
        if (auto d = delegate()) {
            d->cursorShapeChanged(*this, style);
        }
    }
    terminalTitle_ = state.title;
    if (auto d = delegate()) {
        d->titleChanged(*this, terminalTitle_);
    }
    markScreenDirty();
    if (auto d = delegate()) {
        d->activeBufferChanged(*this);
    }
}

} // namespace brisel
