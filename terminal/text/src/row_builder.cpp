// The row builder: one screen row into segments and side lists, in visual order.

#include <algorithm>

#include <unicode/uchar.h>

#include <terminal/bidi/terminal_bidi.h>
#include <terminal/text/cell_text.h>
#include <terminal/text/terminal_text_layout.h>

#include "utf16.h"

namespace brisel {

namespace {

// Arabic blocks and presentation forms. The last range stops at U+FEFC, which leaves out U+FEFF,
// the byte order mark.
bool isIsolatedScalar(char32_t c) {
    return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
           (c >= 0x0870 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFC);
}

/// The cells of a row in the order they are drawn.
struct VisitedCell {
    std::int64_t logicalCol;
    std::optional<std::u32string> display;
};

// Gathers cells into segments of one column width. Neighbouring cells of one style collect in
// `pendingText_`, with one length per cell, and become a single run at `flush`. A segment and a
// style must be set before text is added, because `flush` discards text that lacks either.
class RowBuilder {
public:
    RowBuilder(RowSegments& out, int cols) : out_(out), cols_(cols) {}

    bool hasSegment() const { return segment_.has_value(); }
    int segmentWidth() const { return segment_ ? segment_->columnWidth : 0; }

    void startSegment(int column, int width) {
        // Emitting first puts the pending text into the old segment, whose width it belongs to.
        emitSegment();
        segment_ = ViewLineSegment{};
        segment_->column = column;
        segment_->columnWidth = width;
        // Room for the rest of the row, which is mostly one segment: grown one character at a
        // time, its lists were reallocated several times per row.
        const auto rest = static_cast<std::size_t>(std::max(cols_ - column, 0));
        segment_->text.reserve(rest);
        segment_->utf16ToCellOrdinal.reserve(rest);
    }

    void emitSegment() {
        flush();
        // `characterCount` grows by one with each appended run, so a segment that never received
        // text is dropped here. The pending style is kept, and the next segment can go on with it.
        if (segment_ && segment_->characterCount >= 1) {
            out_.segments.push_back(std::move(*segment_));
        }
        segment_.reset();
    }

    void setPendingStyle(CellStylePtr style) {
        // The text gathered so far belongs to the old style and has to become a run before the
        // style is replaced.
        flush();
        pendingStyle_ = std::move(style);
    }
    const CellStylePtr& pendingStyle() const { return pendingStyle_; }

    void appendPending(const std::u32string& text, bool addVariation) {
        int units = appendUtf16(pendingText_, text);
        // The variation selector counts towards the same cell: one UTF-16 unit of text plus the
        // selector is recorded as length 2.
        if (addVariation) {
            pendingText_.push_back(u'\uFE0F');
            ++units;
        }
        pendingLengths_.push_back(units);
    }

    void flush() {
        if (!pendingText_.empty() && pendingStyle_ && segment_) {
            append(pendingText_, pendingStyle_, pendingLengths_);
        }
        pendingText_.clear();
        pendingLengths_.clear();
    }

    void appendPiece(const std::u16string& text, const CellStylePtr& style, int units) {
        append(text, style, {units});
    }

private:
    // Adds one run and maps each of its UTF-16 units to the ordinal of its cell. From ordinal 0,
    // lengths 1, 2, 1 add 0, 1, 1, 2 to the map, and the 2 clears `utf16IsCellIdentity`, since
    // unit and cell indexes no longer agree.
    void append(const std::u16string& text, const CellStylePtr& style,
                const std::vector<int>& lengths) {
        ViewLineSegment& s = *segment_;
        // The run starts at the text's length before this piece is added, so it has to be recorded
        // first.
        s.runs.push_back({static_cast<int>(s.text.size()), static_cast<int>(text.size()), style});
        s.text += text;
        s.characterCount += 1;
        int ordinal = s.cellCount();
        for (int l : lengths) {
            if (l >= 2) {
                s.utf16IsCellIdentity = false;
            }
            if (l <= 1) {
                s.utf16ToCellOrdinal.push_back(ordinal);
            } else {
                s.utf16ToCellOrdinal.insert(s.utf16ToCellOrdinal.end(), l, ordinal);
            }
            ++ordinal;
        }
    }

    RowSegments& out_;
    int cols_;
    std::optional<ViewLineSegment> segment_;
    std::u16string pendingText_;
    std::vector<int> pendingLengths_;
    CellStylePtr pendingStyle_;
};

// Whether the cell at column `c`, `w` columns wide, is shown as a link. The hover modes go by the
// highlighted range, the other two by the cell's payload.
bool linkFlag(const TextLayoutHost& host,
              const std::optional<std::vector<LinkMatch::RowRange>>& range, std::int64_t row,
              std::int64_t c, int w, const CharData& cell) {
    auto hovered = [&] {
        if (!range) {
            return false;
        }
        for (const auto& r : *range) {
            if (r.row == row) {
                // Half-open overlap, so a wide cell counts when either half is inside: with the
                // range 5 to 8, a cell at column 4 of width 2 matches, as 5 < 6 and 4 < 8. The
                // first range found for the row decides.
                return !r.range.isEmpty() && r.range.lowerBound < c + w && c < r.range.upperBound;
            }
        }
        return false;
    };
    switch (host.linkHighlightMode()) {
    case LinkHighlightMode::hover:
        return hovered();
    case LinkHighlightMode::hoverWithModifier:
        return host.commandActive() && hovered();
    case LinkHighlightMode::always:
        return cell.hasPayload();
    case LinkHighlightMode::alwaysWithModifier:
        return cell.hasPayload() && host.commandActive();
    }
    return false;
}

} // namespace

// Null means that the row is drawn in logical order; a layout without visual cells counts as none,
// so callers need only the null check. The pointer leads into this object or its paragraph, which
// must outlive its use.
const BidiRowLayout* RowVisualOrder::layout() const {
    const BidiRowLayout* found = nullptr;
    if (explicit_) {
        found = &*explicit_;
    } else if (paragraph_) {
        if (auto it = paragraph_->rows.find(row_); it != paragraph_->rows.end()) {
            found = &it->second;
        }
    }
    return found != nullptr && !found->visualCells.empty() ? found : nullptr;
}

int RowVisualOrder::visualColumn(int logical) const {
    const BidiRowLayout* l = layout();
    // Without a layout, or for a column outside its map, the logical column is returned unchanged.
    if (l == nullptr || logical < 0 ||
        static_cast<std::size_t>(logical) >= l->logicalToVisualCol.size()) {
        return logical;
    }
    return l->logicalToVisualCol[static_cast<std::size_t>(logical)];
}

RowVisualOrder TerminalTextLayout::visualOrder(BufferRow row, int cols,
                                               const ScreenReader& screen) const {
    // The bidirectional layout counts line list rows as integers.
    const std::int64_t index = row.value();
    // A default order, which has no layout, stands for logical order: it is returned for rows
    // outside the buffer and when the host does not leave direction to the terminal.
    if (index < 0 || host_.bidiHostPolicy() != BidiHostPolicy::respectTerminal ||
        index >= screen.lineCount()) {
        return {};
    }
    const BidiPresentationState& state = screen.line(row).line.bidiState();
    if (state.supportMode == BidiSupportMode::explicit_) {
        // In explicit mode only a right-to-left row needs reordering.
        if (state.fallbackDirection != BidiDirection::rightToLeft) {
            return {};
        }
        return {index, TerminalBidi::explicitRowLayout(index, screen, cols), nullptr};
    }
    return {index, std::nullopt,
            TerminalBidi::paragraphLayout(index, screen, cols, FontSetSerial{fontSet().serial})};
}

// Walks the cells in visual order if there is a layout, otherwise by logical column, while `v`
// counts the columns drawn so far. Each cell adds text to the current segment; block, box and
// separator shapes and image placeholders go to side lists, with a blank in the text. A change of
// cell width starts a segment: two narrow cells and a wide one give a segment at column 0 of width
// 1 and one at column 2 of width 2.
RowSegments TerminalTextLayout::buildRowSegments(BufferRow row, const BufferLine& line, int cols,
                                                 const ScreenReader& screen) {
    RowSegments out;
    out.images = line.images();

    // 1. Visual order.
    const RowVisualOrder order = visualOrder(row, cols, screen);
    const BidiRowLayout* layout = order.layout();
    const bool visualWalk = layout != nullptr;
    out.reordered = visualWalk;
    // Wider than `visualWalk`: a row that keeps its logical order but contains right-to-left text
    // gets the left-to-right override too.
    const bool override = visualWalk || TerminalBidi::lineContainsRightToLeft(line, cols, screen);

    RowBuilder builder(out, cols);
    const auto selected = selectedColumns(row, cols, screen);
    const auto linkRange = host_.linkHighlightRange();
    const bool blinkVisible = host_.textBlinkVisible();
    const bool customGlyphs = host_.customBlockGlyphs();
    const InlineImageSource* images = host_.inlineImages();
    const QColor selectionBackground = host_.selectedTextBackgroundColor();
    const QColor selectionForeground = host_.selectedTextForegroundColor();

    struct Previous {
        bool valid = false;
        Attribute attribute;
        bool link = false, selected = false, hidden = false;
    };
    Previous previous;
    std::optional<KittyPlaceholderCell> previousPlaceholder;
    // The placeholder's cell colours: the next cell continues the placement only in the same.
    std::optional<Attribute::Color> previousPlaceholderForeground;
    std::optional<Attribute::Color> previousPlaceholderUnderline;
    int v = 0;
    std::size_t visualIndex = 0;
    std::int64_t logicalCol = 0;
    // Never below 0, so an empty line still asks for cell 0.
    const int lastIndex = std::max(line.dataSize() - 1, 0);

    while (true) {
        std::int64_t col = 0;
        const std::u32string* display = nullptr;
        if (visualWalk) {
            if (visualIndex >= layout->visualCells.size()) {
                break;
            }
            const BidiCell& vc = layout->visualCells[visualIndex++];
            col = vc.logicalCol;
            display = vc.display ? &*vc.display : nullptr;
        } else {
            if (logicalCol >= cols) {
                break;
            }
            col = logicalCol;
        }
        // Columns past the line's data read its last cell: with 10 cells and 80 columns, columns
        // 10 to 79 repeat cell 9.
        const CharData& cell = line.cell(static_cast<int>(std::min<std::int64_t>(col, lastIndex)));
        // A cell of width 0 counts as one column, otherwise the logical walk would stay on it
        // forever.
        const int w = std::max<int>(cell.width, 1);
        const bool link = linkFlag(host_, linkRange, row.value(), col, w, cell);

        if (!builder.hasSegment() || builder.segmentWidth() != w) {
            builder.startSegment(v, w);
        }
        // Overlap again, so a wide cell is selected when either of its columns is.
        const bool isSelected = selected && col < selected->end && selected->start < col + w;
        // Concealed text (SGR 8) is drawn as hidden blinking text is.
        const bool hidden =
            (cell.attribute.style.contains(CharacterStyle::blink) && !blinkVisible) ||
            cell.attribute.style.contains(CharacterStyle::invisible);

        if (!(previous.valid && builder.pendingStyle() && previous.attribute == cell.attribute &&
              previous.link == link && previous.selected == isSelected &&
              previous.hidden == hidden)) {
            // Looked up only where the style changes: a row is mostly runs of one.
            const CellStylePtr base = styles_.cellAttributes(cell.attribute, link, screen);
            CellStylePtr style = base;
            if (isSelected || hidden || override) {
                // The base style is shared, so the changes go into a copy. Concealment is applied
                // after selection: the transparent foreground replaces the selected one, while the
                // selection background remains.
                auto derived = std::make_shared<CellStyle>(*base);
                if (isSelected) {
                    derived->selectionBackground = selectionBackground;
                    derived->foreground = selectionForeground;
                    if (derived->underline) {
                        derived->underline->color = selectionForeground;
                    }
                    if (derived->strikethrough) {
                        derived->strikethrough->color = selectionForeground;
                    }
                }
                if (hidden) {
                    derived->foreground = QColor(Qt::transparent);
                    derived->underline.reset();
                    derived->strikethrough.reset();
                }
                derived->leftToRightOverride = override;
                style = std::move(derived);
            }
            builder.setPendingStyle(style);
            previous = Previous{true, cell.attribute, link, isSelected, hidden};
        }
        const CellStylePtr& style = builder.pendingStyle();

        std::u32string text;
        if (display) {
            text = *display;
        } else if (cell.code == 0) {
            text = U" ";
        } else {
            text = screen.characterForCode(cell.code);
        }
        // A single scalar is classified by what is displayed, which may differ from the cell's own
        // code; longer text falls back to that code.
        const std::uint32_t k = text.size() == 1 ? static_cast<std::uint32_t>(text[0])
                                                 : static_cast<std::uint32_t>(cell.code);
        bool handled = false;
        std::optional<KittyPlaceholderCell> placeholderHere;

        if (!hidden && customGlyphs) {
            const bool powerline = isSolidPowerlineSeparator(k);
            // The three kinds exclude each other, tested in this order: separator, box drawing
            // (U+2500 to U+257F), then whatever has block rectangles.
            const bool box = !powerline && k >= 0x2500 && k <= 0x257F;
            const auto rects = blockElementRects(k);
            const bool block = !powerline && !box && !rects.empty();
            if (powerline || box || block) {
                // Text gathered before this cell has to enter the segment ahead of the blank that
                // stands for it.
                builder.flush();
                QColor color = style->foreground;
                // A style without its own foreground takes the native one, or the native
                // background while the screen's colours are reversed.
                if (!color.isValid()) {
                    color = screen.reverseColors() ? styles_.nativeBackground()
                                                   : styles_.nativeForeground();
                }
                if (powerline) {
                    out.powerlines.push_back({v, w, k, color});
                } else if (box) {
                    out.boxDrawings.push_back({v, w, k, color});
                } else {
                    out.blockElements.push_back(
                        {v, w, k, std::vector<BlockElementRect>(rects.begin(), rects.end()),
                         color});
                }
                // The blank keeps the cell's place in the segment, so that later ordinals still
                // match their columns.
                builder.appendPiece(u" ", style, 1);
                handled = true;
            }
        }
        if (!handled && images) {
            // The column passed is the visual one, `v`. The previous cell's placeholder and
            // colours go along because a cell may continue the placement before it.
            placeholderHere = images->placeholderCell(
                text, cell.attribute.fg, cell.attribute.underlineColor, row.value(), v,
                previousPlaceholder, previousPlaceholderForeground, previousPlaceholderUnderline);
            if (placeholderHere) {
                builder.flush();
                out.placeholders.push_back(*placeholderHere);
                builder.appendPiece(u" ", style, 1);
                handled = true;
            }
        }
        // Set for every cell, not just for placeholders, so that anything in between, a block
        // shape included, ends the continuation.
        previousPlaceholder = placeholderHere;
        previousPlaceholderForeground =
            placeholderHere ? std::optional(cell.attribute.fg) : std::nullopt;
        previousPlaceholderUnderline =
            placeholderHere ? cell.attribute.underlineColor : std::nullopt;
        if (!handled) {
            if (hidden) {
                // A hidden cell becomes a blank, which keeps its concealed characters out of the
                // segment's text as well.
                text = U" ";
            }
            // In visual order, a cell of several scalars or with an Arabic letter gets a segment
            // and a face of its own, which keeps its text out of its neighbours' runs.
            if (visualWalk && !hidden && (text.size() >= 2 || isIsolatedScalar(text[0]))) {
                builder.emitSegment();
                builder.startSegment(v, w);
                const FontFacePtr& baseFace = style->face ? style->face : fontSet().normal;
                auto isolated = std::make_shared<CellStyle>(*style);
                isolated->face = fonts_.fallbackFont(text, baseFace);
                std::u16string units;
                const int length = appendUtf16(units, text);
                // All units of the cell go in as one length, so they map to a single ordinal.
                builder.appendPiece(units, isolated, length);
                builder.emitSegment();
                // The next cell derives its style afresh.
                previous.valid = false;
            } else {
                // A hidden cell's text is a blank by now and takes no variation selector.
                builder.appendPending(text, !hidden && needsEmojiVariation(text));
            }
        }
        v += w;
        // Adding the width steps over the second column of a wide cell. Only the logical walk
        // reads this; the visual one follows its list.
        logicalCol = col + w;
    }
    // The last segment is still open here, possibly with pending text, and would be lost without
    // this.
    builder.emitSegment();
    return out;
}

} // namespace brisel
