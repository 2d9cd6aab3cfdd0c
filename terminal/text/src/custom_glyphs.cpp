/*
 * Paints box-drawing, block and separator characters as shapes computed from the cell rectangle
 * instead of from a font. Box drawing goes through a PixelCanvas, which turns the cell into whole
 * device pixels; straight arms and dashes become filled rectangles there, while rounded corners
 * and diagonals switch to antialiased paths. Block elements and separators work directly in the
 * painter's own units. No state is kept between calls, and painter settings changed for the
 * antialiased shapes are restored afterwards.
 */
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>

#include <terminal/text/custom_glyphs.h>

#include "box_arm_codes.h"

namespace brisel {

namespace {

constexpr BlockElementRect rect(std::uint8_t x0, std::uint8_t x1, std::uint8_t y0, std::uint8_t y1,
                                BlockAlpha a = BlockAlpha::full) {
    return {x0, x1, y0, y1, a};
}

// Only the first `count` rectangles are meaningful; the rest are zero-filled padding of the fixed
// array.
struct BlockEntry {
    std::array<BlockElementRect, 3> rects;
    std::uint8_t count;
};

// Indexed by code point minus 0x2580, with edges in eighths of the cell and y down: U+2584 is
// entry 4, rows 4 to 8, the lower half.
constexpr std::array<BlockEntry, 32> blockTable = {{
    {{rect(0, 8, 0, 4)}, 1},
    {{rect(0, 8, 7, 8)}, 1},
    {{rect(0, 8, 6, 8)}, 1},
    {{rect(0, 8, 5, 8)}, 1},
    {{rect(0, 8, 4, 8)}, 1},
    {{rect(0, 8, 3, 8)}, 1},
    {{rect(0, 8, 2, 8)}, 1},
    {{rect(0, 8, 1, 8)}, 1},
    {{rect(0, 8, 0, 8)}, 1},
    {{rect(0, 7, 0, 8)}, 1},
    {{rect(0, 6, 0, 8)}, 1},
    {{rect(0, 5, 0, 8)}, 1},
    {{rect(0, 4, 0, 8)}, 1},
    {{rect(0, 3, 0, 8)}, 1},
    {{rect(0, 2, 0, 8)}, 1},
    {{rect(0, 1, 0, 8)}, 1},
    {{rect(4, 8, 0, 8)}, 1},
    {{rect(0, 8, 0, 8, BlockAlpha::light)}, 1},
    {{rect(0, 8, 0, 8, BlockAlpha::medium)}, 1},
    {{rect(0, 8, 0, 8, BlockAlpha::dark)}, 1},
    {{rect(0, 8, 0, 1)}, 1},
    {{rect(7, 8, 0, 8)}, 1},
    {{rect(0, 4, 4, 8)}, 1},
    {{rect(4, 8, 4, 8)}, 1},
    {{rect(0, 4, 0, 4)}, 1},
    {{rect(0, 4, 0, 4), rect(0, 4, 4, 8), rect(4, 8, 4, 8)}, 3},
    {{rect(0, 4, 0, 4), rect(4, 8, 4, 8)}, 2},
    {{rect(0, 4, 0, 4), rect(4, 8, 0, 4), rect(0, 4, 4, 8)}, 3},
    {{rect(0, 4, 0, 4), rect(4, 8, 0, 4), rect(4, 8, 4, 8)}, 3},
    {{rect(4, 8, 0, 4)}, 1},
    {{rect(4, 8, 0, 4), rect(0, 4, 4, 8)}, 2},
    {{rect(4, 8, 0, 4), rect(0, 4, 4, 8), rect(4, 8, 4, 8)}, 3},
}};

int rnd(double v) {
    return static_cast<int>(std::lround(v));
}

/// The cell in device pixels: fills whole pixel rectangles, y down from the cell's top.
class PixelCanvas {
public:
    // The size is rounded to whole pixels and is at least 1 each way, so later divisions by it
    // hold: 8.4 wide at scale 1.25 is 10.5, which gives 11.
    PixelCanvas(QPainter& painter, const QColor& color, double x, double y, double width,
                double height, double scale)
        : painter_(painter), color_(color), x_(x), y_(y), scale_(scale),
          w_(std::max(1, rnd(width * scale))), h_(std::max(1, rnd(height * scale))) {}

    int width() const { return w_; }
    int height() const { return h_; }

    // Takes half-open pixel ranges and cuts them to the cell, so callers may pass ranges that
    // overshoot; a range left empty draws nothing.
    void fill(int x0, int x1, int y0, int y1) {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, w_);
        y1 = std::min(y1, h_);
        if (x1 <= x0 || y1 <= y0) {
            return;
        }
        painter_.fillRect(
            QRectF(x_ + x0 / scale_, y_ + y0 / scale_, (x1 - x0) / scale_, (y1 - y0) / scale_),
            color_);
    }

    /// Runs `draw` in pixel coordinates with antialiasing on, restoring the painter after.
    template <typename Draw>
    void antialiased(Draw&& draw) {
        painter_.save();
        painter_.translate(x_, y_);
        // One unit becomes one device pixel, matching the coordinates that `fill` takes.
        painter_.scale(1 / scale_, 1 / scale_);
        painter_.setRenderHint(QPainter::Antialiasing, true);
        draw(painter_);
        painter_.restore();
    }

    const QColor& color() const { return color_; }

private:
    QPainter& painter_;
    QColor color_;
    double x_, y_, scale_;
    int w_, h_;
};

// Pixel edges across a stroke: l0 to l1 is a light line, h0 to h1 a heavy one, and a double is the
// two lines d0 to l0 and l1 to d1.
struct Band {
    int l0, l1, h0, h1, d0, d1;
};

// For size 16 and t 2: light 7 to 9, heavy 6 to 10, double 5 to 7 and 9 to 11. Edges are held
// within the cell when t is large for it.
Band bandsOf(int size, int t) {
    Band b{};
    b.l0 = std::max(0, size - t) / 2;
    b.l1 = std::min(b.l0 + t, size);
    b.h0 = std::max(0, size - 2 * t) / 2;
    b.h1 = std::min(b.h0 + 2 * t, size);
    b.d0 = std::max(0, b.l0 - t);
    b.d1 = std::min(b.l1 + t, size);
    return b;
}

constexpr std::uint8_t light = 1, heavy = 2, dbl = 3;

void drawBoxArms(PixelCanvas& c, BoxArms a, int t) {
    const int width = c.width(), height = c.height();
    const Band v = bandsOf(height, t); // rows
    const Band h = bandsOf(width, t);  // columns
    const bool hasH = a.left != 0 || a.right != 0;
    const bool hasV = a.up != 0 || a.down != 0;

    // How far the vertical arms reach into the middle depends on what crosses them. By default
    // each spans the light band, so plain lines join without a hole.
    int upEnd = v.l1, downStart = v.l0;
    if (a.left == heavy || a.right == heavy) {
        // Running through the whole heavy band closes the outer notch of a corner.
        upEnd = v.h1;
        downStart = v.h0;
    } else if (a.left == a.right && a.up != a.down) {
        if (!hasH) {
            upEnd = v.l1;
            downStart = v.l0;
        } else {
            // The crossbar is continuous here, so each vertical arm stops at the centre band's
            // near edge: under a double crossbar, a light down arm starts at l1 and touches only
            // the lower line.
            upEnd = v.l0;
            downStart = v.l1;
        }
    } else if (a.left == dbl || a.right == dbl) {
        // At a corner with a double line the arm runs to the far outer edge, so it meets both
        // lines.
        upEnd = v.d1;
        downStart = v.d0;
    }

    // The same choice for the horizontal arms, with the roles of the axes exchanged.
    int leftEnd = h.l1, rightStart = h.l0;
    if (a.up == heavy || a.down == heavy) {
        leftEnd = h.h1;
        rightStart = h.h0;
    } else if (a.up == a.down && a.left != a.right) {
        if (!hasV) {
            leftEnd = h.l1;
            rightStart = h.l0;
        } else {
            leftEnd = h.l0;
            rightStart = h.l1;
        }
    } else if (a.up == dbl || a.down == dbl) {
        leftEnd = h.d1;
        rightStart = h.d0;
    }

    switch (a.up) {
    case light:
        c.fill(h.l0, h.l1, 0, upEnd);
        break;
    case heavy:
        c.fill(h.h0, h.h1, 0, upEnd);
        break;
    case dbl:
        // Each line of a double stops at the inner edge if the arm on its side is double too,
        // which keeps the channel between the lines open. For U+255D, up and left, the left line
        // ends at v.l0 and the right one goes on to v.d1 round the outer corner.
        c.fill(h.d0, h.l0, 0, a.left == dbl ? v.l0 : upEnd);
        c.fill(h.l1, h.d1, 0, a.right == dbl ? v.l0 : upEnd);
        break;
    }
    switch (a.right) {
    case light:
        c.fill(rightStart, width, v.l0, v.l1);
        break;
    case heavy:
        c.fill(rightStart, width, v.h0, v.h1);
        break;
    case dbl:
        // The upper line answers to the up arm and the lower one to the down arm, so the lines
        // turn into a double vertical instead of crossing its channel.
        c.fill(a.up == dbl ? h.l1 : rightStart, width, v.d0, v.l0);
        c.fill(a.down == dbl ? h.l1 : rightStart, width, v.l1, v.d1);
        break;
    }
    switch (a.down) {
    case light:
        c.fill(h.l0, h.l1, downStart, height);
        break;
    case heavy:
        c.fill(h.h0, h.h1, downStart, height);
        break;
    case dbl:
        c.fill(h.d0, h.l0, a.left == dbl ? v.l1 : downStart, height);
        c.fill(h.l1, h.d1, a.right == dbl ? v.l1 : downStart, height);
        break;
    }
    switch (a.left) {
    case light:
        c.fill(0, leftEnd, v.l0, v.l1);
        break;
    case heavy:
        c.fill(0, leftEnd, v.h0, v.h1);
        break;
    case dbl:
        c.fill(0, a.up == dbl ? h.l0 : leftEnd, v.d0, v.l0);
        c.fill(0, a.down == dbl ? h.l0 : leftEnd, v.l1, v.d1);
        break;
    }
}

struct DashSpec {
    std::uint32_t codePoint;
    bool horizontal;
    int count;
    bool heavyStroke;
    int gapCapKind; // 0: max(4, t); 1: t; 2: 2t
};

constexpr std::array<DashSpec, 12> dashTable = {{
    {0x2504, true, 3, false, 0},
    {0x2505, true, 3, true, 0},
    {0x2506, false, 3, false, 0},
    {0x2507, false, 3, true, 0},
    {0x2508, true, 4, false, 0},
    {0x2509, true, 4, true, 0},
    {0x250A, false, 4, false, 0},
    {0x250B, false, 4, true, 0},
    {0x254C, true, 2, false, 1},
    {0x254D, true, 2, true, 2},
    {0x254E, false, 2, false, 2},
    {0x254F, false, 2, true, 2},
}};

void drawDashes(PixelCanvas& c, const DashSpec& d, int t, int baseThickness) {
    const int length = d.horizontal ? c.width() : c.height();
    const int across = d.horizontal ? c.height() : c.width();
    auto bar = [&](int start, int end, int thickness) {
        const int off = std::max(0, across - thickness) / 2;
        if (d.horizontal) {
            c.fill(start, end, off, off + thickness);
        } else {
            c.fill(off, off + thickness, start, end);
        }
    };
    const int n = d.count;
    // Too short for a pixel of dash and a pixel of gap each, so a solid line stands in.
    if (length < 2 * n) {
        bar(0, length, std::max(1, baseThickness));
        return;
    }
    const int thickness = d.heavyStroke ? 2 * t : t;
    const int cap = d.gapCapKind == 0 ? std::max(4, t) : (d.gapCapKind == 1 ? t : 2 * t);
    // Length 20 with three dashes, t 1 and cap kind 0: the gap is min(3, 4) = 3, leaving 11 pixels
    // of dash.
    const int gap = std::min(length / (2 * n), cap);
    const int total = length - n * gap;
    // Horizontal dashes begin half a gap in, vertical ones at the top edge. Either way one cell
    // holds n dashes and n gaps, so the pattern carries on into the next cell.
    int pos = d.horizontal ? gap / 2 : 0;
    for (int i = 0; i < n; ++i) {
        // The first dashes take the leftover pixels: 11 over three gives 4, 4 and 3, which end
        // exactly at the cell's length with the gaps counted.
        const int dash = total / n + (i < total % n ? 1 : 0);
        bar(pos, pos + dash, thickness);
        pos += dash + gap;
    }
}

void drawRoundedCorner(PixelCanvas& c, std::uint32_t cp, int t) {
    const int width = c.width(), height = c.height();
    const Band v = bandsOf(height, t);
    const Band h = bandsOf(width, t);
    const double cx = h.l0 + t / 2.0;
    const double cy = v.l0 + t / 2.0;
    const double m = std::min(width, height);
    // The radius is 0.3 of the shorter side, held so that the arc's outer edge stays within half
    // of it: 10 by 20 with t 2 gives min(3, 4) = 3.
    const double r = std::min(0.3 * m, std::max(0.0, m / 2 - t / 2.0));
    const bool down = cp == 0x256D || cp == 0x256E;
    const bool right = cp == 0x256D || cp == 0x2570;
    // Stubs.
    if (down) {
        // Rounding towards the arc makes the stub overlap it by part of a pixel rather than leave
        // a seam.
        c.fill(h.l0, h.l0 + t, static_cast<int>(std::floor(cy + r)), height);
    } else {
        c.fill(h.l0, h.l0 + t, 0, static_cast<int>(std::ceil(cy - r)));
    }
    if (right) {
        c.fill(static_cast<int>(std::floor(cx + r)), width, v.l0, v.l0 + t);
    } else {
        c.fill(0, static_cast<int>(std::ceil(cx - r)), v.l0, v.l0 + t);
    }
    if (r + t / 2.0 <= 0) {
        return;
    }
    // Offset by r from the stroke's centre lines towards both arms, so the circle is tangent to
    // each stub.
    const QPointF centre(right ? cx + r : cx - r, down ? cy + r : cy - r);
    // The quadrant towards the stubs' corner, bounded by the cell.
    const QRectF quadrant =
        right ? QRectF(0, 0, centre.x(), 0) : QRectF(centre.x(), 0, width - centre.x(), 0);
    QRectF clip = quadrant;
    // Keeps only the quarter of the ring on the far side of the centre from the arms; the rest
    // would show as a full circle.
    if (down) {
        clip.setTop(0);
        clip.setBottom(centre.y());
    } else {
        clip.setTop(centre.y());
        clip.setBottom(height);
    }
    c.antialiased([&](QPainter& p) {
        p.setClipRect(clip.intersected(QRectF(0, 0, width, height)));
        QPainterPath path;
        const double outer = r + t / 2.0;
        const double inner = r - t / 2.0;
        path.addEllipse(centre, outer, outer);
        // With even-odd filling the inner circle cuts a hole and leaves a ring of width t. When
        // the stroke is as wide as the radius allows there is no hole, just a disc.
        if (inner > 0) {
            path.addEllipse(centre, inner, inner);
            path.setFillRule(Qt::OddEvenFill);
        } else {
            path.setFillRule(Qt::WindingFill);
        }
        p.fillPath(path, c.color());
    });
}

void drawDiagonal(PixelCanvas& c, bool rising, int t) {
    const double width = c.width(), height = c.height();
    const double lineWidth = t >= 2 ? t + 1 : 1;
    // The ends pass the corners by up to half a pixel along the same slope, so flat caps leave no
    // nick there: a 10 by 20 cell adds 0.25 across and 0.5 down at each end.
    const double e = std::min(width / height, 1.0);
    const double f = std::min(height / width, 1.0);
    const QPointF a = rising ? QPointF(width + e / 2, -f / 2) : QPointF(-e / 2, -f / 2);
    const QPointF b =
        rising ? QPointF(-e / 2, height + f / 2) : QPointF(width + e / 2, height + f / 2);
    c.antialiased([&](QPainter& p) {
        QPen pen(c.color());
        pen.setWidthF(lineWidth);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.drawLine(a, b);
    });
}

} // namespace

double blockAlphaValue(BlockAlpha alpha) {
    switch (alpha) {
    case BlockAlpha::dark:
        return 0.75;
    case BlockAlpha::medium:
        return 0.5;
    case BlockAlpha::light:
        return 0.25;
    default:
        return 1.0;
    }
}

std::span<const BlockElementRect> blockElementRects(std::uint32_t codePoint) {
    if (codePoint < 0x2580 || codePoint > 0x259F) {
        return {};
    }
    const BlockEntry& e = blockTable[codePoint - 0x2580];
    // The span points into the static table, so it stays valid for the whole run.
    return {e.rects.data(), e.count};
}

// The low byte is the direction, 1 right, 0 left, 2 no separator; the high byte is 1 for a rounded
// shape. So 257 is rounded and points right.
std::uint16_t powerlineSeparatorShape(std::uint32_t codePoint) {
    switch (codePoint) {
    case 0xE0B0:
        return 1;
    case 0xE0B2:
        return 0;
    case 0xE0B4:
        return 257;
    case 0xE0B6:
        return 256;
    default:
        return 2;
    }
}

void drawBoxDrawingGlyph(std::uint32_t codePoint, QPainter& painter, const QColor& color,
                         int baseThickness, double x, double y, double width, double height,
                         double scale) {
    if (codePoint < 0x2500 || codePoint > 0x257F) {
        return;
    }
    PixelCanvas canvas(painter, color, x, y, width, height, scale);
    const int minimum = std::max(1, rnd(scale));
    // Strokes are at least one point thick in device pixels: at scale 2, a base of 1 is drawn as
    // 2.
    const int t = std::max(baseThickness, minimum);
    // Characters without arm codes fall through to the dashes, corners and diagonals below.
    if (auto arms = boxArmsOf(codePoint)) {
        drawBoxArms(canvas, *arms, t);
        return;
    }
    for (const auto& d : dashTable) {
        if (d.codePoint == codePoint) {
            drawDashes(canvas, d, t, baseThickness);
            return;
        }
    }
    if (codePoint >= 0x256D && codePoint <= 0x2570) {
        drawRoundedCorner(canvas, codePoint, t);
        return;
    }
    // U+2573 passes both tests and gets both strokes, which is why there is no return here.
    if (codePoint == 0x2571 || codePoint == 0x2573) {
        drawDiagonal(canvas, true, t);
    }
    if (codePoint == 0x2572 || codePoint == 0x2573) {
        drawDiagonal(canvas, false, t);
    }
}

void drawBlockElement(std::span<const BlockElementRect> rects, QPainter& painter,
                      const QColor& color, double x, double y, double width, double height) {
    for (const auto& r : rects) {
        QColor c = color;
        // The shade multiplies the colour's own alpha: a half-transparent colour in a medium shade
        // is painted at 0.25.
        c.setAlphaF(static_cast<float>(std::min(1.0, c.alphaF() * blockAlphaValue(r.alpha))));
        painter.fillRect(QRectF(x + width * r.x0 / 8.0, y + height * r.y0 / 8.0,
                                width * (r.x1 - r.x0) / 8.0, height * (r.y1 - r.y0) / 8.0),
                         c);
    }
}

void drawPowerlineSeparator(std::uint32_t codePoint, QPainter& painter, const QColor& color,
                            double x, double y, double width, double height) {
    const std::uint16_t shape = powerlineSeparatorShape(codePoint);
    if ((shape & 0xFF) == 2) {
        return;
    }
    const bool pointsRight = (shape & 0xFF) == 1;
    const bool rounded = (shape >> 8) == 1;
    QPainterPath path;
    if (rounded) {
        // Centred on the flat side with the full width as radius, so half of the ellipse lies
        // outside the cell and the clip below removes it.
        const QPointF centre(pointsRight ? x : x + width, y + height / 2);
        path.addEllipse(centre, width, height / 2);
    } else if (pointsRight) {
        path.moveTo(x, y);
        path.lineTo(x + width, y + height / 2);
        path.lineTo(x, y + height);
    } else {
        path.moveTo(x + width, y);
        path.lineTo(x, y + height / 2);
        path.lineTo(x + width, y + height);
    }
    path.closeSubpath();
    painter.save();
    // Intersecting keeps a clip the caller has already set in force.
    painter.setClipRect(QRectF(x, y, width, height), Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, color);
    painter.restore();
}

} // namespace brisel
