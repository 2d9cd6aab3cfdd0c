#pragma once

// Characters the terminal draws itself so that strokes meet across cells: block elements
// U+2580-259F, box drawing U+2500-257F and the four solid powerline separators. The pixel
// geometry counts y downward from the cell's top, as Qt does.

#include <QColor>
#include <cstdint>
#include <span>
#include <vector>

class QPainter;

namespace brisel {

enum class BlockAlpha : std::uint8_t { full, dark, medium, light };
double blockAlphaValue(BlockAlpha alpha);

/// Eighths of the item's width (x from its left) and of the row height (y from its top).
struct BlockElementRect {
    std::uint8_t x0 = 0;
    std::uint8_t x1 = 8;
    std::uint8_t y0 = 0;
    std::uint8_t y1 = 8;
    BlockAlpha alpha = BlockAlpha::full;
    friend bool operator==(const BlockElementRect&, const BlockElementRect&) = default;
};

struct BlockElementRenderItem {
    int column = 0;
    int columnWidth = 1;
    std::uint32_t codePoint = 0;
    std::vector<BlockElementRect> rects;
    QColor foregroundColor;
};

struct BoxDrawingRenderItem {
    int column = 0;
    int columnWidth = 1;
    std::uint32_t codePoint = 0;
    QColor foregroundColor;
};

struct PowerlineRenderItem {
    int column = 0;
    int columnWidth = 1;
    std::uint32_t codePoint = 0;
    QColor foregroundColor;
};

/// The table's rectangles; empty outside U+2580-259F.
std::span<const BlockElementRect> blockElementRects(std::uint32_t codePoint);

/// Low byte: 1 points right, 0 points left, 2 not a solid separator; high byte: 1 rounded,
/// 0 triangle.
std::uint16_t powerlineSeparatorShape(std::uint32_t codePoint);
inline bool isSolidPowerlineSeparator(std::uint32_t codePoint) {
    return (powerlineSeparatorShape(codePoint) & 0xFF) != 2;
}

/// Draws a box-drawing character into the cell rectangle (x, y, width, height) given in the
/// painter's logical units, y down, at `scale` device pixels per unit. Code points outside
/// U+2500-257F draw nothing. Straight parts are filled as whole pixel rectangles with the
/// painter's own antialiasing (callers switch it off); arcs and diagonals are antialiased
/// and the painter's hints are restored after them.
void drawBoxDrawingGlyph(std::uint32_t codePoint, QPainter& painter, const QColor& color,
                         int baseThickness, double x, double y, double width, double height,
                         double scale);

/// Fills the block element's rectangles in the item rectangle, each at its alpha.
void drawBlockElement(std::span<const BlockElementRect> rects, QPainter& painter,
                      const QColor& color, double x, double y, double width, double height);

/// A solid separator filling the cell: a triangle or a half disc, flat side per direction.
void drawPowerlineSeparator(std::uint32_t codePoint, QPainter& painter, const QColor& color,
                            double x, double y, double width, double height);

} // namespace brisel
