#pragma once

// Underlines and strikethroughs of a run on the CPU path, one short stroke per cell position,
// at whole device pixels (antialiasing off) except the curly wave's path.

#include <QColor>
#include <QPointF>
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

/// `positions` are the cells' pen positions on the grid (x, baseline y).
void drawDecorations(QPainter& painter, const CellStyle& style, std::span<const QPointF> positions,
                     const DecorationContext& context);

} // namespace brisel
