#pragma once

// One buffer row as GPU lists: backgrounds of shaped runs, glyph quads from the atlases placed
// on the cell grid, custom glyphs, underline and strikethrough pieces, line images and the
// pieces of kitty placements shown through placeholder cells; the line's render mode applied.
// The row's layout (segments, styles, bidi order) is the text layout's row builder.
//
// Thread: the GUI thread, inside the frame build.

#include <cstdint>
#include <map>
#include <vector>

#include <terminal/emulator/screen_reader.h>
#include <terminal/images/kitty_placement_image.h>
#include <terminal/render/gl/gl_records.h>
#include <terminal/render/gl/gl_renderer_host.h>
#include <terminal/render/gl/row_geometry.h>
#include <terminal/render/gl/shaper_cache.h>
#include <terminal/render/gl/texture_caches.h>

namespace brisel {

/// Virtual placements of the shown screen by image id, asked of the image source once per
/// image and frame.
class PlaceholderPlacements {
public:
    PlaceholderPlacements(const InlineImageSource* images, bool alternateScreen)
        : images_(images), alternateScreen_(alternateScreen) {}
    const std::vector<KittyPlacementRecord>& placements(std::uint32_t imageId);

private:
    const InlineImageSource* images_;
    bool alternateScreen_;
    std::map<std::uint32_t, std::vector<KittyPlacementRecord>> byImage_;
};

/// What every row of one frame shares.
struct RowFrameInputs {
    /// The line list row on the view's top row.
    BufferRow yDisp{0};
    /// Points.
    double cellWidth = 0;
    double cellHeight = 0;
    /// ceil(descent + leading) of the normal face, points.
    double baselineOffset = 0;
    /// The view's width in pixels.
    double pixelWidth = 0;
    double scale = 1;
};

/// Where a row lies, in pixels unless named points.
struct RowPlacement {
    double bottomPt = 0;
    double topPt = 0;
    double baselinePt = 0;
    double bottom = 0;
    double top = 0;
    int cellWidthPx = 1;
    int cellHeightPx = 1;
    RowClip clip;
    double base = 0;
};

RowPlacement rowPlacement(BufferRow row, RenderLineMode mode, const RowFrameInputs& frame,
                          double boundsHeight);

/// A row's segments and their shaping, made once for both the glyph queue and the build.
struct RowText {
    RowSegments segments;
    /// Points into `segments`: moved along with it, never copied.
    std::vector<ShapedSegment> shaped;
    RowText() = default;
    RowText(RowText&&) = default;
    RowText& operator=(RowText&&) = default;
    RowText(const RowText&) = delete;
    RowText& operator=(const RowText&) = delete;
    ~RowText() = default;
};

class RowDrawBuilder {
public:
    RowDrawBuilder(GlRendererHost& host, TextureCaches& caches, ShaperCache& shaper)
        : host_(host), caches_(caches), shaper_(shaper) {}

    /// Nine empty lists for a row outside the buffer's line list.
    /// `text` is the row's from `queueGlyphs` in this frame, else made here.
    RowDrawData build(BufferRow row, const ScreenReader& screen,
                      PlaceholderPlacements& placeholders, const RowFrameInputs& frame,
                      const RowText* text = nullptr);
    /// Hands the row's glyphs to `TextureCaches::queueGlyphs` ahead of building it; the text
    /// made for it, for `build` (none for a row outside the line list).
    std::optional<RowText> queueGlyphs(BufferRow row, const ScreenReader& screen,
                                       const RowFrameInputs& frame);

private:
    RowText textOf(BufferRow row, const BufferLine& line, const ScreenReader& screen);
    void customGlyphs(const RowSegments& segments, RenderLineMode mode, const RowPlacement& p,
                      const RowFrameInputs& frame, RowDrawData& out);
    void backgrounds(const std::vector<ShapedSegment>& shaped, RenderLineMode mode,
                     const RowPlacement& p, const RowFrameInputs& frame, RowDrawData& out);
    void lineImages(const BufferLine& line, RenderLineMode mode, const RowPlacement& p,
                    const RowFrameInputs& frame, RowDrawData& out);
    std::vector<TextureCaches::GlyphWanted> glyphsWanted(const std::vector<ShapedSegment>& shaped,
                                                         double scale) const;
    void glyphsAndDecorations(const std::vector<ShapedSegment>& shaped, RenderLineMode mode,
                              const RowPlacement& p, const RowFrameInputs& frame, RowDrawData& out);
    void placeholderPieces(const RowSegments& segments, PlaceholderPlacements& placeholders,
                           RenderLineMode mode, const RowPlacement& p, const RowFrameInputs& frame,
                           RowDrawData& out);

    GlRendererHost& host_;
    TextureCaches& caches_;
    ShaperCache& shaper_;
};

/// The cell ordinal of a UTF-16 index of the segment (the last one past the table's end).
int cellOrdinalAt(const ViewLineSegment& segment, int utf16Index);

} // namespace brisel
