#pragma once

// Pure helpers of the GPU row lists: the render mode's mapping of a rectangle (double width,
// double height about the row's top or bottom edge), clipping with texture coordinates cut in
// proportion, image quads, decoration pieces, aspect fitting and powerline join strips. All in
// device pixels, y up.

#include <QColor>
#include <QRectF>
#include <cstdint>
#include <optional>
#include <vector>

#include <terminal/model/attribute.h>
#include <terminal/model/buffer_line.h>
#include <terminal/render/gl/gl_records.h>

namespace brisel {

struct PixelRect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct TexRect {
    double u0 = 0;
    double v0 = 0;
    double u1 = 1;
    double v1 = 1;
    friend bool operator==(const TexRect&, const TexRect&) = default;
};

/// The clip of a row: double-height rows keep to their own row, others are not clipped.
struct RowClip {
    bool noClip = true;
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;
};

/// The colour as four sRGB floats (alpha 1 when it has none to report).
Rgba cellColor(const QColor& color);

PixelRect applyLineMode(RenderLineMode mode, const PixelRect& rect, double base);
std::optional<std::pair<PixelRect, TexRect>>
clipTexturedQuad(const RowClip& clip, const PixelRect& rect, const TexRect& tex);
std::optional<PixelRect> clipColorRect(const RowClip& clip, const PixelRect& rect);
/// Six vertices of an image quad in white.
std::vector<GlyphVertex> quadVertices(const PixelRect& rect, const TexRect& tex, const Rgba& color);
/// An image rectangle in points mapped by the render mode and clipped; none when nothing
/// is left.
std::optional<ImageDraw> makeImageDraw(SharedGlTexture texture, RenderLineMode mode,
                                       const RowClip& clip, const QRectF& pointRect,
                                       const TexRect& tex, double base, double scale);
/// The pieces of one decoration line (pixels) by style; `double` draws as `single`.
void appendDecorationPieces(UnderlineStyle style, RenderLineMode mode, const RowClip& clip,
                            std::vector<ColorCell>& out, double x0, double x1, double centreY,
                            double thickness, const Rgba& color, double scale, double base);
/// The largest rectangle of the image's aspect centred in the target (the target when any
/// size is not positive).
QRectF aspectFitRect(double imageWidth, double imageHeight, const QRectF& target);
/// The one-pixel strip beside a solid separator's flat side; none for other code points.
std::optional<PixelRect> powerlineJoinRect(std::uint32_t codePoint, const PixelRect& glyph);

ColorCell colorCellOf(const PixelRect& rect, const Rgba& color);
TextCell textCellOf(const PixelRect& rect, const TexRect& tex, const Rgba& color);

} // namespace brisel
