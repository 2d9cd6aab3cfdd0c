/*
 * Shows a text document on a grid of equal columns and lets the user select and copy from it.
 * setDocument takes the lines and measures their widths, at once or on a pool, and the scroll
 * ranges follow from the result. Painting decodes just the visible slice of a row, except for
 * short lines that need visual reordering, which are laid out whole. Mouse positions go back
 * through the same column arithmetic to a line and a byte, and the selection is kept as an anchor
 * and a caret in those terms. Whatever changes the font, the size or the lines must therefore
 * refresh the scroll ranges too.
 */
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>

#include <core/platform/task.h>
#include <ui/files/text/nerim_syntax_style.h>
#include <ui/files/views/nerim_remote_code_view.h>
#include <ui/nerim_palette.h>

#include "code_bidi.h"
#include "code_columns.h"

namespace nerim {

using code_view::Checkpoints;
using code_view::ColumnCursor;

namespace {

// Columns painted beyond each side of the viewport, so that a glyph that overhangs its cell
// is not cut at the edge.
constexpr std::uint64_t sliceMargin = 8;
constexpr qreal selectionOpacity = 0.38;

// Decides how far a double click reaches; a scalar outside this set is selected by itself.
bool isWordScalar(char32_t scalar) {
    return scalar == U'_' || QChar::isLetterOrNumber(scalar);
}

// The boundary before `byte` (a boundary itself), stepping over continuation bytes.
std::size_t previousBoundary(std::string_view line, std::size_t byte) {
    if (byte == 0) {
        return 0;
    }
    --byte;
    // Continuation bytes have the form 10xxxxxx. In "aé", from byte 3, byte 2 (0xA9) is skipped
    // and byte 1 (0xC3) is the result.
    while (byte > 0 && (static_cast<unsigned char>(line[byte]) & 0xC0) == 0x80) {
        --byte;
    }
    return byte;
}

QColor colourOf(const NerimSyntaxColour& colour) {
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue), static_cast<float>(colour.opacity));
}

QString qString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// What painting one row needs besides the painter.
struct NerimRemoteCodeView::RowPaint {
    QPainter& painter;
    std::size_t index = 0;
    int top = 0;
    // The y of the text's baseline, which drawText expects when it is given a point instead of a
    // rectangle.
    int baseline = 0;
    std::uint64_t firstColumn = 0; // the visible columns, margins included
    // Exclusive: one past the last column to paint.
    std::uint64_t endColumn = 0;
    QColor textColour;
    QColor numberColour;
    QColor selectionColour;
};

NerimRemoteCodeView::NerimRemoteCodeView(asio::any_io_executor mainExecutor,
                                         std::shared_ptr<BlockingPool> pool, QWidget* parent)
    : QAbstractScrollArea(parent), mainExecutor_(std::move(mainExecutor)), pool_(std::move(pool)) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    // paintEvent fills the whole viewport itself, so a background painted by Qt would be wasted
    // work.
    viewport()->setAutoFillBackground(false);
    autoScrollTimer_.setInterval(30);
    connect(&autoScrollTimer_, &QTimer::timeout, this, [this] { autoScroll(); });
    updateFont();
}

NerimRemoteCodeView::~NerimRemoteCodeView() = default;

// Derives the grid from the system's fixed font. Column positions, row rectangles and hit tests
// all use the advance, row height and ascent set here, so the scroll ranges are computed again and
// everything is repainted.
void NerimRemoteCodeView::updateFont() {
    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font_.setStyleHint(QFont::Monospace);
    // 12.5 logical pixels: a point is 1/72 inch at the widget's logical resolution.
    font_.setPointSizeF(fontPixelSize * 72.0 / std::max(1, logicalDpiY()));
    const QFontMetricsF metrics(font_, this);
    advance_ = metrics.horizontalAdvance(QLatin1Char('0'));
    rowHeight_ = std::max(minimumRowHeight, static_cast<int>(std::ceil(metrics.height())));
    // Centres the font in the row: with a 20-pixel row, a font height of 16.4 and an ascent of
    // 12.8, the baseline lies at 1.8 + 12.8 = 14.6, rounded to 15.
    ascent_ =
        static_cast<int>(std::lround((rowHeight_ - metrics.height()) / 2.0 + metrics.ascent()));
    updateScrollRanges();
    viewport()->update();
}

// When the new document shares its lines with the current one, the selection and the measured
// columns still hold and are kept; only the state and the language change. Otherwise both refer to
// text that is gone and are dropped.
void NerimRemoteCodeView::setDocument(std::shared_ptr<NerimRemoteTextState> state,
                                      const NerimRemoteTextDocument& document,
                                      NerimSyntaxLanguage language) {
    // Must be computed before document_ is overwritten below.
    const bool sameLines = document_ && document_->sharedLines() == document.sharedLines();
    state_ = std::move(state);
    document_ = document;
    language_ = language;
    if (!sameLines) {
        anchor_.reset();
        caret_ = {};
        columns_.reset();
        seenColumns_ = 0;
        measure();
    }
    updateScrollRanges();
    viewport()->update();
}

std::size_t NerimRemoteCodeView::lineCount() const {
    return document_ ? document_->lineCount() : 0;
}

// Finds the columns of all lines. Small texts are measured on the spot; larger ones go to the
// pool, and columns_ stays null until the result arrives. Needs a document.
void NerimRemoteCodeView::measure() {
    const auto lines = document_->sharedLines();
    if (lines->text().size() < poolMeasureBytes || !pool_) {
        columns_ =
            std::make_shared<const code_view::DocumentColumns>(code_view::measureColumns(*lines));
        // Makes a pass still running for an earlier document drop its result when it comes back.
        measuring_.reset();
        return;
    }
    // The first paint does not wait: until the pass ends, rows are located from their starts.
    measuring_ = lines;
    // The task gets a weak reference to alive_ next to the raw view pointer, because the view may
    // be destroyed before the pass ends. The lines are shared, so they outlive a change of
    // document.
    Task<void>::spawn(mainExecutor_, [alive = std::weak_ptr(alive_), view = this, pool = pool_,
                                      lines] { return applyMeasure(alive, view, pool, lines); });
}

asio::awaitable<void>
NerimRemoteCodeView::applyMeasure(std::weak_ptr<int> alive, NerimRemoteCodeView* view,
                                  std::shared_ptr<BlockingPool> pool,
                                  std::shared_ptr<const NerimRemoteTextLines> measured) {
    // A named local: a capturing lambda inside the co_await expression breaks GCC 12.
    auto pass = [measured] {
        return std::make_shared<const code_view::DocumentColumns>(
            code_view::measureColumns(*measured));
    };
    // The pass touches nothing but the shared lines, so no widget state is read from the pool's
    // thread. The view is used again after the await.
    auto columns = co_await pool->run(std::move(pass));
    // The order matters: the view may be dereferenced only once alive is known to hold. The second
    // test rejects a result for lines that have since been replaced.
    if (alive.expired() || view->measuring_ != measured) {
        co_return;
    }
    view->measuring_.reset();
    view->columns_ = std::move(columns);
    view->updateScrollRanges();
    view->viewport()->update();
}

// Gives an empty text without a document or past the last line, so callers can look at its size
// without checking the index first.
std::string_view NerimRemoteCodeView::lineText(std::size_t line) const {
    return document_ && line < document_->lineCount() ? document_->line(line) : std::string_view();
}

// Null until the measuring ends; seeking then walks from the line's start, which gives the same
// column more slowly.
const Checkpoints* NerimRemoteCodeView::checkpoints(std::size_t line) const {
    return columns_ ? columns_->checkpoints(line) : nullptr;
}

// Before the measuring ends this is the widest extent met while painting, so the horizontal range
// can grow as the user scrolls.
std::uint64_t NerimRemoteCodeView::knownWidestColumns() const {
    return columns_ ? columns_->widestColumns : seenColumns_;
}

std::uint64_t NerimRemoteCodeView::widestColumns() const {
    return knownWidestColumns();
}

// At least one, so that a very low viewport still has a usable page step.
int NerimRemoteCodeView::visibleRows() const {
    return std::max(1, (viewport()->height() - 2 * verticalPadding) / rowHeight_);
}

// The vertical bar counts lines and the horizontal one counts pixels. With 100 lines and 30
// visible rows the vertical range is 0 to 70, and at 70 the last row shows line index 99.
void NerimRemoteCodeView::updateScrollRanges() {
    const auto count = static_cast<long long>(lineCount());
    const int rows = visibleRows();
    auto* vertical = verticalScrollBar();
    vertical->setRange(0, static_cast<int>(std::clamp<long long>(count - rows, 0, INT_MAX)));
    vertical->setPageStep(rows);
    vertical->setSingleStep(1);

    const double content = lineNumberWidth + numberGap +
                           static_cast<double>(knownWidestColumns()) * advance_ + trailingPadding;
    const double overflow = std::ceil(content) - viewport()->width();
    auto* horizontal = horizontalScrollBar();
    // Clamped while still a double, since converting a value outside the range of int is
    // undefined.
    horizontal->setRange(0, static_cast<int>(std::clamp(overflow, 0.0, double(INT_MAX))));
    horizontal->setPageStep(std::max(1, viewport()->width()));
    horizontal->setSingleStep(std::max(1, static_cast<int>(std::lround(advance_ * 4))));
}

std::size_t NerimRemoteCodeView::topLine() const {
    return static_cast<std::size_t>(std::max(0, verticalScrollBar()->value()));
}

void NerimRemoteCodeView::scrollToLine(std::size_t line) {
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::size_t>(line, INT_MAX)));
}

// The rectangle is relative to the viewport, and rows above the top line get a negative y.
// Clamping to half the range of int leaves room to add heights to it without overflow.
QRect NerimRemoteCodeView::rowRect(std::size_t line) const {
    const auto offset = static_cast<long long>(line) - static_cast<long long>(topLine());
    const auto top = verticalPadding + offset * rowHeight_;
    return {0, static_cast<int>(std::clamp<long long>(top, INT_MIN / 2, INT_MAX / 2)),
            viewport()->width(), rowHeight_};
}

// The left edge of a column in viewport coordinates; it becomes negative for columns scrolled off
// to the left. Painting and hit testing both use it, which keeps the pointer and the text aligned.
double NerimRemoteCodeView::columnX(std::uint64_t column) const {
    return lineNumberWidth + numberGap - horizontalScrollBar()->value() +
           static_cast<double>(column) * advance_;
}

void NerimRemoteCodeView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRanges();
}

void NerimRemoteCodeView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateFont();
    }
}

// The offsets are ignored because the vertical one counts lines, not pixels, so the viewport is
// repainted instead of shifted. The callback runs when the top line differs from the last one
// reported, which leaves out horizontal scrolling.
void NerimRemoteCodeView::scrollContentsBy(int, int) {
    viewport()->update();
    const auto top = topLine();
    if (top != reportedTop_) {
        reportedTop_ = top;
        if (topLineChanged_) {
            topLineChanged_(top);
        }
    }
}

void NerimRemoteCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), NerimPalette::terminalBackdrop());
    if (!document_) {
        return;
    }
    const QColor text = palette().color(QPalette::Text);
    QColor numbers = text;
    numbers.setAlphaF(0.3f); // the tertiary label colour: text at low opacity
    QColor selected = NerimPalette::accent();
    selected.setAlphaF(static_cast<float>(selectionOpacity));

    // Turns the viewport's edges into columns. With the origin at -100, an advance of 8 and a
    // width of 800, the edges fall at 12.5 and 112.5, so columns 12 to 113 are needed, and 4 to
    // 121 with the margins.
    const double textOrigin = columnX(0);
    const double left = std::max(0.0, -textOrigin) / advance_;
    const double right = (viewport()->width() - textOrigin) / advance_;
    const auto firstColumn = static_cast<std::uint64_t>(std::floor(left));
    // The test for zero also keeps a negative value from being converted to an unsigned type.
    const auto endColumn = right <= 0 ? 0 : static_cast<std::uint64_t>(std::ceil(right));

    const auto seenBefore = seenColumns_;
    const auto top = topLine();
    for (std::size_t index = top; index < lineCount(); ++index) {
        const auto rect = rowRect(index);
        if (rect.top() >= viewport()->height()) {
            break;
        }
        // The comparison before subtracting the margin matters because the columns are unsigned: 3
        // - 8 would wrap to a huge column.
        RowPaint row{painter,
                     index,
                     rect.top(),
                     rect.top() + ascent_,
                     firstColumn > sliceMargin ? firstColumn - sliceMargin : 0,
                     endColumn + sliceMargin,
                     text,
                     numbers,
                     selected};
        paintRow(row);
    }
    // Once columns_ is set, the range rests on the measured width and what painting has seen no
    // longer counts.
    if (!columns_ && seenColumns_ != seenBefore) {
        // Widen the range after this paint, not within it.
        QMetaObject::invokeMethod(
            this, [this] { updateScrollRanges(); }, Qt::QueuedConnection);
    }
}

// Paints in layers: the line number, the selection, then the text in the colours of its tokens.
// The number is placed relative to column zero, so it scrolls sideways with the text and is
// skipped once it is out of view.
void NerimRemoteCodeView::paintRow(RowPaint& row) {
    auto& painter = row.painter;
    const int numberRight = static_cast<int>(std::lround(columnX(0))) - numberGap;
    if (numberRight > 0) {
        painter.setFont(font_);
        painter.setPen(row.numberColour);
        painter.drawText(QRect(numberRight - lineNumberWidth, row.top, lineNumberWidth, rowHeight_),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(row.index + 1));
    }

    const auto line = lineText(row.index);
    // Visual ordering works on the whole line, so it is kept to lines within the limit. A longer
    // line takes the sliced path below and is shown in logical order.
    if (line.size() <= code_view::bidiLineLimit && code_view::needsVisualOrder(line)) {
        paintVisualRow(row, line);
        return;
    }
    const auto* points = checkpoints(row.index);
    // The cursor may start before the requested column, when that column falls inside a character
    // wider than one cell.
    const ColumnCursor start = code_view::seekColumn(line, points, row.firstColumn);
    // The slice in view: from the character covering the first column to the first one past
    // the last. Nothing else of the line is decoded.
    ColumnCursor end = start;
    while (end.byte < line.size() && end.column < row.endColumn) {
        const auto step = code_view::decodeAt(line, end.byte);
        end = {end.byte + step.length, code_view::advanceColumn(end.column, step.scalar)};
    }
    if (!columns_) {
        // Without measured columns, the end of the slice is a lower bound for the width. A line of
        // at most one checkpoint spacing is cheap enough to count to its end.
        auto width = end.column;
        if (line.size() <= code_view::checkpointSpacing) {
            width = code_view::columnAtByte(line, nullptr, line.size());
        }
        seenColumns_ = std::max(seenColumns_, width);
    }

    // The selection behind the text.
    if (const auto range = selection();
        range && range->first.line <= row.index && row.index <= range->second.line) {
        // Maps a byte to a column without decoding outside the slice. A byte before the slice
        // gives column 0 and one after it gives endColumn; both lie out of view, so the filled
        // rectangle still covers the right cells.
        auto columnWithin = [&](std::size_t byte) {
            if (byte <= start.byte) {
                return byte < start.byte ? std::uint64_t{0} : start.column;
            }
            if (byte >= end.byte) {
                return byte > end.byte ? row.endColumn : end.column;
            }
            return code_view::columnFrom(line, start, byte);
        };
        const std::uint64_t from =
            row.index == range->first.line ? columnWithin(range->first.byte) : 0;
        // Lines between the first and the last are selected from column 0 to their end.
        std::uint64_t to = row.index == range->second.line ? columnWithin(range->second.byte)
                                                           : columnWithin(line.size());
        if (row.index != range->second.line && to < row.endColumn) {
            to += 1; // the line break is part of the selection
        }
        if (to > from) {
            const double x0 = std::max(columnX(from), columnX(0));
            const double x1 = columnX(to);
            painter.fillRect(QRectF(x0, row.top, x1 - x0, rowHeight_), row.selectionColour);
        }
    }

    // An empty slice means that the row is scrolled past its end or is blank, so no tokens are
    // requested.
    if (start.byte >= end.byte || !state_) {
        return;
    }
    const auto runs = state_->renderedLine(line, row.index, language_);
    if (!runs) {
        return;
    }
    // The binary search relies on tokens being in text order. With ends at 4, 9 and 20 and a slice
    // starting at byte 9, the first two are skipped and painting begins with the third.
    const auto first = std::ranges::partition_point(
        *runs, [&](const NerimSyntaxToken& token) { return token.end <= start.byte; });
    QFont bold = font_;
    bold.setBold(true);
    // Painting starts at the slice, not at the token's beginning, since a long token may begin far
    // to the left of the view.
    ColumnCursor at = start;
    for (auto token = first; token != runs->end() && token->begin < end.byte; ++token) {
        const auto style = nerimSyntaxStyle(token->kind);
        painter.setPen(style.usesTextColour ? row.textColour : colourOf(style.colour));
        painter.setFont(style.bold ? bold : font_);
        const auto pieceEnd = std::min(token->end, end.byte);
        while (at.byte < pieceEnd) {
            // Printable ASCII goes in one call: the font's own advance is the column's.
            auto stretch = at.byte;
            while (stretch < pieceEnd && line[stretch] >= 0x20 && line[stretch] < 0x7F) {
                ++stretch;
            }
            if (stretch > at.byte) {
                painter.drawText(QPointF(columnX(at.column), row.baseline),
                                 qString(line.substr(at.byte, stretch - at.byte)));
                // Each of these bytes is one column: "int" at column 10 leaves the cursor at
                // column 13.
                at = {stretch, at.column + (stretch - at.byte)};
                continue;
            }
            // Anything else is placed on its own column, so that a fallback font's advance
            // cannot shift the columns after it.
            const auto step = code_view::decodeAt(line, at.byte);
            const auto clusterEnd = std::min(code_view::nextCluster(line, at.byte), pieceEnd);
            // Control characters, tabs among them, are not drawn but still move the column.
            if (step.scalar >= 0x20 && step.scalar != 0x7F) {
                painter.drawText(QPointF(columnX(at.column), row.baseline),
                                 qString(line.substr(at.byte, clusterEnd - at.byte)));
            }
            // The cluster advances by the width of its first scalar, so marks that follow a base
            // character add no columns of their own.
            at = {clusterEnd, code_view::advanceColumn(at.column, step.scalar)};
        }
    }
}

// The counterpart of paintRow's sliced path for lines whose display order differs from their byte
// order. Clusters come in display order with their columns already assigned, so the last one gives
// the width of the line.
void NerimRemoteCodeView::paintVisualRow(RowPaint& row, std::string_view line) {
    auto& painter = row.painter;
    const auto clusters = code_view::visualClusters(line);
    const std::uint64_t width =
        clusters.empty() ? 0 : clusters.back().column + clusters.back().width;
    seenColumns_ = std::max(seenColumns_, width);

    // The selection behind the text, cell by cell: a logical range is scattered when shown.
    if (const auto range = selection();
        range && range->first.line <= row.index && row.index <= range->second.line) {
        const std::size_t from = row.index == range->first.line ? range->first.byte : 0;
        const std::size_t to = row.index == range->second.line ? range->second.byte : line.size();
        for (const auto& cluster : clusters) {
            // A cluster is highlighted when it lies wholly inside the range; one without width has
            // no cell to fill.
            if (cluster.byte >= from && cluster.end <= to && cluster.width > 0) {
                painter.fillRect(QRectF(columnX(cluster.column), row.top,
                                        static_cast<double>(cluster.width) * advance_, rowHeight_),
                                 row.selectionColour);
            }
        }
        // The selected line break takes one cell after the right end of the row, whatever the
        // direction of the text.
        if (row.index != range->second.line) {
            painter.fillRect(QRectF(columnX(width), row.top, advance_, rowHeight_),
                             row.selectionColour);
        }
    }
    if (!state_) {
        return;
    }
    const auto runs = state_->renderedLine(line, row.index, language_);
    if (!runs) {
        return;
    }
    // Finds the first token ending after the byte. Clusters do not arrive in byte order, so each
    // needs its own search instead of a cursor that moves forward.
    const auto tokenAt = [&](std::size_t byte) {
        return std::ranges::partition_point(
            *runs, [byte](const NerimSyntaxToken& token) { return token.end <= byte; });
    };
    QFont bold = font_;
    bold.setBold(true);
    // Neighbours of one right-to-left level and token that follow each other in the text are
    // drawn as one string, so that letters join and marks sit as the script wants; everything
    // else stands on its own columns.
    for (std::size_t index = 0; index < clusters.size();) {
        const auto& first = clusters[index];
        const auto token = tokenAt(first.byte);
        std::size_t last = index;
        std::size_t begin = first.byte;
        // Going right on the screen goes back in the text here, so a neighbour joins when its end
        // meets the current begin. Three two-byte letters at bytes 0 to 6 appear as 4-6, 2-4 and
        // 0-2; begin moves from 4 to 2 to 0, and the string is bytes 0 to 6.
        while (first.rightToLeft() && last + 1 < clusters.size() &&
               clusters[last + 1].level == first.level && clusters[last + 1].end == begin &&
               tokenAt(clusters[last + 1].byte) == token) {
            ++last;
            begin = clusters[last].byte;
        }
        // A byte past the last token is drawn in the plain style.
        const auto style = token != runs->end() ? nerimSyntaxStyle(token->kind)
                                                : nerimSyntaxStyle(NerimSyntaxTokenKind::plain);
        painter.setPen(style.usesTextColour ? row.textColour : colourOf(style.colour));
        painter.setFont(style.bold ? bold : font_);
        const auto text = line.substr(begin, first.end - begin);
        const auto scalar = code_view::decodeAt(line, first.byte).scalar;
        if (scalar >= 0x20 && scalar != 0x7F) {
            const QRectF cells(
                columnX(first.column), row.top,
                static_cast<double>(clusters[last].column + clusters[last].width - first.column) *
                    advance_,
                rowHeight_);
            // An explicit mark gives the string its own direction whatever it starts with.
            const QString shown =
                (first.rightToLeft() ? QChar(0x200F) : QChar(0x200E)) + qString(text);
            // AlignAbsolute keeps the left alignment from being mirrored in a right-to-left
            // layout. Clipping is off because a fallback font's glyphs may be wider than their
            // cells.
            painter.drawText(cells,
                             Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignVCenter |
                                 Qt::TextSingleLine | Qt::TextDontClip,
                             shown);
        }
        index = last + 1;
    }
}

// Turns a viewport point into the nearest character boundary, or nothing without lines or below
// the last one. The padding above the rows counts as the top visible line.
std::optional<NerimTextPosition> NerimRemoteCodeView::positionAt(QPoint point) const {
    if (!document_ || lineCount() == 0) {
        return std::nullopt;
    }
    const long long offset =
        point.y() < verticalPadding ? 0 : (point.y() - verticalPadding) / rowHeight_;
    const auto index = static_cast<long long>(topLine()) + offset;
    if (index < 0 || static_cast<std::size_t>(index) >= lineCount()) {
        return std::nullopt;
    }
    const auto lineIndex = static_cast<std::size_t>(index);
    const auto line = lineText(lineIndex);
    // Fractional on purpose: the fraction tells which half of a character was hit. It is negative
    // over the line numbers.
    const double column = (point.x() - columnX(0)) / advance_;
    if (line.size() <= code_view::bidiLineLimit && code_view::needsVisualOrder(line)) {
        // The cell under the point, and the side of it the point is on: the boundary before a
        // character is on its left when it runs left to right, on its right otherwise.
        for (const auto& cluster : code_view::visualClusters(line)) {
            const auto left = static_cast<double>(cluster.column);
            const auto right = left + static_cast<double>(cluster.width);
            if (cluster.width == 0 || column < left || column >= right) {
                continue;
            }
            // For a right-to-left cluster at bytes 2 to 4, the left half gives byte 4 and the
            // right half byte 2; for a left-to-right one it is the other way round.
            const bool leftHalf = column - left < (right - left) / 2.0;
            return NerimTextPosition{lineIndex, leftHalf != cluster.rightToLeft() ? cluster.byte
                                                                                  : cluster.end};
        }
        return NerimTextPosition{lineIndex, column <= 0 ? std::size_t{0} : line.size()};
    }
    if (column <= 0) {
        return NerimTextPosition{lineIndex, 0};
    }
    const auto* points = checkpoints(lineIndex);
    const auto cursor =
        code_view::seekColumn(line, points, static_cast<std::uint64_t>(std::floor(column)));
    // To the right of the text, the position is the end of the line.
    if (cursor.byte >= line.size()) {
        return NerimTextPosition{lineIndex, line.size()};
    }
    const auto step = code_view::decodeAt(line, cursor.byte);
    // For a character two columns wide at column 4, a point at 4.9 stays before it and one at 5.2
    // goes after it. Stepping by cluster keeps the caret from landing between a letter and its
    // marks.
    const auto width = code_view::advanceColumn(cursor.column, step.scalar) - cursor.column;
    // Past the middle of a character: the boundary after it.
    if (column - static_cast<double>(cursor.column) > static_cast<double>(width) / 2.0) {
        return NerimTextPosition{lineIndex, code_view::nextCluster(line, cursor.byte)};
    }
    return NerimTextPosition{lineIndex, cursor.byte};
}

NerimTextPosition NerimRemoteCodeView::lineEnd(std::size_t line) const {
    return {line, lineText(line).size()};
}

NerimTextPosition NerimRemoteCodeView::clampedPosition(QPoint point) const {
    if (const auto position = positionAt(point)) {
        return *position;
    }
    if (lineCount() == 0) {
        return {};
    }
    // Above the first line or below the last one: its start or end.
    if (point.y() < verticalPadding && topLine() == 0) {
        return {0, 0};
    }
    return lineEnd(lineCount() - 1);
}

// Orders anchor and caret, so callers need not care which way the user dragged. A plain click
// leaves both equal, which counts as no selection.
std::optional<std::pair<NerimTextPosition, NerimTextPosition>>
NerimRemoteCodeView::selection() const {
    if (!anchor_ || *anchor_ == caret_) {
        return std::nullopt;
    }
    return std::minmax(*anchor_, caret_);
}

// Sets both ends without publishing them; the user actions that finish a selection call
// publishPrimary afterwards.
void NerimRemoteCodeView::select(NerimTextPosition anchor, NerimTextPosition caret) {
    anchor_ = anchor;
    caret_ = caret;
    viewport()->update();
}

void NerimRemoteCodeView::selectAll() {
    if (lineCount() == 0) {
        return;
    }
    select({0, 0}, lineEnd(lineCount() - 1));
    publishPrimary();
}

// The caret stays, so a later Shift click extends from where it was.
void NerimRemoteCodeView::clearSelection() {
    anchor_.reset();
    viewport()->update();
}

std::string NerimRemoteCodeView::selectedText() const {
    const auto range = selection();
    if (!range) {
        return {};
    }
    const auto [from, to] = *range;
    std::string text;
    for (auto index = from.line; index <= to.line && index < lineCount(); ++index) {
        const auto line = lineText(index);
        // Limiting the bytes to the line's size keeps substr from throwing on a position beyond
        // it, since select stores what it is given.
        const auto begin = index == from.line ? std::min(from.byte, line.size()) : 0;
        const auto end = index == to.line ? std::min(to.byte, line.size()) : line.size();
        text.append(line.substr(begin, end - begin));
        if (index != to.line) {
            text.push_back('\n');
        }
    }
    return text;
}

// Without a selection the clipboard keeps its contents.
void NerimRemoteCodeView::copy() const {
    if (selection()) {
        QGuiApplication::clipboard()->setText(qString(selectedText()), QClipboard::Clipboard);
    }
}

// Fills the selection that a middle click pastes, on platforms that have one. It is called when a
// gesture ends and not on each mouse move, because it builds the whole selected text.
void NerimRemoteCodeView::publishPrimary() const {
    auto* clipboard = QGuiApplication::clipboard();
    if (selection() && clipboard->supportsSelection()) {
        clipboard->setText(qString(selectedText()), QClipboard::Selection);
    }
}

// Moves the caret and keeps the anchor. Without an anchor the old caret becomes one, which lets a
// Shift click start a selection.
void NerimRemoteCodeView::extendSelection(NerimTextPosition caret) {
    if (!anchor_) {
        anchor_ = caret_;
    }
    caret_ = caret;
    viewport()->update();
}

// In "foo_bar = 1", a position at byte 5 selects bytes 0 to 7, while byte 7, the space, selects 7
// to 8.
void NerimRemoteCodeView::selectWordAt(NerimTextPosition position) {
    const auto line = lineText(position.line);
    // A position at the end of the line has no character after it, so the last one is used. An
    // empty line gets an empty selection.
    if (position.byte >= line.size()) {
        if (line.empty()) {
            select(position, position);
            return;
        }
        position.byte = previousBoundary(line, line.size());
    }
    auto begin = position.byte;
    auto end = code_view::nextCluster(line, begin);
    if (isWordScalar(code_view::decodeAt(line, begin).scalar)) {
        while (begin > 0) {
            const auto before = previousBoundary(line, begin);
            if (!isWordScalar(code_view::decodeAt(line, before).scalar)) {
                break;
            }
            begin = before;
        }
        while (end < line.size() && isWordScalar(code_view::decodeAt(line, end).scalar)) {
            end = code_view::nextCluster(line, end);
        }
    }
    select({position.line, begin}, {position.line, end});
}

void NerimRemoteCodeView::selectLineAt(std::size_t line) {
    // The line with its break, as editors select a line; the last one has none.
    if (line + 1 < lineCount()) {
        select({line, 0}, {line + 1, 0});
    } else {
        select({line, 0}, lineEnd(line));
    }
}

void NerimRemoteCodeView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
        return;
    }
    if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    // Arrows and the page keys move the scroll bars.
    QAbstractScrollArea::keyPressEvent(event);
}

void NerimRemoteCodeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const auto point = event->position().toPoint();
    const auto position = clampedPosition(point);
    // Qt reports the third click as an ordinary press, so it is recognised by its time and
    // distance from the last double click.
    const bool tripleClick =
        lastDoubleClick_.isValid() &&
        lastDoubleClick_.elapsed() < QApplication::doubleClickInterval() &&
        (point - doubleClickPoint_).manhattanLength() < QApplication::startDragDistance();
    // Cleared at each left press, so a fourth quick click starts afresh instead of selecting the
    // line again.
    lastDoubleClick_.invalidate();
    if (tripleClick) {
        selectLineAt(position.line);
        publishPrimary();
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        extendSelection(position);
    } else {
        select(position, position);
    }
    // Set after the triple-click return, so moving the mouse then does not replace the selected
    // line.
    dragging_ = true;
    dragPoint_ = point;
}

void NerimRemoteCodeView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    dragPoint_ = event->position().toPoint();
    extendSelection(clampedPosition(dragPoint_));
    // Move events stop when the pointer rests outside the viewport, so a timer keeps the scrolling
    // going until it returns or the button is released.
    const bool outside = !viewport()->rect().contains(dragPoint_);
    if (outside && !autoScrollTimer_.isActive()) {
        autoScrollTimer_.start();
    } else if (!outside) {
        autoScrollTimer_.stop();
    }
}

// A release without a drag, as after a double or triple click, goes to the base class; those
// handlers have already published their selection.
void NerimRemoteCodeView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    autoScrollTimer_.stop();
    publishPrimary();
}

void NerimRemoteCodeView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const auto point = event->position().toPoint();
    // positionAt is used instead of the clamped form, so a double click below the last line
    // selects nothing.
    if (const auto position = positionAt(point)) {
        selectWordAt(*position);
        publishPrimary();
    }
    dragging_ = false;
    // Starts the clock that mousePressEvent checks for a triple click.
    lastDoubleClick_.start();
    doubleClickPoint_ = point;
}

void NerimRemoteCodeView::autoScroll() {
    if (!dragging_) {
        autoScrollTimer_.stop();
        return;
    }
    const auto area = viewport()->rect();
    auto* vertical = verticalScrollBar();
    auto* horizontal = horizontalScrollBar();
    if (dragPoint_.y() < area.top()) {
        // Moves one line per tick plus one for each full row height of distance: 45 pixels above
        // the view with rows of 20 gives 1 + 2 = 3 lines.
        vertical->setValue(vertical->value() - 1 - (area.top() - dragPoint_.y()) / rowHeight_);
    } else if (dragPoint_.y() > area.bottom()) {
        vertical->setValue(vertical->value() + 1 + (dragPoint_.y() - area.bottom()) / rowHeight_);
    }
    if (dragPoint_.x() < area.left()) {
        horizontal->setValue(horizontal->value() - horizontal->singleStep());
    } else if (dragPoint_.x() > area.right()) {
        horizontal->setValue(horizontal->value() + horizontal->singleStep());
    }
    // Must follow the scrolling: the pointer has not moved, but the same point now lies over other
    // text, and the caret has to reach it.
    extendSelection(clampedPosition(dragPoint_));
}

} // namespace nerim
