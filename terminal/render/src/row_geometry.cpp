/*
 * Turns terminal rows' backgrounds, glyphs, images and underlines into clipped rectangles,
 * vertices and instance cells for drawing. Rectangles are widened or doubled for the row's line
 * mode first and clipped second, so the clip bounds are compared with final positions.
 * clipTexturedQuad is the shared clipping step: images use it directly, and decorations reach it
 * through clipColorRect. The functions keep no state, and coordinates stay in double until a
 * vertex or cell is built.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include <terminal/render/gl/row_geometry.h>
#include <terminal/text/custom_glyphs.h>

namespace brisel {

// Converts other colour models to RGB before reading channels; an invalid colour becomes opaque
// black. Alpha is passed on straight, not multiplied into the channels.
Rgba cellColor(const QColor& color) {
    const QColor rgb = color.toRgb();
    if (!rgb.isValid()) {
        return {0, 0, 0, 1};
    }
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

// Doubling x is done about 0 and doubling y about base, so a point on base stays put. With base
// 100, a rect of x 10..18, y 90..104 becomes x 20..36, y 80..108. Both doubled modes map alike
// here.
PixelRect applyLineMode(RenderLineMode mode, const PixelRect& r, double base) {
    PixelRect m = r;
    switch (mode) {
    case RenderLineMode::single:
        break;
    case RenderLineMode::doubleWidth:
        m.x0 = r.x0 * 2;
        m.x1 = r.x1 * 2;
        break;
    case RenderLineMode::doubledTop:
    case RenderLineMode::doubledDown:
        m.x0 = r.x0 * 2;
        m.x1 = r.x1 * 2;
        m.y0 = base + 2 * (r.y0 - base);
        m.y1 = base + 2 * (r.y1 - base);
        break;
    }
    // Reordering the corners keeps x0 <= x1 and y0 <= y1, which the clipping relies on: it treats
    // a negative extent as empty.
    return {std::min(m.x0, m.x1), std::min(m.y0, m.y1), std::max(m.x0, m.x1), std::max(m.y0, m.y1)};
}

std::optional<std::pair<PixelRect, TexRect>>
clipTexturedQuad(const RowClip& clip, const PixelRect& r, const TexRect& t) {
    // Without a clip the rect comes back untouched, even an empty one.
    if (clip.noClip) {
        return std::pair{r, t};
    }
    // Rejects empty rects before w and h are used as divisors below.
    if (r.x1 - r.x0 <= 0 || r.y1 - r.y0 <= 0) {
        return std::nullopt;
    }
    const PixelRect c{std::max(r.x0, clip.minX), std::max(r.y0, clip.minY),
                      std::min(r.x1, clip.maxX), std::min(r.y1, clip.maxY)};
    if (c.x0 >= c.x1 || c.y0 >= c.y1) {
        return std::nullopt;
    }
    const double w = r.x1 - r.x0;
    const double h = r.y1 - r.y0;
    // Texture coordinates are cut in the same proportion as the rect, so the visible part isn't
    // squeezed. A rect of x 0..10 clipped at minX 4 with u 0..1 starts at u 0.4.
    const TexRect ct{
        t.u0 + (c.x0 - r.x0) / w * (t.u1 - t.u0), t.v0 + (c.y0 - r.y0) / h * (t.v1 - t.v0),
        t.u0 + (c.x1 - r.x0) / w * (t.u1 - t.u0), t.v0 + (c.y1 - r.y0) / h * (t.v1 - t.v0)};
    return std::pair{c, ct};
}

std::optional<PixelRect> clipColorRect(const RowClip& clip, const PixelRect& r) {
    const auto cut = clipTexturedQuad(clip, r, TexRect{});
    if (!cut) {
        return std::nullopt;
    }
    return cut->first;
}

std::vector<GlyphVertex> quadVertices(const PixelRect& r, const TexRect& t, const Rgba& color) {
    const auto v = [&](double x, double y, double u, double w) {
        return GlyphVertex{{static_cast<float>(x), static_cast<float>(y)},
                           {static_cast<float>(u), static_cast<float>(w)},
                           color};
    };
    // Two triangles sharing the diagonal from (x1, y0) to (x0, y1), six vertices without an index
    // buffer.
    return {v(r.x0, r.y0, t.u0, t.v0), v(r.x1, r.y0, t.u1, t.v0), v(r.x0, r.y1, t.u0, t.v1),
            v(r.x1, r.y0, t.u1, t.v0), v(r.x1, r.y1, t.u1, t.v1), v(r.x0, r.y1, t.u0, t.v1)};
}

std::optional<ImageDraw> makeImageDraw(SharedGlTexture texture, RenderLineMode mode,
                                       const RowClip& clip, const QRectF& p, const TexRect& tex,
                                       double base, double scale) {
    double x0 = p.left() * scale;
    double x1 = p.right() * scale;
    double y0 = p.top() * scale;
    double y1 = p.bottom() * scale;
    if (mode != RenderLineMode::single) {
        x0 = p.left() * 2 * scale;
        x1 = p.right() * 2 * scale;
    }
    if (mode == RenderLineMode::doubledTop || mode == RenderLineMode::doubledDown) {
        // Doubles the distance from base after scaling, so base must be in scaled pixels while p
        // is not. With scale 2, base 40 and top 15, 30 maps to 20.
        y0 = (p.top() * scale - base) * 2 + base;
        y1 = (p.bottom() * scale - base) * 2 + base;
    }
    const PixelRect rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    const auto cut = clipTexturedQuad(clip, rect, tex);
    if (!cut) {
        return std::nullopt;
    }
    // White leaves the texture's own colours unchanged if the vertex colour multiplies them.
    return ImageDraw{std::move(texture), quadVertices(cut->first, cut->second, {1, 1, 1, 1})};
}

// Cells carry an origin and a size rather than two corners, so the extent is a difference.
ColorCell colorCellOf(const PixelRect& r, const Rgba& color) {
    return ColorCell{{static_cast<float>(r.x0), static_cast<float>(r.y0)},
                     {static_cast<float>(r.x1 - r.x0), static_cast<float>(r.y1 - r.y0)},
                     color};
}

TextCell textCellOf(const PixelRect& r, const TexRect& t, const Rgba& color) {
    return TextCell{{static_cast<float>(r.x0), static_cast<float>(r.y0)},
                    {static_cast<float>(r.x1 - r.x0), static_cast<float>(r.y1 - r.y0)},
                    {static_cast<float>(t.u0), static_cast<float>(t.v0)},
                    {static_cast<float>(t.u1 - t.u0), static_cast<float>(t.v1 - t.v0)},
                    color};
}

void appendDecorationPieces(UnderlineStyle style, RenderLineMode mode, const RowClip& clip,
                            std::vector<ColorCell>& out, double x0, double x1, double centreY,
                            double thickness, const Rgba& color, double scale, double base) {
    const double t = thickness;
    // The step is at least one scaled unit, so thin lines still get visible dots and waves; the
    // bar height stays t.
    const double u = std::max(t, scale);
    const double half = 0.5 * t;
    // Positions are given before line mode mapping; mapping and clipping happen here, and a piece
    // wholly outside the clip adds nothing to out.
    const auto piece = [&](double from, double to, double centre) {
        const PixelRect mapped =
            applyLineMode(mode, PixelRect{from, centre - half, to, centre + half}, base);
        if (const auto cut = clipColorRect(clip, mapped)) {
            out.push_back(colorCellOf(*cut, color));
        }
    };
    switch (style) {
    case UnderlineStyle::none:
        return;
    case UnderlineStyle::single:
    case UnderlineStyle::double_:
        piece(x0, x1, centreY);
        return;
    case UnderlineStyle::curly: {
        // One wave spans at least four steps. With t 1 and scale 2, u is 2 and wave 8, so pieces
        // at offsets 0, 2, 4 and 6 are shifted by 0, 2, 0 and -2.
        const double wave = std::max(4 * t, 4 * scale);
        for (double x = x0; x < x1; x += u) {
            const double lift = std::sin((x - x0) / wave * 2 * std::numbers::pi) * u;
            piece(x, std::min(x + u, x1), centreY + lift);
        }
        return;
    }
    case UnderlineStyle::dotted:
        // One step drawn, two left blank; the min cuts the last dot at x1.
        for (double x = x0; x < x1; x += 3 * u) {
            piece(x, std::min(x + u, x1), centreY);
        }
        return;
    case UnderlineStyle::dashed: {
        const double d = std::max(2 * t, 2 * scale);
        for (double x = x0; x < x1; x += 2 * d) {
            piece(x, std::min(x + d, x1), centreY);
        }
        return;
    }
    }
}

QRectF aspectFitRect(double imageWidth, double imageHeight, const QRectF& target) {
    if (imageWidth <= 0 || imageHeight <= 0 || target.width() <= 0 || target.height() <= 0) {
        return target;
    }
    // The smaller ratio makes both sides fit, enlarging small images too. A 200x100 image in a
    // 100x100 target gets f 0.5, so it is 100x50 and starts 25 down.
    const double f = std::min(target.height() / imageHeight, target.width() / imageWidth);
    const double w = imageWidth * f;
    const double h = imageHeight * f;
    return QRectF(target.x() + (target.width() - w) * 0.5, target.y() + (target.height() - h) * 0.5,
                  w, h);
}

// Gives a strip one pixel wide just outside the glyph, on its left for the first pair of code
// points and its right for the second. A glyph at x 10..18 gives 9..10 or 18..19.
std::optional<PixelRect> powerlineJoinRect(std::uint32_t codePoint, const PixelRect& glyph) {
    switch (codePoint) {
    case 0xE0B0:
    case 0xE0B4:
        return PixelRect{glyph.x0 - 1, glyph.y0, glyph.x0, glyph.y1};
    case 0xE0B2:
    case 0xE0B6:
        return PixelRect{glyph.x1, glyph.y0, glyph.x1 + 1, glyph.y1};
    default:
        return std::nullopt;
    }
}

} // namespace brisel
