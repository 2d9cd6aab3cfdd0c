#pragma once

// The custom glyph cells of a row on the CPU path, snapped so that strokes meet across cells:
// block elements (whole device pixels unless antialiased), box drawing (the shared box-drawing
// painter at whole-pixel cells) and the solid powerline separators (snapped to the line's
// device pixels, with a one-pixel join strip outside the flat side).

#include <QPainterPath>
#include <QRectF>
#include <cstdint>
#include <span>

#include <terminal/model/buffer_line.h>
#include <terminal/text/custom_glyphs.h>

class QPainter;

namespace brisel {

struct CustomGlyphGeometry {
    double cellWidth = 0;
    double cellHeight = 0;
    /// Device pixels per point.
    double scale = 1;
    /// The normal face's underline thickness (points): the box-drawing stroke.
    double underlineThickness = 1;
    bool antialiasBlocks = false;
};

/// `rowTop` is the row's top edge; `xOffset` the row's left edge.
void drawBlockElements(QPainter& painter, std::span<const BlockElementRenderItem> items,
                       const CustomGlyphGeometry& geometry, double xOffset, double rowTop);
void drawBoxDrawingItems(QPainter& painter, std::span<const BoxDrawingRenderItem> items,
                         const CustomGlyphGeometry& geometry, double xOffset, double rowTop);
void drawPowerlineItems(QPainter& painter, std::span<const PowerlineRenderItem> items,
                        RenderLineMode mode, const CustomGlyphGeometry& geometry, double xOffset,
                        double rowTop);

/// The separator's outline in `bounds` (already snapped); `verticalScale` rounds the tip's
/// height to its device pixels. Empty for code points that are not solid separators.
QPainterPath powerlineSeparatorPath(std::uint32_t codePoint, const QRectF& bounds,
                                    double verticalScale);
/// The one-pixel strip outside the flat side that closes the seam to the next cell.
QRectF powerlineJoinStrip(std::uint32_t codePoint, const QRectF& bounds, double horizontalScale);

} // namespace brisel
