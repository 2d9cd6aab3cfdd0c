#pragma once

// The FreeType steps shared by the GUI thread's faces and the glyph render pool's own faces:
// the same calls on a face opened from the same file give the same pixels and metrics.

#include <optional>

#include <terminal/text/font_face.h>
#include <terminal/text/glyph_image.h>

namespace brisel::detail {

/// Sets a scalable face to `pixelSize`, or selects a fixed strike for it; the strike scale
/// (1 for scalable faces).
double applyFaceSize(FT_Face face, double pixelSize);

/// Stem darkening off unless `on`, for the CFF driver and the auto-hinter of `library`.
void setStemDarkening(FT_Library library, bool on);

/// `glyph` rendered at `scale`. A scalable face (sized to `pixelSize`) renders at another scale
/// through one of `sizes` and keeps its own size active.
GlyphImage rasterizeGlyph(FT_Face face, FaceSizes& sizes, double pixelSize, double strikeScale,
                          unsigned glyph, double scale);

/// Unhinted advance and bounds from a metrics-only load; none when the load fails.
std::optional<FontFace::GlyphMetrics> loadGlyphMetrics(FT_Face face, double strikeScale,
                                                       unsigned glyph);

} // namespace brisel::detail
