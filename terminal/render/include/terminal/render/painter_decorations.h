#pragma once

// Underlines and strikethroughs of a run on the CPU path, one short stroke per cell position,
// at whole device pixels (antialiasing off) except the curly wave's path.

#include <QColor>
#include <QPointF>
#include <algorithm>
#include <limits>
#include <span>

#include <terminal/model/attribute.h>
#include <terminal/text/cell_style.h>
#include <terminal/text/font_face.h>

class QPainter;

namespace brisel {

/// The exact style when the cell names one (1 to 5), else the platform mask's meaning.
UnderlineStyle underlineStyleOf(const CellUnderline& underline);

/// A face's decoration metrics in pixels at scale 1: the underline's offset below the baseline
/// (positive down), its thickness and the x-height.
struct DecorationMetrics {
    double underlinePosition = 0;
    double underlineThickness = 1;
    double xHeight = 0;
    static DecorationMetrics of(const FontFace& face);
};

/// Stroke lengths of one thickness at one scale, in points.
struct DecorationLengths {
    /// Line width: the thickness rounded to device pixels, at least 0.5.
    double width = 0;
    /// Dot and curly step (at least 1).
    double dot = 0;
    /// Dash and gap of `dashed`.
    double dash = 0;
    /// Curly wave length.
    double wave = 0;

    static DecorationLengths of(double thickness, double scale);
};

struct DecorationContext {
    const FontFace* normalFace = nullptr;
    double cellWidth = 0;
    double scale = 1;
    /// Used where the style names no colour: the native foreground (background under reverse
    /// video).
    QColor fallbackColor;
};

/// How far up and down drawing reached, in points (y down); empty when nothing was drawn.
struct InkSpan {
    double top = std::numeric_limits<double>::infinity();
    double bottom = -std::numeric_limits<double>::infinity();
    bool empty() const { return top > bottom; }
    void add(double from, double to) {
        top = std::min(top, from);
        bottom = std::max(bottom, to);
    }
    void add(const InkSpan& other) {
        if (!other.empty()) {
            add(other.top, other.bottom);
        }
    }
    bool within(double from, double to) const { return empty() || (top >= from && bottom <= to); }
};

/// A bound of what `drawDecorations` covers for one pen on `baseline` (strokes, the second
/// line, the wave and its antialiased edge included).
InkSpan decorationInk(const CellStyle& style, double baseline, const DecorationContext& context);

/// `positions` are the cells' pen positions on the grid (x, baseline y).
void drawDecorations(QPainter& painter, const CellStyle& style, std::span<const QPointF> positions,
                     const DecorationContext& context);

} // namespace brisel
