/*
 * Derives the cell size from font measurements and fits wide glyphs into their cells, both as
 * plain arithmetic with no stored state.
 */
#include <algorithm>
#include <cmath>

#include <terminal/text/cell_metrics.h>

namespace brisel {

FaceMetrics FaceMetrics::of(const FontFace& face) {
    return {face.ascent(), face.descent(), face.leading(), face.advanceOfW()};
}

double roundHalfAway(double value) {
    return std::round(value);
}

CellSize computeCellDimension(const FaceMetrics& metrics, double backingScale, double lineSpacing) {
    const double scale = backingScale > 0 ? backingScale : 1;
    const double width = std::max(1.0, roundHalfAway(metrics.advance * scale) / scale);
    // Rounded up in points here, then to device pixels below: 14.2 becomes 15, which at scale 1.5
    // is 22.5, then 23 pixels.
    const double spaced =
        std::ceil((metrics.ascent + metrics.descent + metrics.leading) * lineSpacing);
    const double height = std::max(1.0, std::min(8192.0, std::ceil(spaced * scale) / scale));
    return {width, height};
}

GlyphSlotFit wideGlyphOffset(const GlyphGeometry& glyph, int cellCount,
                             const std::optional<CellSize>& cell, const FaceMetrics& normal) {
    if (cellCount < 2 || !cell) {
        return {};
    }
    const double runWidth = cellCount * cell->width;
    const double height = cell->height;
    const double advance = glyph.advance;
    if (advance <= 0) {
        return {};
    }
    const FontFace::Box& b = glyph.bounds;
    // A glyph that fits is centred by its advance; one without ink is never scaled, which would
    // divide by zero.
    if ((b.width <= runWidth && b.height <= height) || b.width <= 0 || b.height <= 0) {
        return {(runWidth - advance) / 2, 0, 1};
    }
    double s = std::min({1.0, runWidth / b.width, height / b.height});
    s = std::max(s, 0.1);
    const double dx = (runWidth - advance * s) / 2;
    if (s >= 1) {
        return {dx, 0, s};
    }
    // Puts the centre of the scaled ink at mid-height of the cell, measured up from the baseline.
    const double dy =
        height / 2 - std::ceil(normal.descent + normal.leading) - (b.y + b.height / 2) * s;
    return {dx, dy, s};
}

} // namespace brisel
