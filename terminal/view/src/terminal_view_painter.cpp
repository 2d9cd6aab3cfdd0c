// The CPU draw pass: the rows that meet the dirty rectangle, bottom layer first (background,
// cell backgrounds, images under the text, custom glyphs, text with its decorations,
// placeholder image slices, images over the text).
#include <QPainter>
#include <cmath>
#include <unordered_map>

#include <terminal/images/kitty_png.h>
#include <terminal/images/kitty_premultiply.h>
#include <terminal/images/kitty_strip_order.h>
#include <terminal/render/painter_custom_glyphs.h>
#include <terminal/render/painter_text.h>
#include <terminal/text/placeholder_placement.h>
#include <terminal/view/terminal_view.h>

namespace brisel {

namespace {

void applyRenderMode(QPainter& painter, RenderLineMode mode, double rowTop, double cellHeight,
                     double width) {
    switch (mode) {
    case RenderLineMode::single:
        return;
    case RenderLineMode::doubleWidth:
        painter.scale(2, 1);
        return;
    case RenderLineMode::doubledTop:
    case RenderLineMode::doubledDown: {
        painter.setClipRect(QRectF(0, rowTop, width, cellHeight), Qt::IntersectClip);
        // About the row's top edge the upper half of the doubled glyphs stays in the row,
        // about its bottom edge the lower half.
        const double pivot = mode == RenderLineMode::doubledTop ? rowTop : rowTop + cellHeight;
        painter.translate(0, pivot);
        painter.scale(2, 2);
        painter.translate(0, -pivot);
        return;
    }
    }
}

void drawLineImage(QPainter& painter, const TerminalImage& image, double cellWidth,
                   double rowBottom, double scale) {
    const auto* picture = dynamic_cast<const TerminalView::QtImage*>(&image);
    if (picture == nullptr || picture->image().isNull()) {
        return;
    }
    double x = picture->col() * cellWidth;
    double y = rowBottom - picture->pixelHeight();
    if (picture->kitty().kittyIsKitty && scale > 0) {
        x += static_cast<double>(picture->kitty().kittyPixelOffsetX) / scale;
        y += static_cast<double>(picture->kitty().kittyPixelOffsetY) / scale;
    }
    painter.drawImage(QRectF(x, y, picture->pixelWidth(), picture->pixelHeight()),
                      picture->image());
}

QRectF aspectFitRect(QSizeF image, const QRectF& target) {
    if (image.width() <= 0 || image.height() <= 0 || target.width() <= 0 || target.height() <= 0) {
        return target;
    }
    const double s = std::min(target.height() / image.height(), target.width() / image.width());
    const QSizeF fitted = image * s;
    return QRectF(target.center().x() - fitted.width() / 2,
                  target.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
}

} // namespace

PainterText& TerminalView::painterText() {
    if (!painterText_) {
        painterText_ = std::make_unique<PainterText>(*fonts_, *layout_);
    }
    return *painterText_;
}

QColor TerminalView::effectiveCaretColor() const {
    return cursorColorIsDefault_ ? effectiveForegroundColor() : caretView_->caretColor;
}

QColor TerminalView::effectiveCaretTextColor() const {
    if (cursorTextColorIsDefault_) {
        return effectiveBackgroundColor();
    }
    return caretView_->caretTextColor ? *caretView_->caretTextColor : effectiveForegroundColor();
}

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
    cache.emplace(imageId, image);
    return image;
}

void TerminalView::drawWithPainter(QPainter& painter, std::int64_t top, const QRect& dirty) {
    const auto& cellSize = cellDimension();
    const FontFacePtr& normal = layout_->fontSet().normal;
    const QColor background = effectiveBackgroundColor();
    {
        // What the layer shows behind the rows on other platforms.
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(dirty, background);
        painter.restore();
    }
    if (!cellSize || !normal || cellSize->height <= 0) {
        return;
    }
    const CellSize cell = *cellSize;
    const ScreenReader screen = terminal_->screen();
    const std::int64_t lines = screen.lineCount();
    const int cols = screen.cols();
    const double scale = backingScale();
    const std::int64_t first = top + static_cast<std::int64_t>(dirty.top() / cell.height);
    const std::int64_t last =
        top + static_cast<std::int64_t>((dirty.top() + dirty.height()) / cell.height);

    RowGeometry row;
    row.cellWidth = cell.width;
    row.cellHeight = cell.height;
    row.scale = scale;
    row.baselineOffset = std::ceil(normal->descent() + normal->leading());
    const TextColors colors{effectiveForegroundColor(), background,
                            terminal_->reverseColors() ? nativeBg_ : nativeFg_};
    CustomGlyphGeometry glyphs;
    glyphs.cellWidth = cell.width;
    glyphs.cellHeight = cell.height;
    glyphs.scale = scale;
    glyphs.underlineThickness = normal->underlineThickness();
    glyphs.antialiasBlocks = antiAliasCustomBlockGlyphs;
    PainterText& text = painterText();
    const bool smoothing = layout_->fontSmoothing();
    std::unordered_map<std::uint32_t, QImage> imageCache;
    std::unordered_map<std::uint32_t, std::vector<KittyPlacementRecord>> virtualPlacements;
    const InlineImageSource* images = inlineImages();
    const bool alternate = terminal_->isCurrentBufferAlternate();

    painter.save();
    painter.setClipRect(dirty, Qt::IntersectClip);
    for (std::int64_t i = std::max<std::int64_t>(first, 0); i <= last && i < lines; ++i) {
        const VisibleRow visible = screen.line(i);
        row.rowTop = static_cast<double>(i - top) * cell.height;
        const RenderLineMode mode = visible.line.renderMode();
        painter.save();
        applyRenderMode(painter, mode, row.rowTop, cell.height, width());
        const RowSegments segments =
            layout_->buildRowSegments(visible.bufferRow, visible.line, cols, screen);
        std::vector<std::shared_ptr<TerminalImage>> below, above, plain;
        if (segments.images) {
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
        const double rowBottom = row.rowTop + cell.height;
        for (const ViewLineSegment& segment : segments.segments) {
            text.drawBackgrounds(painter, segment, row, colors);
        }
        for (const auto& image : below) {
            drawLineImage(painter, *image, cell.width, rowBottom, scale);
        }
        drawBoxDrawingItems(painter, segments.boxDrawings, glyphs, 0, row.rowTop);
        drawBlockElements(painter, segments.blockElements, glyphs, 0, row.rowTop);
        drawPowerlineItems(painter, segments.powerlines, mode, glyphs, 0, row.rowTop);
        for (const ViewLineSegment& segment : segments.segments) {
            text.drawText(painter, segment, row, colors, smoothing);
        }
        if (images != nullptr && !segments.placeholders.empty()) {
            for (const KittyPlaceholderCell& cellRef : segments.placeholders) {
                auto placements = virtualPlacements.find(cellRef.imageId);
                if (placements == virtualPlacements.end()) {
                    placements = virtualPlacements
                                     .emplace(cellRef.imageId,
                                              images->virtualPlacements(cellRef.imageId, alternate))
                                     .first;
                }
                const auto placement = placementForPlaceholderCell(placements->second, cellRef);
                if (!placement) {
                    continue;
                }
                const QImage picture = kittyImage(placement->imageId, imageCache);
                if (picture.isNull()) {
                    continue;
                }
                const double offsetX = static_cast<double>(placement->pixelOffsetX) / scale;
                const double offsetY = static_cast<double>(placement->pixelOffsetY) / scale;
                const QRectF area(
                    static_cast<double>(cellRef.col - cellRef.placeholderCol) * cell.width +
                        offsetX,
                    row.rowTop - static_cast<double>(cellRef.placeholderRow) * cell.height +
                        offsetY,
                    static_cast<double>(placement->cols) * cell.width,
                    static_cast<double>(placement->rows) * cell.height);
                if (area.width() <= 0 || area.height() <= 0) {
                    continue;
                }
                painter.save();
                painter.setClipRect(QRectF(static_cast<double>(cellRef.col) * cell.width,
                                           row.rowTop, cell.width, cell.height),
                                    Qt::IntersectClip);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(aspectFitRect(QSizeF(picture.size()), area), picture);
                painter.restore();
            }
        }
        for (const auto& image : above) {
            drawLineImage(painter, *image, cell.width, rowBottom, scale);
        }
        for (const auto& image : plain) {
            drawLineImage(painter, *image, cell.width, rowBottom, scale);
        }
        painter.restore();
    }
    painter.restore();
}

} // namespace brisel
