/*
 * Turns font, spacing and colour changes into cell geometry and repaints, and answers per-row
 * questions about selection and links. Font and spacing changes both end in fontsChanged, which
 * stores the cell size that wideGlyphOffset later reads. Screen contents are passed in by the
 * caller for each query, while the selection, link mode and highlighted range are asked of the
 * host at that moment. Link lookup runs from linkAt through hyperlinkPayload to
 * parseHyperlinkPayload, falling back to the matched text.
 */
#include <cmath>
#include <set>

#include <terminal/emulator/terminal.h>
#include <terminal/model/tiny_atom.h>
#include <terminal/text/terminal_text_layout.h>

namespace brisel {

// The body measures nothing; the cell size is stored by fontsChanged.
TerminalTextLayout::TerminalTextLayout(FontService& fonts, TextLayoutHost& host, const QFont& font,
                                       QColor nativeForeground, QColor nativeBackground)
    : fonts_(fonts), host_(host), styles_(fonts.fontSet(font), nativeForeground, nativeBackground) {
}

void TerminalTextLayout::setFont(const QFont& font) {
    styles_.setFontSet(fonts_.fontSet(font));
    fontsChanged();
}

void TerminalTextLayout::setLineSpacing(double spacing) {
    lineSpacing_ = spacing;
    fontsChanged();
}

CellSize TerminalTextLayout::computeCellDimension() const {
    return brisel::computeCellDimension(FaceMetrics::of(*fontSet().normal), host_.backingScale(),
                                        lineSpacing_);
}

// The order matters: cached styles go first, then the cell size is stored, because the resize and
// the caret update below both dereference it.
void TerminalTextLayout::fontsChanged() {
    styles_.resetCaches();
    cellDimension_ = computeCellDimension();
    const QSizeF frame = host_.frameSize();
    // A view without a frame yet keeps its terminal size; the caret and the repaint are still
    // updated.
    if (frame.width() > 0 && frame.height() > 0) {
        const double usable = std::max(0.0, frame.width() - host_.scrollerWidth());
        // The casts cut to whole cells: a frame 800 wide with a 16 wide scroller and cells of 8
        // gives 784 / 8 = 98 columns, and a partial cell at the edge is dropped.
        host_.resizeTerminal(static_cast<int>(usable / cellDimension_->width),
                             static_cast<int>(frame.height() / cellDimension_->height));
    }
    host_.updateCaretCell(*cellDimension_);
    host_.setNeedsDisplay();
}

void TerminalTextLayout::colorsChanged(const ScreenReader& screen) {
    styles_.clearStyleCaches();
    // Under reverse colours the native foreground fills the layer, so the area behind the cells
    // matches them.
    host_.setLayerBackground(screen.reverseColors() ? styles_.nativeForeground()
                                                    : styles_.nativeBackground());
    host_.markRowsDirty(0, screen.rows(), screen.topRow(), screen.topRow() + screen.rows());
    host_.scheduleDisplay();
}

GlyphSlotFit TerminalTextLayout::wideGlyphOffset(const FontFace& face, unsigned glyph,
                                                 int cellCount) const {
    // A glyph in a single cell, or one asked for before the cell size is known, gets the default
    // fit.
    if (cellCount < 2 || !cellDimension_) {
        return {};
    }
    const FontFace::GlyphMetrics metrics = face.glyphMetrics(glyph);
    return brisel::wideGlyphOffset({metrics.advance, metrics.bounds}, cellCount, cellDimension_,
                                   FaceMetrics::of(*fontSet().normal));
}

// Returns the selected part of one buffer row as a half-open span [lo, hi), or nothing when the
// row is untouched. `n` bounds the span, and the selection's ends may come in either order.
std::optional<ColumnSpan> TerminalTextLayout::selectedColumns(BufferRow row, int n,
                                                              const ScreenReader& screen) const {
    const auto selection = host_.activeSelection();
    if (!selection) {
        return std::nullopt;
    }
    // Selections keep their rows as integers (Position).
    const std::int64_t r = row.value();
    const Position s = selection->start;
    const Position e = selection->end;
    const std::int64_t last = screen.cols() - 1;
    std::int64_t start = 0, end = 0;
    // The end column is normally exclusive, which would leave the last column unreachable, so an
    // end there is moved one further: with 80 columns, 79 becomes 80 but 20 stays 20.
    auto throughLast = [&](std::int64_t col) { return col == last ? col + 1 : col; };
    if (s.row == e.row) {
        if (r != s.row || s.col == e.col) {
            return std::nullopt;
        }
        if (s.col < e.col) {
            start = s.col;
            end = throughLast(e.col);
        } else {
            start = e.col;
            end = s.col;
        }
    } else {
        // Put in row order first. From row 3, column 10 to row 5, column 20 with n = 80, row 3
        // gives 10 to 80, row 4 gives 0 to 80 and row 5 gives 0 to 20.
        const Position& first = s.row < e.row ? s : e;
        const Position& second = s.row < e.row ? e : s;
        if (r == first.row) {
            start = first.col;
            end = n;
        } else if (r > first.row && r < second.row) {
            start = 0;
            end = n;
        } else if (r == second.row) {
            start = 0;
            end = throughLast(second.col);
        } else {
            return std::nullopt;
        }
    }
    // Clamping to n can empty the span: 50 to 60 with n = 40 becomes 40 to 40, which counts as no
    // selection.
    const auto lo = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(start, n)));
    const auto hi = static_cast<int>(std::min<std::int64_t>(end, n));
    if (hi <= lo) {
        return std::nullopt;
    }
    return ColumnSpan{lo, hi};
}

std::optional<std::string> TerminalTextLayout::hyperlinkPayload(std::int64_t c, BufferRow r,
                                                                const ScreenReader& screen) const {
    if (r.value() < 0 || r.value() >= screen.lineCount()) {
        return std::nullopt;
    }
    const BufferLine& line = screen.line(r).line;
    const std::int64_t limit = std::min<std::int64_t>(line.dataSize(), screen.cols()) - 1;
    // A column past the line's data or the screen's width is read as the last one available.
    c = std::clamp<std::int64_t>(c, 0, std::max<std::int64_t>(limit, 0));
    const CharData& cell = line.cell(static_cast<int>(c));
    if (cell.hasPayload()) {
        if (auto text = TinyAtom::lookup(cell.payload.code)) {
            return text;
        }
    }
    // The second half of a double-width character has code 0 and may lack the payload itself, so
    // the cell to its left is consulted.
    if (cell.code == 0 && c > 0) {
        const CharData& left = line.cell(static_cast<int>(c - 1));
        if (left.width == 2 && left.hasPayload()) {
            return TinyAtom::lookup(left.payload.code);
        }
    }
    return std::nullopt;
}

std::optional<HyperlinkTarget> TerminalTextLayout::linkAt(std::int64_t c, std::int64_t r,
                                                          bool modifierActive,
                                                          Terminal& terminal) const {
    const LinkHighlightMode mode = host_.linkHighlightMode();
    const auto range = host_.linkHighlightRange();
    // Implicit links count only in the hover modes, and only while a range is highlighted.
    const bool implicitAllowed =
        (mode == LinkHighlightMode::hover ||
         (mode == LinkHighlightMode::hoverWithModifier && modifierActive)) &&
        range.has_value();
    const auto position = terminal.clampLookupPosition(c, r, LookupRow::buffer);
    if (!position) {
        return std::nullopt;
    }
    // Explicit links win; the text is searched for an implicit one only when none is found.
    auto match = terminal.explicitLinkMatch(position->col, position->row);
    if (!match && implicitAllowed) {
        match = terminal.linkMatch(position->col, position->row);
    }
    if (!match) {
        return std::nullopt;
    }
    switch (mode) {
    case LinkHighlightMode::always:
        if (!match->isExplicit) {
            return std::nullopt;
        }
        break;
    case LinkHighlightMode::alwaysWithModifier:
        if (!match->isExplicit || !modifierActive) {
            return std::nullopt;
        }
        break;
    case LinkHighlightMode::hoverWithModifier:
        if (!modifierActive) {
            return std::nullopt;
        }
        [[fallthrough]];
    case LinkHighlightMode::hover:
        // The match must cover exactly the highlighted rows and ranges, so the link returned is
        // the one shown as highlighted.
        if (!range || *range != match->rowRanges) {
            return std::nullopt;
        }
        break;
    }
    if (match->isExplicit) {
        if (const auto payload = hyperlinkPayload(c, BufferRow(r), terminal.screen())) {
            if (auto target = parseHyperlinkPayload(*payload)) {
                return target;
            }
        }
    }
    // Reached for implicit links, and for explicit ones whose payload is absent or has no
    // semicolon.
    return HyperlinkTarget{match->text, {}};
}

void TerminalTextLayout::invalidateLinkHighlightRows(
    const std::optional<std::vector<LinkMatch::RowRange>>& before,
    const std::optional<std::vector<LinkMatch::RowRange>>& after, const ScreenReader& screen) {
    // The set merges rows found in both highlights, so each is marked once.
    std::set<std::int64_t> rows;
    for (const auto* ranges : {&before, &after}) {
        if (*ranges) {
            for (const auto& range : **ranges) {
                rows.insert(range.row);
            }
        }
    }
    for (std::int64_t row : rows) {
        // Ranges hold buffer rows; those scrolled out of view are skipped.
        const std::int64_t viewRow = BufferRow(row) - screen.topRow();
        if (viewRow >= 0 && viewRow < screen.rows()) {
            host_.markRowsDirty(static_cast<int>(viewRow), static_cast<int>(viewRow),
                                BufferRow(row), BufferRow(row));
        }
    }
}

// Splits "parameters;target": "id=7:a=b;target" gives the target "target" with id = 7 and a = b. A
// payload without a semicolon gives nothing, while an empty parameter part is accepted.
std::optional<HyperlinkTarget> parseHyperlinkPayload(const std::string& payload) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = payload.find(';', from);
        parts.push_back(
            payload.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) {
            break;
        }
        from = at + 1;
    }
    if (parts.size() < 2) {
        return std::nullopt;
    }
    HyperlinkTarget result{parts[1], {}};
    auto split = [](const std::string& text, char by) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t at = text.find(by, start);
            const std::string piece =
                text.substr(start, at == std::string::npos ? std::string::npos : at - start);
            // Empty pieces are dropped, so "id=" yields one piece and fails the size check below.
            if (!piece.empty()) {
                pieces.push_back(piece);
            }
            if (at == std::string::npos) {
                break;
            }
            start = at + 1;
        }
        return pieces;
    };
    for (const auto& piece : split(parts[0], ':')) {
        const auto kv = split(piece, '=');
        // Only pairs are kept; for a repeated key the last value stays.
        if (kv.size() == 2) {
            result.parameters[kv[0]] = kv[1];
        }
    }
    return result;
}

} // namespace brisel
