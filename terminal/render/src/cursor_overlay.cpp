/*
 * Builds the vertices that draw the caret for one frame, in device pixels with y up. Checks on
 * visibility, range, focus and blink come first and may leave the overlay empty; then the caret's
 * rectangle is worked out from the row's visual order and line mode. An outline, underline or bar
 * ends there, while a filled block goes on to redraw the character beneath it in the caret's text
 * colour, clipped to the block.
 */
#include <algorithm>
#include <cmath>

#include <terminal/render/gl/cursor_overlay.h>
#include <terminal/render/gl/row_geometry.h>
#include <terminal/text/cell_metrics.h>
#include <terminal/text/cell_text.h>
#include <terminal/text/custom_glyphs.h>
#include <terminal/text/run_shaper.h>

namespace brisel {

namespace {

bool isBlinking(CursorStyle style) {
    return style == CursorStyle::blinkBlock || style == CursorStyle::blinkUnderline ||
           style == CursorStyle::blinkBar;
}

bool isBlock(CursorStyle style) {
    return style == CursorStyle::blinkBlock || style == CursorStyle::steadyBlock;
}

bool isUnderline(CursorStyle style) {
    return style == CursorStyle::blinkUnderline || style == CursorStyle::steadyUnderline;
}

// Two triangles that share the diagonal from the lower right to the upper left corner, six
// vertices in all.
void appendColorQuad(std::vector<ColorVertex>& out, const PixelRect& r, const Rgba& color) {
    const auto v = [&](double x, double y) {
        return ColorVertex{{static_cast<float>(x), static_cast<float>(y)}, color};
    };
    out.insert(out.end(), {v(r.x0, r.y0), v(r.x1, r.y0), v(r.x0, r.y1), v(r.x1, r.y0),
                           v(r.x1, r.y1), v(r.x0, r.y1)});
}

// The quad cut to the cursor rectangle with its texture rectangle cut in proportion.
void appendClippedGlyph(std::vector<GlyphVertex>& out, const PixelRect& quad,
                        const AtlasRegion& region, int atlasSize, const PixelRect& cursor,
                        const Rgba& color) {
    // Atlas pixels become fractions of the atlas side: x 256 in an atlas of 1024 gives 0.25.
    // Callers read the size after looking the glyph up, since a lookup may grow the atlas.
    const double s = atlasSize;
    const TexRect tex{region.x / s, region.y / s, (region.x + region.width) / s,
                      (region.y + region.height) / s};
    const RowClip clip{false, cursor.x0, cursor.y0, cursor.x1, cursor.y1};
    if (const auto cut = clipTexturedQuad(clip, quad, tex)) {
        const auto vertices = quadVertices(cut->first, cut->second, color);
        out.insert(out.end(), vertices.begin(), vertices.end());
    }
}

} // namespace

CursorOverlay buildCursorOverlay(GlRendererHost& host, TextureCaches& caches,
                                 const ScreenReader& screen, const CursorFrameInputs& frame) {
    CursorOverlay out;
    const CursorState cursor = screen.cursor();
    if (cursor.hidden || screen.rows() <= 0) {
        return out;
    }
    const BufferRow row = cursor.bufferRow;
    const int col = cursor.col;
    // Keeps the line lookup below within the stored lines and the column within the screen; a
    // column equal to the column count draws nothing.
    if (row.value() < 0 || row < frame.firstRow || row > frame.lastRow ||
        row.value() >= screen.lineCount() || col < 0 || col >= screen.cols()) {
        return out;
    }
    const bool blinking = isBlinking(cursor.style);
    bool filled = true;
    // Tested before the blink phase, so an unfocused caret is a steady outline whatever its style.
    if (host.caretTracksFocus() && !host.hasFocus()) {
        filled = false;
    } else if (blinking && !frame.blinkOn) {
        return out;
    }

    const double scale = frame.scale;
    const double w = frame.cellWidth * scale;
    const double h = frame.cellHeight * scale;
    const BufferLine& line = screen.line(row).line;
    // Every mode other than single doubles the cell's width.
    const double factor = line.renderMode() == RenderLineMode::single ? 1 : 2;
    // A line without cells answers the null cell.
    const CharData& cell = line.cell(col);
    // A cell of width 0 still gets a caret one column wide.
    const int columns = std::max<int>(1, cell.width);
    TerminalTextLayout& layout = host.textLayout();
    // The cell that shows the column: the row's visual order, as the caret takes it.
    const RowVisualOrder order = layout.visualOrder(row, screen.cols(), screen);
    int visual = order.visualColumn(col);
    if (columns > 1) {
        // A wide character shown right to left starts at its leftmost visual cell.
        visual = std::min(visual, order.visualColumn(col + columns - 1));
    }
    // The + 1 picks the row's bottom edge, because y runs upwards. With a height of 600 points,
    // cells of 20 and scale 2, the top row starts at (600 - 20) * 2 = 1160 and ends at 1200.
    const double y0 = (host.boundsSize().height() -
                       static_cast<double>(row - frame.yDisp + 1) * frame.cellHeight) *
                      scale;
    const double y1 = y0 + h;
    // On a double-width line with 10-pixel cells, visual column 3 starts at 60 and a single column
    // ends at 80.
    const double x0 = visual * w * factor;
    const double x1 = x0 + w * factor * columns;
    const Rgba caret = cellColor(host.effectiveCaretColor());

    if (!filled) {
        // The outline is 1.5 points thick but at least one pixel. Its sides stop short of the
        // horizontal bars, so a translucent caret does not blend twice at the corners.
        const double t = std::max(1.0, 1.5 * scale);
        appendColorQuad(out.colorVertices, {x0, y0, x1, y0 + t}, caret);
        appendColorQuad(out.colorVertices, {x0, y1 - t, x1, y1}, caret);
        appendColorQuad(out.colorVertices, {x0, y0 + t, x0 + t, y1 - t}, caret);
        appendColorQuad(out.colorVertices, {x1 - t, y0 + t, x1, y1 - t}, caret);
        return out;
    }
    const double t = std::max(1.0, 2 * scale);
    if (isUnderline(cursor.style)) {
        appendColorQuad(out.colorVertices, {x0, y0, x1, y0 + t}, caret);
        return out;
    }
    // What is neither underline nor block is drawn as a bar at the left edge.
    if (!isBlock(cursor.style)) {
        appendColorQuad(out.colorVertices, {x0, y0, x0 + t, y1}, caret);
        return out;
    }
    appendColorQuad(out.colorVertices, {x0, y0, x1, y1}, caret);

    // The character under the block.
    if (!host.textBlinkVisible() && cell.attribute.style.contains(CharacterStyle::blink)) {
        return out;
    }
    const QColor textColor = host.effectiveCaretTextColor();
    const Rgba tint = cellColor(textColor);
    const PixelRect block{x0, y0, x1, y1};
    const auto code = static_cast<std::uint32_t>(cell.code);
    // Solid separators are rendered at the block's own pixel size instead of coming from the font.
    // If no entry can be made the block stays plain, without trying the font's glyph.
    if (host.customBlockGlyphs() && cell.code > 0 && isSolidPowerlineSeparator(code)) {
        const int widthPx = std::max(1, static_cast<int>(roundHalfAway(x1 - x0)));
        const int heightPx = std::max(1, static_cast<int>(roundHalfAway(h)));
        const auto entry = caches.customGlyphEntry(code, widthPx, heightPx, 0, true, scale);
        if (entry) {
            appendClippedGlyph(out.glyphVerticesGray,
                               {x0, y0, x0 + entry->width, y0 + entry->height}, entry->region,
                               caches.grayscaleAtlas().size(), block, tint);
        }
        return out;
    }
    const std::u32string text = cell.code != 0 ? screen.characterForCode(cell.code) : U" ";
    // The row's own rule (a text-presentation emoji gains U+FE0F), so the block never changes
    // the glyph under it.
    const std::u16string drawn = cellDrawText(text);
    const CellStyle style = layout.styles().textAttributes(
        cell.attribute, host.effectiveCaretColor(), textColor, screen);
    const FontFacePtr face = style.face ? style.face : layout.fontSet().normal;
    if (!face) {
        return out;
    }
    const ShapedLine shaped =
        shapeText(layout.fontService(), drawn, face, emojiPresentationFor(cell.width));
    // Taken back to points, as the glyph loop scales it again. A descent of 3.2 and leading of 0.5
    // put the baseline 4 points above the row's bottom.
    const double baseline = y0 / scale + std::ceil(frame.descent + frame.leading);
    for (const ShapedPiece& piece : shaped.pieces) {
        const FontFacePtr& runFace = piece.face ? piece.face : face;
        for (const ShapedGlyph& g : piece.glyphs) {
            const auto entry = caches.glyphEntry(runFace, scale, g.glyph);
            // Glyphs without ink, such as a space, have nothing to draw.
            if (!entry || entry->width <= 0 || entry->height <= 0) {
                continue;
            }
            const GlyphSlotFit fit =
                columns > 1 ? layout.wideGlyphOffset(*runFace, g.glyph, columns) : GlyphSlotFit{};
            // The slot position is in points and takes the scale; the bearing is already in pixels
            // and takes only the fit. Column 3 of 10-point cells at scale 2, with no shift, a
            // bearing of 1 and a fit of 1, gives 61.
            const double left = (fit.dx * factor + visual * frame.cellWidth * factor) * scale +
                                entry->bearingX * fit.scale;
            const double bottom =
                (fit.dy + baseline + g.yOffset) * scale + entry->bearingY * fit.scale;
            const PixelRect quad{left, bottom, left + entry->width * fit.scale,
                                 bottom + entry->height * fit.scale};
            if (quad.x1 <= quad.x0 || quad.y1 <= quad.y0) {
                continue;
            }
            // Each kind samples its own atlas, hence the separate vertex lists. White leaves a
            // colour glyph's own colours unchanged, while a coverage glyph takes the caret's text
            // colour.
            if (entry->atlasKind == GlyphAtlasKind::color) {
                appendClippedGlyph(out.glyphVerticesColor, quad, entry->region,
                                   caches.colorAtlas().size(), block, {1, 1, 1, 1});
            } else {
                appendClippedGlyph(out.glyphVerticesGray, quad, entry->region,
                                   caches.grayscaleAtlas().size(), block, tint);
            }
        }
    }
    return out;
}

} // namespace brisel
