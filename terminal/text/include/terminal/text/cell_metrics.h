#pragma once

// The size of one cell from the normal face's metrics, and how one glyph is fitted into a run
// of several cells. Sizes are in points (13 pt of a description is 13 px at scale 1).

#include <optional>

#include <terminal/text/font_face.h>

namespace brisel {

/// What the cell size is derived from: the normal face's metrics.
struct FaceMetrics {
    double ascent = 0;
    double descent = 0;
    double leading = 0;
    /// Horizontal advance of the glyph named "W".
    double advance = 0;

    static FaceMetrics of(const FontFace& face);
};

struct CellSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const CellSize&, const CellSize&) = default;
};

/// Rounds halves away from zero, as pixel snapping does.
double roundHalfAway(double value);

/// Width snapped to whole device pixels (at least 1 point); height rounded up to whole points
/// after spacing, then to whole device pixels, at most 8192.
CellSize computeCellDimension(const FaceMetrics& metrics, double backingScale, double lineSpacing);

/// How a glyph is moved and scaled to fit a run of cells.
struct GlyphSlotFit {
    double dx = 0;
    double dy = 0;
    double scale = 1;
    friend bool operator==(const GlyphSlotFit&, const GlyphSlotFit&) = default;
};

/// What the fit reads of a glyph; `bounds` y up from the baseline.
struct GlyphGeometry {
    double advance = 0;
    FontFace::Box bounds;
};

GlyphSlotFit wideGlyphOffset(const GlyphGeometry& glyph, int cellCount,
                             const std::optional<CellSize>& cell, const FaceMetrics& normal);

} // namespace brisel
