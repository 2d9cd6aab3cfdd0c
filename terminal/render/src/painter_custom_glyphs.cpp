/*
 * Draws block elements, box-drawing characters and solid powerline separators as geometry, so that
 * they meet their neighbours at cell edges. Each draw function takes one row's items, turns
 * columns into x positions, and snaps in device pixels before dividing back into painter units.
 * The snapping differs: separators, and blocks without antialiasing, grow outwards, while box
 * drawing rounds the cell size itself. Changes to the painter's state are undone before returning.
 */
#include <QPainter>
#include <algorithm>
#include <cmath>

#include <terminal/render/painter_custom_glyphs.h>
#include <terminal/text/cell_metrics.h>

namespace brisel {

namespace {

QColor alphaTimes(QColor color, double factor) {
    color.setAlphaF(static_cast<float>(std::min(1.0, color.alphaF() * factor)));
    return color;
}

} // namespace

void drawBlockElements(QPainter& painter, std::span<const BlockElementRenderItem> items,
                       const CustomGlyphGeometry& geometry, double xOffset, double rowTop) {
    if (items.empty()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, geometry.antialiasBlocks);
    const double s = geometry.scale;
    const double vertical = geometry.cellHeight / 8;
    for (const BlockElementRenderItem& item : items) {
        // Rect coordinates are eighths of the item's whole width, so a two-column item spreads
        // them over both columns.
        const double unit = item.columnWidth * geometry.cellWidth / 8;
        const double left = xOffset + item.column * geometry.cellWidth;
        for (const BlockElementRect& r : item.rects) {
            double x0 = left + r.x0 * unit;
            double x1 = left + r.x1 * unit;
            double y0 = rowTop + r.y0 * vertical;
            double y1 = rowTop + r.y1 * vertical;
            // With cells 9 wide at scale 1, a left half ends at 4.5 and is widened to 5, and a
            // right half starts at 4.5 and is widened to 4: they share one pixel column.
            if (!geometry.antialiasBlocks && s > 0) {
                // Outwards to whole device pixels, so neighbours overlap rather than gap.
                x0 = std::floor(x0 * s) / s;
                y0 = std::floor(y0 * s) / s;
                x1 = std::max(x0, std::ceil(x1 * s) / s);
                y1 = std::max(y0, std::ceil(y1 * s) / s);
            }
            if (x1 > x0 && y1 > y0) {
                painter.fillRect(QRectF(x0, y0, x1 - x0, y1 - y0),
                                 alphaTimes(item.foregroundColor, blockAlphaValue(r.alpha)));
            }
        }
    }
    painter.restore();
}

void drawBoxDrawingItems(QPainter& painter, std::span<const BoxDrawingRenderItem> items,
                         const CustomGlyphGeometry& geometry, double xOffset, double rowTop) {
    if (items.empty()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double s = geometry.scale;
    const int wholeScale = static_cast<int>(roundHalfAway(s));
    const int thickness = static_cast<int>(roundHalfAway(geometry.underlineThickness * s * 1.35));
    // At least one device pixel, and never thinner than the rounded scale: thickness 1 at scale 2
    // gives 2.7, rounded to 3, which beats the 2 from the scale.
    const int stroke = std::max({1, thickness, wholeScale});
    // A cell is a whole number of device pixels and columns are multiples of that rounded width,
    // so lines in adjacent cells meet exactly: 8.5 at scale 2 is 17, which puts column 3 at 51 / 2
    // = 25.5 when the offset is 0.
    const double cwp = std::max(1.0, roundHalfAway(geometry.cellWidth * s));
    const double chp = std::max(1.0, roundHalfAway(geometry.cellHeight * s));
    const double top = roundHalfAway(rowTop * s) / s;
    const double x0 = roundHalfAway(xOffset * s);
    for (const BoxDrawingRenderItem& item : items) {
        drawBoxDrawingGlyph(item.codePoint, painter, alphaTimes(item.foregroundColor, 1), stroke,
                            (cwp * item.column + x0) / s, top, cwp * item.columnWidth / s, chp / s,
                            s);
    }
    painter.restore();
}

QPainterPath powerlineSeparatorPath(std::uint32_t codePoint, const QRectF& bounds,
                                    double verticalScale) {
    QPainterPath path;
    // The low byte carries the direction (1 is right, 2 gives an empty path) and the high byte the
    // outline (1 is rounded, otherwise a triangle).
    const std::uint16_t shape = powerlineSeparatorShape(codePoint);
    if ((shape & 0xFF) == 2 || verticalScale <= 0) {
        return path;
    }
    const bool pointsRight = (shape & 0xFF) == 1;
    const double flat = pointsRight ? bounds.left() : bounds.right();
    const double tip = pointsRight ? bounds.right() : bounds.left();
    const double top = bounds.top();
    const double bottom = bounds.bottom();
    path.moveTo(flat, top);
    if ((shape >> 8) == 1) {
        // A cubic whose two controls share an x reaches 3/4 of their distance at its middle, so
        // 4/3 of the width makes the curve just touch the tip: width 9 puts the controls 12 out
        // and the peak at 9.
        const double control = flat + (pointsRight ? 1 : -1) * 4.0 / 3.0 * std::abs(tip - flat);
        path.cubicTo(control, top, control, bottom, flat, bottom);
    } else {
        const double mid = roundHalfAway((top + bottom) * verticalScale / 2) / verticalScale;
        path.lineTo(tip, mid);
        path.lineTo(flat, bottom);
    }
    path.closeSubpath();
    return path;
}

// One device pixel wide and just outside the flat edge, so it covers the seam with the adjacent
// cell without overlapping the separator, where a translucent colour would be blended twice.
// `horizontalScale` must be above zero.
QRectF powerlineJoinStrip(std::uint32_t codePoint, const QRectF& bounds, double horizontalScale) {
    const bool pointsRight = (powerlineSeparatorShape(codePoint) & 0xFF) == 1;
    const double pixel = 1 / horizontalScale;
    return QRectF(pointsRight ? bounds.left() - pixel : bounds.right(), bounds.top(), pixel,
                  bounds.height());
}

void drawPowerlineItems(QPainter& painter, std::span<const PowerlineRenderItem> items,
                        RenderLineMode mode, const CustomGlyphGeometry& geometry, double xOffset,
                        double rowTop) {
    const double s = geometry.scale;
    const double hs = mode == RenderLineMode::single ? s : 2 * s;
    const double vs =
        mode == RenderLineMode::doubledTop || mode == RenderLineMode::doubledDown ? 2 * s : s;
    if (hs <= 0 || vs <= 0) {
        return;
    }
    for (const PowerlineRenderItem& item : items) {
        if (!isSolidPowerlineSeparator(item.codePoint)) {
            continue;
        }
        const double x = xOffset + item.column * geometry.cellWidth;
        const double width = item.columnWidth * geometry.cellWidth;
        const double left = std::floor(x * hs) / hs;
        const double right = std::ceil((x + width) * hs) / hs;
        const double top = std::floor(rowTop * vs) / vs;
        const double bottom = std::ceil((rowTop + geometry.cellHeight) * vs) / vs;
        const QRectF bounds(left, top, right - left, bottom - top);
        const QColor color = alphaTimes(item.foregroundColor, 1);
        painter.save();
        // The strip is filled without antialiasing to stay exactly one pixel wide; the slanted or
        // curved edge then needs it on.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(powerlineJoinStrip(item.codePoint, bounds, hs), color);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath path = powerlineSeparatorPath(item.codePoint, bounds, vs);
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path, color);
        painter.restore();
    }
}

} // namespace brisel
