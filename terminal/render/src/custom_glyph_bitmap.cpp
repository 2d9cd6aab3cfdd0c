/*
 * Paints separators, box-drawing characters and block elements as geometry. drawCustomGlyphBitmap
 * picks the kind from the code point, paints white on a transparent image and hands the result to
 * glyphBitmapOf. A request gives its size in device pixels, while the painter is scaled so that
 * the helpers work in logical units and snap edges to pixels through the scale.
 */
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include <terminal/render/gl/custom_glyph_bitmap.h>
#include <terminal/text/cell_metrics.h>
#include <terminal/text/custom_glyphs.h>

namespace brisel {

namespace {

// The separators are described y up from the cell's bottom; the painter counts y down.
void drawPowerline(QPainter& painter, std::uint32_t codePoint, double w, double h, double scale) {
    // The low byte holds the direction and the high byte the form, so 0x0101 would be a rounded
    // shape pointing right.
    const std::uint16_t shape = powerlineSeparatorShape(codePoint);
    const bool pointsRight = (shape & 0xFF) == 1;
    const bool rounded = (shape >> 8) == 1;
    const double left = std::floor(0 * scale) / scale;
    const double right = std::ceil(w * scale) / scale;
    const double bottom = std::floor(0 * scale) / scale;
    const double top = std::ceil(h * scale) / scale;
    const double flatX = pointsRight ? left : right;
    const double tipX = pointsRight ? right : left;
    const auto down = [h](double yUp) { return h - yUp; };
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.moveTo(flatX, down(bottom));
    if (rounded) {
        // A cubic with both control points at distance k bulges to three quarters of k. With flatX
        // 0 and tipX 6, k is 8 and the curve just touches 6.
        const double k = (tipX - flatX) * 4.0 / 3.0;
        path.cubicTo(flatX + k, down(bottom), flatX + k, down(top), flatX, down(top));
    } else {
        // The tip sits on a whole device pixel: at scale 1 and height 15 the middle 7.5 becomes 8.
        const double middle = roundHalfAway((bottom + top) * scale * 0.5) / scale;
        path.lineTo(tipX, down(middle));
        path.lineTo(flatX, down(top));
    }
    path.closeSubpath();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, Qt::white);
    painter.restore();
}

void drawBlocks(QPainter& painter, std::span<const BlockElementRect> rects, double w, double h,
                bool antiAlias, double scale) {
    painter.setRenderHint(QPainter::Antialiasing, antiAlias);
    for (const BlockElementRect& r : rects) {
        // Eighths with y from the top edge, as the painter counts.
        double x0 = r.x0 * w / 8;
        double y0 = r.y0 * h / 8;
        double x1 = x0 + (r.x1 - r.x0) * w / 8;
        double y1 = y0 + (r.y1 - r.y0) * h / 8;
        if (!antiAlias && scale > 0) {
            // Without antialiasing the edges grow outward to whole device pixels. In a cell 9 wide
            // at scale 1, a left half ends at 4.5 and is drawn to 5.
            x0 = std::floor(x0 * scale) / scale;
            y0 = std::floor(y0 * scale) / scale;
            x1 = std::max(x0, std::ceil(x1 * scale) / scale);
            y1 = std::max(y0, std::ceil(y1 * scale) / scale);
        }
        if (x1 - x0 <= 0 || y1 - y0 <= 0) {
            continue;
        }
        QColor white(Qt::white);
        white.setAlphaF(static_cast<float>(std::min(1.0, blockAlphaValue(r.alpha))));
        painter.fillRect(QRectF(x0, y0, x1 - x0, y1 - y0), white);
    }
}

} // namespace

std::optional<GlyphBitmap> drawCustomGlyphBitmap(const CustomGlyphRequest& request) {
    const std::uint32_t cp = request.codePoint;
    const bool powerline = isSolidPowerlineSeparator(cp);
    const bool box = cp >= 0x2500 && cp <= 0x257F;
    const std::span<const BlockElementRect> rects = blockElementRects(cp);
    if (request.width <= 0 || request.height <= 0 || request.scale <= 0 ||
        (!powerline && !box && rects.empty())) {
        return std::nullopt;
    }
    QImage image(request.width, request.height, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when its pixels could not be allocated.
    if (image.isNull()) {
        return std::nullopt;
    }
    image.fill(Qt::transparent);
    const double scale = request.scale;
    const double w = request.width / scale;
    const double h = request.height / scale;
    {
        // The inner scope ends the painter before the image is read below.
        QPainter painter(&image);
        painter.scale(scale, scale);
        if (powerline) {
            drawPowerline(painter, cp, w, h, scale);
        } else if (box) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            drawBoxDrawingGlyph(cp, painter, Qt::white, request.baseThickness, 0, 0, w, h, scale);
        } else {
            drawBlocks(painter, rects, w, h, request.antiAlias, scale);
        }
    }
    return glyphBitmapOf(image, 0, 0, false);
}

} // namespace brisel
