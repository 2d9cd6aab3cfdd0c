// The CPU draw pass: the rows that meet the dirty rectangle, bottom layer first (background,
// cell backgrounds, images under the text, custom glyphs, text with its decorations,
// placeholder image slices, images over the text).
#include <QPaintEngine>
#include <QPainter>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <terminal/images/kitty_png.h>
#include <terminal/images/kitty_premultiply.h>
#include <terminal/images/kitty_strip_order.h>
#include <terminal/render/painter_custom_glyphs.h>
#include <terminal/render/painter_text.h>
#include <terminal/text/placeholder_placement.h>
#include <terminal/view/terminal_view.h>

#include "painter_row_cache.h"

namespace brisel {

namespace {

// Paints the rows that meet the dirty rectangle. drawWithPainter fills the background, gathers the
// values shared by all rows in a PainterPass and walks the rows; drawPainterRow draws one row
// layer by layer and returns how far its ink reached. With a row cache on a fitting target, a row
// whose ink stayed in its band can be drawn into an image and copied from then on. That choice
// rests on the ink span and the plainRow flag of an earlier drawing, so both have to be truthful
// for each new kind of drawing.
void applyRenderMode(QPainter& painter, RenderLineMode mode, double rowTop, double cellHeight,
                     double width) {
    switch (mode) {
    case RenderLineMode::single:
        return;
    case RenderLineMode::doubleWidth:
        // Doubled about x = 0, so column 0 keeps its place and column 5 lands where column 10 was.
        painter.scale(2, 1);
        return;
    case RenderLineMode::doubledTop:
    case RenderLineMode::doubledDown: {
        // Clipped before scaling, while coordinates are still the row's own; set afterwards, the
        // rectangle would be doubled as well.
        painter.setClipRect(QRectF(0, rowTop, width, cellHeight), Qt::IntersectClip);
        // About the row's top edge the upper half of the doubled glyphs stays in the row,
        // about its bottom edge the lower half.
        const double pivot = mode == RenderLineMode::doubledTop ? rowTop : rowTop + cellHeight;
        // A point y moves to pivot + 2 * (y - pivot). For a row from 40 to 60, the top half uses
        // pivot 40 and stretches 40..50 over the band; the bottom half uses pivot 60 and stretches
        // 50..60 over it.
        painter.translate(0, pivot);
        painter.scale(2, 2);
        painter.translate(0, -pivot);
        return;
    }
    }
}

/// Returns how far up and down the image went (empty when it was not drawn).
InkSpan drawLineImage(QPainter& painter, const TerminalImage& image, double cellWidth,
                      double rowBottom, double scale) {
    InkSpan ink;
    const auto* picture = dynamic_cast<const TerminalView::QtImage*>(&image);
    // Images of another type, without pixels or without a target area are skipped, and the empty
    // span says that nothing was drawn.
    if (picture == nullptr || picture->picture().isNull() || picture->target().isEmpty()) {
        return ink;
    }
    double x = picture->col() * cellWidth;
    // The picture stands on the row's bottom edge: with the bottom at 60 and a height of 50 it
    // starts at 10 and covers rows above. The returned span reports that reach.
    double y = rowBottom - picture->pixelHeight();
    // Kitty offsets count device pixels, so they are divided by the scale: 6 at scale 2 moves the
    // picture by 3 units.
    if (picture->kitty().kittyIsKitty && scale > 0) {
        x += static_cast<double>(picture->kitty().kittyPixelOffsetX) / scale;
        y += static_cast<double>(picture->kitty().kittyPixelOffsetY) / scale;
    }
    // Scaled here from the picture at its own resolution: no scaled copy is kept.
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(picture->target().translated(x, y), picture->picture(), picture->source());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    ink.add(y, y + picture->pixelHeight());
    return ink;
}

} // namespace

PainterText& TerminalView::painterText() {
    // Built on first use from the view's fonts and layout, then kept for later passes.
    if (!painterText_) {
        painterText_ = std::make_unique<PainterText>(*fonts_, *layout_);
    }
    return *painterText_;
}

QColor TerminalView::effectiveCaretColor() const {
    return cursorColorIsDefault_ ? effectiveForegroundColor() : caretView_->caretColor;
}

// The default is the background colour, so the character under the caret reads as inverted. If the
// default is off but no colour is set, the foreground colour is used.
QColor TerminalView::effectiveCaretTextColor() const {
    if (cursorTextColorIsDefault_) {
        return effectiveBackgroundColor();
    }
    return caretView_->caretTextColor ? *caretView_->caretTextColor : effectiveForegroundColor();
}

// Finds the decoded picture for an image id, decoding it at most once per cache when that
// succeeds. Without a source, a stored payload or readable data it returns a null image, which
// callers have to check for.
QImage TerminalView::kittyImage(std::uint32_t imageId,
                                std::unordered_map<std::uint32_t, QImage>& cache) const {
    if (auto found = cache.find(imageId); found != cache.end()) {
        return found->second;
    }
    const InlineImageSource* images = inlineImages();
    if (images == nullptr) {
        return {};
    }
    const auto stored = images->storedPayload(imageId);
    if (!stored || !stored->payload) {
        return {};
    }
    QImage image;
    const KittyGraphicsPayload& payload = *stored->payload;
    // The store keeps the protocol's straight alpha; images take premultiplied pixels.
    if (payload.kind() == KittyGraphicsPayload::Kind::rgba) {
        image = makeImage(premultiplyKittyRGBA(payload.bytes()), payload.width(), payload.height());
    } else if (const auto decoded = decodeKittyPNGToRGBA(payload.bytes())) {
        image = makeImage(premultiplyKittyRGBA(decoded->bytes), decoded->width, decoded->height);
    }
    if (image.isNull()) {
        return {};
    }
    // QImage shares its pixels between copies, so caching and returning it does not duplicate
    // them.
    cache.emplace(imageId, image);
    return image;
}

/// What one CPU pass draws every row with.
struct PainterPass {
    CellSize cell;
    double scale = 1;
    int cols = 0;
    RowGeometry row;
    TextColors colors;
    CustomGlyphGeometry glyphs;
    bool smoothing = true;
    // Borrowed from drawWithPainter, where the reader is a local; the pass must not outlive that
    // call.
    const ScreenReader* screen = nullptr;
    // Null when the view has no inline images; placeholder cells are then not drawn.
    const InlineImageSource* images = nullptr;
    bool alternate = false;
    // Decoded pictures by image id, filled by kittyImage and shared by all rows of the pass, since
    // one picture often spans many cells.
    std::unordered_map<std::uint32_t, QImage> imageCache;
    // Placements by image id, looked up once per pass at the first placeholder cell that needs
    // them.
    std::unordered_map<std::uint32_t, std::vector<KittyPlacementRecord>> virtualPlacements;
    /// Set by `drawPainterRow`: the row drew only text, shapes and backgrounds in logical order.
    bool plainRow = false;
};

// Draws buffer row i with its top edge at rowTop and returns the vertical reach of the ink, which
// can exceed the row. Also sets pass.plainRow, which is valid until the next row is drawn.
InkSpan TerminalView::drawPainterRow(QPainter& painter, PainterPass& pass, BufferRow i,
                                     double rowTop) {
    const CellSize cell = pass.cell;
    const double scale = pass.scale;
    const VisibleRow visible = pass.screen->line(i);
    RowGeometry row = pass.row;
    row.rowTop = rowTop;
    const RenderLineMode mode = visible.line.renderMode();
    // Keeps the row's clip and doubling from carrying over to the next row.
    painter.save();
    applyRenderMode(painter, mode, row.rowTop, cell.height, width());
    const RowSegments segments =
        layout_->buildRowSegments(visible.bufferRow, visible.line, pass.cols, *pass.screen);
    std::vector<std::shared_ptr<TerminalImage>> below, above, plain;
    if (segments.images) {
        // Sorted into layers without changing the drawing order inside each layer.
        for (const auto& image : kittyDrawingOrder(*segments.images)) {
            switch (kittyStripLayer(*image)) {
            case KittyStripLayer::belowText:
                below.push_back(image);
                break;
            case KittyStripLayer::aboveText:
                above.push_back(image);
                break;
            case KittyStripLayer::notKitty:
                plain.push_back(image);
                break;
            }
        }
    }
    // Images can reach over other rows and reordered text can depend on neighbouring lines, so a
    // row with either does not count as plain.
    pass.plainRow = below.empty() && above.empty() && plain.empty() &&
                    segments.placeholders.empty() && !segments.reordered;
    const double rowBottom = row.rowTop + cell.height;
    // Backgrounds and shapes stay inside the row's band; images and glyphs say how far they go.
    InkSpan ink;
    ink.add(row.rowTop, rowBottom);
    PainterText& text = painterText();
    // All backgrounds go down before any text; otherwise the background of one segment could cover
    // a glyph that leans over from the segment before.
    for (const ViewLineSegment& segment : segments.segments) {
        text.drawBackgrounds(painter, segment, row, pass.colors);
    }
    const auto drawImages = [&](const std::vector<std::shared_ptr<TerminalImage>>& list) {
        for (const auto& image : list) {
            ink.add(drawLineImage(painter, *image, cell.width, rowBottom, scale));
        }
    };
    drawImages(below);
    drawBoxDrawingItems(painter, segments.boxDrawings, pass.glyphs, 0, row.rowTop);
    drawBlockElements(painter, segments.blockElements, pass.glyphs, 0, row.rowTop);
    drawPowerlineItems(painter, segments.powerlines, mode, pass.glyphs, 0, row.rowTop);
    for (const ViewLineSegment& segment : segments.segments) {
        // Glyphs may reach above or below the band, so their own reach is added to the span.
        ink.add(text.drawText(painter, segment, row, pass.colors, pass.smoothing));
    }
    if (pass.images != nullptr && !segments.placeholders.empty()) {
        for (const KittyPlaceholderCell& cellRef : segments.placeholders) {
            auto placements = pass.virtualPlacements.find(cellRef.imageId);
            if (placements == pass.virtualPlacements.end()) {
                placements =
                    pass.virtualPlacements
                        .emplace(cellRef.imageId,
                                 pass.images->virtualPlacements(cellRef.imageId, pass.alternate))
                        .first;
            }
            const auto placement = placementForPlaceholderCell(placements->second, cellRef);
            if (!placement) {
                continue;
            }
            const QImage picture = kittyImage(placement->imageId, pass.imageCache);
            if (picture.isNull()) {
                continue;
            }
            const double offsetX = static_cast<double>(placement->pixelOffsetX) / scale;
            const double offsetY = static_cast<double>(placement->pixelOffsetY) / scale;
            // The area of the whole placement, found by stepping back from this cell. At column 12
            // with placeholder column 2 and cells 10 wide, it starts at x 100; at row top 40 with
            // placeholder row 1 and height 20, it starts at y 20.
            const QRectF area(
                static_cast<double>(cellRef.col - cellRef.placeholderCol) * cell.width + offsetX,
                row.rowTop - static_cast<double>(cellRef.placeholderRow) * cell.height + offsetY,
                static_cast<double>(placement->cols) * cell.width,
                static_cast<double>(placement->rows) * cell.height);
            if (area.width() <= 0 || area.height() <= 0) {
                continue;
            }
            painter.save();
            // The whole picture is drawn for each cell and cut to that cell, so neighbouring cells
            // join into one image and a missing cell leaves a gap.
            painter.setClipRect(QRectF(static_cast<double>(cellRef.col) * cell.width, row.rowTop,
                                       cell.width, cell.height),
                                Qt::IntersectClip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(TerminalView::aspectFitRect(QSizeF(picture.size()), area), picture);
            painter.restore();
        }
    }
    drawImages(above);
    drawImages(plain);
    painter.restore();
    if (mode == RenderLineMode::doubledTop || mode == RenderLineMode::doubledDown) {
        // Clipped to the row: the doubled glyphs' reach does not count.
        InkSpan band;
        band.add(row.rowTop, rowBottom);
        return band;
    }
    return ink;
}

// Turning the cache off drops all row images; turning it on again while it is on keeps them.
void TerminalView::setPainterRowImages(bool on) {
    if (!on) {
        rowCache_.reset();
    } else if (!rowCache_) {
        rowCache_ = std::make_unique<PainterRowCache>();
    }
}

std::size_t TerminalView::painterRowImageCount() const {
    return rowCache_ ? rowCache_->imageCount() : 0;
}

namespace {

/// The format of the image the painter draws into (a widget paints into its backing store's).
QImage::Format targetFormat(QPainter& painter) {
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
    // The cast below rests on this check of the device type. The invalid format tells
    // drawWithPainter to do without row images.
    if (device == nullptr || device->devType() != QInternal::Image) {
        return QImage::Format_Invalid;
    }
    return static_cast<QImage*>(device)->format();
}

// Products such as cell height times scale can miss a whole number by a rounding error, so a
// difference under 1e-9 is accepted.
bool isWhole(double value) {
    return std::abs(value - std::round(value)) < 1e-9;
}

// Gives the first highlighted range on the row, or nothing when no range touches it.
std::optional<ColumnRange>
linkRangeOnRow(const std::optional<std::vector<LinkMatch::RowRange>>& ranges, BufferRow row) {
    if (ranges) {
        for (const auto& r : *ranges) {
            if (r.row == row.value()) {
                return r.range;
            }
        }
    }
    return std::nullopt;
}

} // namespace

// Here top is the buffer row shown at y = 0, and dirty is in widget coordinates.
void TerminalView::drawWithPainter(QPainter& painter, BufferRow top, const QRect& dirty) {
    const auto& cellSize = cellDimension();
    const FontFacePtr& normal = layout_->fontSet().normal;
    const QColor background = effectiveBackgroundColor();
    {
        // What the layer shows behind the rows on other platforms.
        painter.save();
        // Source mode replaces the old pixels, alpha included; a translucent background would
        // otherwise blend with what was there.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(dirty, background);
        painter.restore();
    }
    // Without font metrics the pass ends with the background already filled. The height check also
    // guards the divisions below.
    if (!cellSize || !normal || cellSize->height <= 0) {
        return;
    }
    const CellSize cell = *cellSize;
    const ScreenReader screen = terminal_->screen();
    const std::int64_t lines = screen.lineCount();
    PainterPass pass;
    pass.cell = cell;
    pass.cols = screen.cols();
    pass.scale = backingScale();
    pass.screen = &screen;
    const double scale = pass.scale;
    // With cells 20 high, a dirty area from y 50 and 30 high covers top + 2 to top + 4. The last
    // row is included even if it only touches the edge; the clip cuts off what lies outside.
    const BufferRow first = top + static_cast<std::int64_t>(dirty.top() / cell.height);
    const BufferRow last =
        top + static_cast<std::int64_t>((dirty.top() + dirty.height()) / cell.height);

    pass.row.cellWidth = cell.width;
    pass.row.cellHeight = cell.height;
    pass.row.scale = scale;
    pass.row.baselineOffset = std::ceil(normal->descent() + normal->leading());
    pass.colors = TextColors{effectiveForegroundColor(), background,
                             terminal_->reverseColors() ? nativeBg_ : nativeFg_};
    pass.glyphs.cellWidth = cell.width;
    pass.glyphs.cellHeight = cell.height;
    pass.glyphs.scale = scale;
    pass.glyphs.underlineThickness = normal->underlineThickness();
    pass.glyphs.antialiasBlocks = antiAliasCustomBlockGlyphs;
    pass.smoothing = layout_->fontSmoothing();
    pass.images = inlineImages();
    pass.alternate = terminal_->isCurrentBufferAlternate();

    // Row images are exact only when every row band starts on a whole device pixel and the
    // scale is whole (no resampling anywhere); elsewhere every row is drawn.
    const QImage::Format format = targetFormat(painter);
    // A local pointer: setting it to null below makes this pass draw each row directly, while the
    // view keeps its cache.
    PainterRowCache* cache = rowCache_.get();
    if (cache != nullptr &&
        (format == QImage::Format_Invalid || !isWhole(scale) || !isWhole(cell.height * scale))) {
        cache = nullptr;
    }
    std::optional<std::vector<LinkMatch::RowRange>> linkRanges;
    if (cache != nullptr) {
        // Holds what affects the look of all rows. A new setting that changes the drawing has to
        // be added here, or an image made under the old value could be taken for a current one.
        PainterRowCache::ViewState state;
        state.styleEpoch = layout_->styles().epoch();
        state.fontSet = layout_->fontSet().serial;
        state.cellWidth = cell.width;
        state.cellHeight = cell.height;
        state.scale = scale;
        state.width = width();
        state.cols = pass.cols;
        state.format = format;
        state.foreground = pass.colors.foreground;
        state.background = background;
        state.decoration = pass.colors.decoration;
        state.selectionBackground = selectedTextBackgroundColor();
        state.selectionForeground = selectedTextForegroundColor();
        state.reverseColors = terminal_->reverseColors();
        state.fontSmoothing = pass.smoothing;
        state.antialiasBlocks = antiAliasCustomBlockGlyphs;
        state.customGlyphs = customBlockGlyphs();
        state.textBlinkVisible = textBlinkVisible();
        state.commandActive = commandActive();
        state.inlineImages = pass.images != nullptr;
        state.linkMode = linkHighlightMode();
        // The bound allows two screens of rows and two more: 50 images for 24 rows.
        cache->beginPass(state, 2 * static_cast<std::size_t>(std::max(screen.rows(), 1)) + 2);
        // Fetched once for the pass and then split by row, so that moving the highlight changes
        // only the state of the rows it touches.
        linkRanges = linkHighlightRange();
    }

    painter.save();
    painter.setClipRect(dirty, Qt::IntersectClip);
    // The lowest point an earlier row of this pass drew to: a row image must not cover it.
    double drawnDownTo = -std::numeric_limits<double>::infinity();
    const BufferRow end(lines);
    // Rows before the start or past the end of the buffer are skipped and show just the
    // background.
    for (BufferRow i = std::max(first, BufferRow(0)); i <= last && i < end; ++i) {
        const double rowTop = static_cast<double>(i - top) * cell.height;
        if (cache == nullptr) {
            drawPainterRow(painter, pass, i, rowTop);
            continue;
        }
        const VisibleRow visible = screen.line(i);
        const std::uint64_t serial = visible.line.serial();
        // What can change the look of this one line: its content generation, its selected columns
        // and its highlighted link. A stored drawing counts only for the same state.
        const PainterRowCache::RowState state{
            visible.line.generation(),
            layout_->selectedColumns(visible.bufferRow, pass.cols, screen),
            linkRangeOnRow(linkRanges, visible.bufferRow)};
        // A paragraph's order can change with a neighbour: such rows keep no image.
        const bool known = cache->drawnContained(serial, state);
        // An image is used only if an earlier drawing in this state stayed in its band, no row
        // above has drawn into that band in this pass, and the line has no reordered layout.
        const bool free = known && drawnDownTo <= rowTop &&
                          !layout_->visualOrder(visible.bufferRow, pass.cols, screen).layout();
        const QImage* image = free ? cache->image(serial, state) : nullptr;
        if (free && image == nullptr) {
            // The width is rounded up to cover a partial device pixel. The height is whole
            // already, as checked above: 17 at scale 2 gives 34.
            QImage drawn(static_cast<int>(std::ceil(width() * scale)),
                         static_cast<int>(std::lround(cell.height * scale)), format);
            drawn.setDevicePixelRatio(scale);
            {
                QPainter rowPainter(&drawn);
                // A new QImage starts with undefined pixels, so the fill has to replace them
                // rather than blend; text and shapes are then drawn over it as usual.
                rowPainter.setCompositionMode(QPainter::CompositionMode_Source);
                rowPainter.fillRect(QRectF(0, 0, width(), cell.height), background);
                rowPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                // Moves the band to the top of the image, so drawPainterRow gets the same rowTop
                // as when it draws into the widget.
                rowPainter.translate(0, -rowTop);
                drawPainterRow(rowPainter, pass, i, rowTop);
            }
            cache->store(serial, state, std::move(drawn));
            // The local image has been moved away, so the pointer has to come from the cache.
            image = cache->image(serial, state);
        }
        if (image != nullptr) {
            painter.save();
            // The copy replaces the whole band, background included. Ink from a row above would be
            // wiped out, which is what the drawnDownTo test prevents.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPointF(0, rowTop), *image);
            painter.restore();
            continue;
        }
        const InkSpan ink = drawPainterRow(painter, pass, i, rowTop);
        // Records whether the row kept to its band. A row is therefore drawn directly the first
        // time and gets an image on a later pass if its state is unchanged.
        cache->noteDrawn(serial, state, pass.plainRow && ink.within(rowTop, rowTop + cell.height));
        // Rows copied from an image never come here; their ink is known to end within their own
        // band.
        drawnDownTo = std::max(drawnDownTo, ink.bottom);
    }
    painter.restore();
    if (cache != nullptr && cache->overBound()) {
        std::unordered_set<std::uint64_t> shown;
        // Keeps the rows of the whole viewport, not just the dirty ones, so repainting a small
        // area does not discard images the next pass can use.
        for (BufferRow i = std::max(top, BufferRow(0)); i < std::min(end, top + screen.rows());
             ++i) {
            shown.insert(screen.line(i).line.serial());
        }
        cache->prune(shown);
    }
}

} // namespace brisel
