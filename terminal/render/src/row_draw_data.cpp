/*
 * Turns one terminal row into lists of textured cells, coloured cells and image draws, all placed
 * in pixels with y growing upward. RowDrawBuilder::build splits the row into segments, shapes
 * them, opens a scope on the texture caches and then lets one step after another append to the
 * same RowDrawData. queueGlyphs can run first to queue the row's glyphs; the RowText it returns
 * can be passed to build so the row is not shaped twice. Geometry is worked out for a plain line,
 * and the line mode and the row's clip are applied last.
 */
#include <algorithm>
#include <cmath>
#include <tuple>

#include <terminal/render/gl/row_draw_data.h>
#include <terminal/render/painter_decorations.h>
#include <terminal/text/cell_metrics.h>
#include <terminal/text/placeholder_placement.h>
#include <terminal/text/run_shaper.h>

namespace brisel {

namespace {

// Texture coordinates are fractions of a square atlas: a region at x 256 and 64 wide in an atlas
// of 1024 spans 0.25 to 0.3125. Dividing by a double keeps integer division out.
TexRect texRectOf(const AtlasRegion& region, int atlasSize) {
    const double s = atlasSize;
    return {region.x / s, region.y / s, (region.x + region.width) / s,
            (region.y + region.height) / s};
}

// The clip is in final pixels, so the line mode must be applied before it. Cutting the quad cuts
// the texture rectangle with it, which keeps the visible part of the glyph unstretched; a quad
// with nothing left adds no cell.
void appendTextCell(std::vector<TextCell>& out, RenderLineMode mode, const RowPlacement& p,
                    const PixelRect& quad, const TexRect& tex, const Rgba& color) {
    const PixelRect mapped = applyLineMode(mode, quad, p.base);
    if (const auto cut = clipTexturedQuad(p.clip, mapped, tex)) {
        out.push_back(textCellOf(cut->first, cut->second, color));
    }
}

std::int64_t kittyOrderId(const KittyLineImageProperties& kitty) {
    return kitty.kittyImageId ? static_cast<std::int64_t>(*kitty.kittyImageId) : 0;
}

} // namespace

// Remembers the answer per image id, empty lists included, so many cells of one image ask the
// source once. Without a source the list is empty.
const std::vector<KittyPlacementRecord>& PlaceholderPlacements::placements(std::uint32_t imageId) {
    auto found = byImage_.find(imageId);
    if (found == byImage_.end()) {
        found = byImage_
                    .emplace(imageId, images_ != nullptr
                                          ? images_->virtualPlacements(imageId, alternateScreen_)
                                          : std::vector<KittyPlacementRecord>{})
                    .first;
    }
    return found->second;
}

// Maps a UTF-16 index within the segment to the cell it belongs to. An index outside the table
// falls back to the last cell: with the table {0, 0, 1}, index 5 gives 1. An empty table, or one
// ending in a negative value, gives 0.
int cellOrdinalAt(const ViewLineSegment& segment, int utf16Index) {
    const auto& table = segment.utf16ToCellOrdinal;
    if (utf16Index >= 0 && static_cast<std::size_t>(utf16Index) < table.size()) {
        return table[static_cast<std::size_t>(utf16Index)];
    }
    return !table.empty() && table.back() >= 0 ? table.back() : 0;
}

RowPlacement rowPlacement(BufferRow row, RenderLineMode mode, const RowFrameInputs& frame,
                          double boundsHeight) {
    RowPlacement p;
    // Rows count down from the top while y counts up from the bottom. With a bounds height of 600,
    // cells 20 high and yDisp 100, row 102 has s = 2 and spans 540 to 560 points, or 1080 to 1120
    // pixels at scale 2.
    const auto s = static_cast<double>(row - frame.yDisp);
    p.bottomPt = boundsHeight - (s + 1) * frame.cellHeight;
    p.topPt = p.bottomPt + frame.cellHeight;
    p.baselinePt = p.bottomPt + frame.baselineOffset;
    p.bottom = p.bottomPt * frame.scale;
    p.top = p.bottom + frame.cellHeight * frame.scale;
    // The whole-pixel cell size serves the custom glyphs, while text and backgrounds use the
    // fractional one: 8.4 points at scale 2 is 16.8 pixels, here 17. The minimum of 1 keeps tiny
    // cells from asking for empty bitmaps.
    p.cellWidthPx = std::max(1, static_cast<int>(roundHalfAway(frame.cellWidth * frame.scale)));
    p.cellHeightPx = std::max(1, static_cast<int>(roundHalfAway(frame.cellHeight * frame.scale)));
    // Content of a double-height line is taller than its row, so it is cut to the row's own edges;
    // otherwise it would spill into the neighbouring row.
    if (mode == RenderLineMode::doubledTop || mode == RenderLineMode::doubledDown) {
        p.clip = RowClip{false, 0, p.bottom, frame.pixelWidth, p.top};
    }
    // The y that applyLineMode works from: the row's top edge for the upper half of a
    // double-height pair, its bottom edge for the lower half.
    p.base = mode == RenderLineMode::doubledTop    ? p.top
             : mode == RenderLineMode::doubledDown ? p.bottom
                                                   : 0;
    return p;
}

// Shapes the segments already stored in the result, because shaped segments refer back to their
// segment. Keep the two parts together.
RowText RowDrawBuilder::textOf(BufferRow row, const BufferLine& line, const ScreenReader& screen) {
    TerminalTextLayout& layout = host_.textLayout();
    RowText text;
    text.segments = layout.buildRowSegments(row, line, screen.cols(), screen);
    text.shaped = shapeSegments(text.segments.segments, layout.fontSet().normal, shaper_);
    return text;
}

// A row outside the screen yields empty data. A null text means the row is shaped here; otherwise
// text must come from the same row and screen state, as nothing below checks that it matches.
RowDrawData RowDrawBuilder::build(BufferRow row, const ScreenReader& screen,
                                  PlaceholderPlacements& placeholders, const RowFrameInputs& frame,
                                  const RowText* text) {
    RowDrawData out;
    if (row.value() < 0 || row.value() >= screen.lineCount()) {
        return out;
    }
    const BufferLine& line = screen.line(row).line;
    const RenderLineMode mode = line.renderMode();
    const RowPlacement p = rowPlacement(row, mode, frame, host_.boundsSize().height());
    // Declared at function level so that text can point to it until build returns.
    std::optional<RowText> own;
    if (text == nullptr) {
        text = &own.emplace(textOf(row, line, screen));
    }
    const RowSegments& segments = text->segments;
    const std::vector<ShapedSegment>& shaped = text->shaped;
    // Opened before the first cache lookup and held to the end of build, so the lookups of all
    // steps fall inside it. It gets a callable rather than a finished glyph list.
    const TextureCaches::RowScope scope(caches_, [&] { return glyphsWanted(shaped, frame.scale); });
    if (!segments.boxDrawings.empty() || !segments.blockElements.empty() ||
        !segments.powerlines.empty()) {
        customGlyphs(segments, mode, p, frame, out);
    }
    backgrounds(shaped, mode, p, frame, out);
    lineImages(line, mode, p, frame, out);
    // Runs after customGlyphs, so in glyphCellsGray the custom shapes come before the text.
    glyphsAndDecorations(shaped, mode, p, frame, out);
    placeholderPieces(segments, placeholders, mode, p, frame, out);
    return out;
}

// Uses the same glyphsWanted list as build. For a row outside the screen nothing is queued and no
// text comes back.
std::optional<RowText> RowDrawBuilder::queueGlyphs(BufferRow row, const ScreenReader& screen,
                                                   const RowFrameInputs& frame) {
    if (row.value() < 0 || row.value() >= screen.lineCount()) {
        return std::nullopt;
    }
    RowText text = textOf(row, screen.line(row).line, screen);
    caches_.queueGlyphs(glyphsWanted(text.shaped, frame.scale));
    return text;
}

void RowDrawBuilder::customGlyphs(const RowSegments& segments, RenderLineMode mode,
                                  const RowPlacement& p, const RowFrameInputs& frame,
                                  RowDrawData& out) {
    const double scale = frame.scale;
    const FontFacePtr& normal = host_.textLayout().fontSet().normal;
    const double underline = normal ? normal->underlineThickness() : 1;
    // The largest of one pixel, the scaled underline times 1.35, and the scale itself. An
    // underline of 1 at scale 2 gives max(1, 3, 2) = 3.
    const int baseThickness =
        std::max({1, static_cast<int>(roundHalfAway(underline * scale * 1.35)),
                  static_cast<int>(roundHalfAway(scale))});
    const bool antiAlias = host_.antiAliasCustomBlockGlyphs();
    const auto tex = [this](const CustomGlyphEntry& entry) {
        return texRectOf(entry.region, caches_.grayscaleAtlas().size());
    };
    const double roundedBottom = roundHalfAway(p.bottom);
    for (const BoxDrawingRenderItem& item : segments.boxDrawings) {
        const auto entry =
            caches_.customGlyphEntry(item.codePoint, item.columnWidth * p.cellWidthPx,
                                     p.cellHeightPx, baseThickness, false, scale);
        if (!entry) {
            continue;
        }
        // Multiples of the whole-pixel width make neighbouring line pieces share an edge: at 17
        // pixels, column 3 covers 51 to 68 and column 4 starts at 68.
        const double x0 = item.column * p.cellWidthPx;
        // With anti-aliasing the quad takes the unrounded cell height, such as 36.8 pixels, while
        // the bitmap is still made 37 high.
        const double height = antiAlias ? frame.cellHeight * scale : p.cellHeightPx;
        appendTextCell(
            out.glyphCellsGray, mode, p,
            {x0, roundedBottom, x0 + item.columnWidth * p.cellWidthPx, roundedBottom + height},
            tex(*entry), cellColor(item.foregroundColor));
    }
    for (const BlockElementRenderItem& item : segments.blockElements) {
        int width = 0;
        double x0 = 0;
        double y0 = 0;
        double quadWidth = 0;
        // Anti-aliased blocks follow the fractional grid that backgrounds use, and only the bitmap
        // width is rounded. With cells of 8.4 points at scale 2, column 3 starts at 50.4 and is
        // 16.8 wide over a 17 pixel bitmap; without anti-aliasing it starts at 51 and is 17 wide.
        if (antiAlias) {
            width = std::max(
                1, static_cast<int>(roundHalfAway(item.columnWidth * frame.cellWidth * scale)));
            x0 = item.column * frame.cellWidth * scale;
            y0 = p.bottom;
            quadWidth = item.columnWidth * frame.cellWidth * scale;
        } else {
            width = item.columnWidth * p.cellWidthPx;
            x0 = item.column * p.cellWidthPx;
            y0 = roundedBottom;
            quadWidth = width;
        }
        const auto entry =
            caches_.customGlyphEntry(item.codePoint, width, p.cellHeightPx, 0, antiAlias, scale);
        if (!entry) {
            continue;
        }
        appendTextCell(out.glyphCellsGray, mode, p, {x0, y0, x0 + quadWidth, y0 + p.cellHeightPx},
                       tex(*entry), cellColor(item.foregroundColor));
    }
    for (const PowerlineRenderItem& item : segments.powerlines) {
        const auto entry = caches_.customGlyphEntry(
            item.codePoint, item.columnWidth * p.cellWidthPx, p.cellHeightPx, 0, true, scale);
        if (!entry) {
            continue;
        }
        const double x0 = item.column * p.cellWidthPx;
        // The quad takes the size of the cached entry rather than of the cell, so before any line
        // mode one texel covers one pixel.
        const PixelRect quad{x0, roundedBottom, x0 + entry->width, roundedBottom + entry->height};
        const Rgba color = cellColor(item.foregroundColor);
        appendTextCell(out.glyphCellsGray, mode, p, quad, tex(*entry), color);
        // The strip is derived from the quad after the line mode, so it must not be mapped again,
        // but it still needs its own clipping. It shares the glyph's colour.
        if (const auto strip =
                powerlineJoinRect(item.codePoint, applyLineMode(mode, quad, p.base))) {
            if (const auto cut = clipColorRect(p.clip, *strip)) {
                out.powerlineJoinCells.push_back(colorCellOf(*cut, color));
            }
        }
    }
}

void RowDrawBuilder::backgrounds(const std::vector<ShapedSegment>& shaped, RenderLineMode mode,
                                 const RowPlacement& p, const RowFrameInputs& frame,
                                 RowDrawData& out) {
    const QColor defaultBackground = host_.effectiveBackgroundColor();
    for (const ShapedSegment& s : shaped) {
        const ViewLineSegment& segment = *s.segment;
        for (const ShapedRun& run : s.runs) {
            if (run.shaperRun->glyphCount == 0 || !run.style) {
                continue;
            }
            // A selection background takes precedence over the run's own. A run whose final colour
            // is invalid or equals the default background adds no cell.
            const QColor color = run.style->selectionBackground ? *run.style->selectionBackground
                                                                : run.style->background;
            if (!color.isValid() || color == defaultBackground) {
                continue;
            }
            int lo = 0;
            int hi = 0;
            bool first = true;
            // Glyph order need not follow cell order, as in right-to-left text, so the run's span
            // comes from the lowest and highest cell. String indices are relative to the run;
            // utf16Offset makes them relative to the segment.
            for (const int index : run.shaperRun->stringIndices) {
                const int ordinal = cellOrdinalAt(segment, index + run.utf16Offset);
                lo = first ? ordinal : std::min(lo, ordinal);
                hi = first ? ordinal : std::max(hi, ordinal);
                first = false;
            }
            // The end column is exclusive. For a segment at column 10 with cells two columns wide,
            // cells 1 to 3 cover columns 12 up to 18.
            const int c0 = segment.column + lo * segment.columnWidth;
            const int c1 = segment.column + (hi + 1) * segment.columnWidth;
            if (c1 <= c0) {
                continue;
            }
            // Both edges use the same formula on the column, so adjoining runs meet without a gap
            // even when the cell width is fractional.
            const PixelRect rect{c0 * frame.cellWidth * frame.scale, p.bottom,
                                 c1 * frame.cellWidth * frame.scale, p.top};
            if (const auto cut = clipColorRect(p.clip, applyLineMode(mode, rect, p.base))) {
                out.backgroundCells.push_back(colorCellOf(*cut, cellColor(color)));
            }
        }
    }
}

void RowDrawBuilder::lineImages(const BufferLine& line, RenderLineMode mode, const RowPlacement& p,
                                const RowFrameInputs& frame, RowDrawData& out) {
    if (!line.images()) {
        return;
    }
    struct Ordered {
        std::shared_ptr<TerminalImage> image;
        const KittyLineImageProperties* kitty;
        std::size_t position = 0; // in the line's list: equal keys keep that order
    };
    std::vector<Ordered> under;
    std::vector<Ordered> over;
    std::vector<Ordered> other;
    std::size_t position = 0;
    for (const auto& image : *line.images()) {
        ++position;
        // Images without a picture are dropped before sorting. They still advance position, which
        // is harmless because only its relative order matters.
        if (!image || host_.linePicture(*image) == nullptr) {
            continue;
        }
        const KittyLineImageProperties* kitty = kittyStripProperties(*image);
        if (kitty == nullptr) {
            other.push_back({image, nullptr, position});
        } else if (kitty->kittyZIndex < 0) {
            under.push_back({image, kitty, position});
        } else {
            over.push_back({image, kitty, position});
        }
    }
    // A stable order without std::stable_sort, whose buffer goes through a call libstdc++ 12
    // marks deprecated.
    const auto byZ = [](const Ordered& a, const Ordered& b) {
        // Compares z-index, then image id, then place in the line. At z -1, image 7 comes before
        // image 9, and two strips of image 7 keep the line's order.
        return std::tuple{a.kitty->kittyZIndex, kittyOrderId(*a.kitty), a.position} <
               std::tuple{b.kitty->kittyZIndex, kittyOrderId(*b.kitty), b.position};
    };
    // The list of other images must stay out of this: its kitty pointers are null and byZ
    // dereferences them. It is already in line order.
    std::sort(under.begin(), under.end(), byZ);
    std::sort(over.begin(), over.end(), byZ);
    // Kitty offsets are in pixels and are divided by this to become points: 6 at a backing scale
    // of 2 moves the image by 3. The fallback of 1 avoids dividing by zero.
    const double b = host_.windowBackingScale() > 0 ? host_.windowBackingScale() : 1;
    const auto place = [&](const std::vector<Ordered>& list, std::vector<ImageDraw>& target) {
        for (const Ordered& item : list) {
            const QImage* picture = host_.linePicture(*item.image);
            auto texture =
                picture != nullptr ? caches_.imageTexture(item.image, *picture) : nullptr;
            if (!texture) {
                continue;
            }
            const double h = item.image->pixelHeight();
            double x = item.image->col() * frame.cellWidth;
            // The image hangs from the row's bottom edge as on the CPU path; a kitty offset
            // moves it right and down.
            double y = p.bottomPt;
            if (item.kitty != nullptr) {
                x += static_cast<double>(item.kitty->kittyPixelOffsetX) / b;
                y -= static_cast<double>(item.kitty->kittyPixelOffsetY) / b;
            }
            if (auto draw = makeImageDraw(std::move(texture), mode, p.clip,
                                          QRectF(x, y, item.image->pixelWidth(), h), TexRect{},
                                          p.base, frame.scale)) {
                target.push_back(std::move(*draw));
            }
        }
    };
    place(under, out.underImageDraws);
    place(over, out.overImageDraws);
    place(other, out.otherImageDraws);
}

// Its tests for empty runs, missing styles and hidden text mirror those in glyphsAndDecorations;
// change them together, or the glyphs announced will differ from the glyphs looked up. The entries
// hold pointers to fonts inside shaped, so they must not outlive it.
std::vector<TextureCaches::GlyphWanted>
RowDrawBuilder::glyphsWanted(const std::vector<ShapedSegment>& shaped, double scale) const {
    std::vector<TextureCaches::GlyphWanted> out;
    const QColor foregroundDefault = host_.effectiveForegroundColor();
    for (const ShapedSegment& s : shaped) {
        for (const ShapedRun& run : s.runs) {
            if (run.shaperRun->glyphCount == 0 || !run.style) {
                continue;
            }
            const QColor foreground =
                run.style->foreground.isValid() ? run.style->foreground : foregroundDefault;
            if (foreground.alpha() == 0) {
                continue; // hidden text looks up no glyphs
            }
            for (const ShaperGlyphRun& glyphRun : run.shaperRun->glyphRuns) {
                for (const unsigned glyph : glyphRun.glyphs) {
                    out.push_back({&glyphRun.font, scale, glyph, s.segment->columnWidth >= 2});
                }
            }
        }
    }
    return out;
}

void RowDrawBuilder::glyphsAndDecorations(const std::vector<ShapedSegment>& shaped,
                                          RenderLineMode mode, const RowPlacement& p,
                                          const RowFrameInputs& frame, RowDrawData& out) {
    TerminalTextLayout& layout = host_.textLayout();
    const FontFacePtr& normal = layout.fontSet().normal;
    // Decoration metrics and the fallback face both come from the normal font, so without it
    // neither text nor decorations are added.
    if (!normal) {
        return;
    }
    const double scale = frame.scale;
    const DecorationMetrics normalMetrics = DecorationMetrics::of(*normal);
    const QColor foregroundDefault = host_.effectiveForegroundColor();
    // Room for a record per glyph: most glyphs of a row are drawn from the gray atlas.
    std::size_t glyphs = 0;
    for (const ShapedSegment& s : shaped) {
        for (const ShapedRun& run : s.runs) {
            glyphs += run.shaperRun->glyphCount;
        }
    }
    out.glyphCellsGray.reserve(out.glyphCellsGray.size() + glyphs);
    for (const ShapedSegment& s : shaped) {
        const ViewLineSegment& segment = *s.segment;
        for (const ShapedRun& run : s.runs) {
            const ShaperRun& shaperRun = *run.shaperRun;
            if (shaperRun.glyphCount == 0 || !run.style) {
                continue;
            }
            const CellStyle& style = *run.style;
            const FontFacePtr& runFont = style.face ? style.face : normal;
            const QColor foreground =
                style.foreground.isValid() ? style.foreground : foregroundDefault;
            // Hidden text (blink off, concealed) is not drawn, colour glyphs included, as on
            // the CPU path.
            const bool hidden = foreground.alpha() == 0;
            const Rgba tint = cellColor(foreground);
            // Kept across the glyph runs of one shaper run, so a mark that came from another font
            // is still measured against the base glyph of its cell.
            int previousOrdinal = -1;
            double reference = 0;
            for (const ShaperGlyphRun& glyphRun : shaperRun.glyphRuns) {
                for (std::size_t i = 0; i < glyphRun.glyphs.size() && !hidden; ++i) {
                    const int ordinal =
                        cellOrdinalAt(segment, glyphRun.stringIndices[i] + run.utf16Offset);
                    const QPointF position = glyphRun.positions[i];
                    double offset = 0;
                    // The first glyph of a cell is pinned to the grid and its shaped x serves only
                    // as a reference, so font advances cannot add up to drift along the row. Later
                    // glyphs of that cell are placed relative to it: x 30 followed by 33 passes 3
                    // to markOffsetInCell.
                    if (ordinal != previousOrdinal) {
                        previousOrdinal = ordinal;
                        reference = position.x();
                    } else {
                        offset = markOffsetInCell(position.x() - reference, *glyphRun.font,
                                                  glyphRun.glyphs[i],
                                                  frame.cellWidth * segment.columnWidth);
                    }
                    const auto entry = caches_.glyphEntry(glyphRun.font, scale, glyphRun.glyphs[i]);
                    // Glyphs without a bitmap, such as spaces, are skipped after the reference was
                    // set, so a mark on one still lines up.
                    if (!entry || entry->width <= 0 || entry->height <= 0) {
                        continue;
                    }
                    const int column = segment.column + ordinal * segment.columnWidth;
                    const GlyphSlotFit fit =
                        segment.columnWidth >= 2
                            ? layout.wideGlyphOffset(*glyphRun.font, glyphRun.glyphs[i],
                                                     segment.columnWidth)
                            : GlyphSlotFit{};
                    // Bearings and bitmap sizes are already in pixels and take only the fit's
                    // scale; offsets, columns and baseline are in points and take the frame's.
                    // With bearing 1, fit scale 1, column 3, cells of 8.4 and scale 2, x0 is 1 +
                    // 50.4 = 51.4.
                    const double x0 = entry->bearingX * fit.scale +
                                      (offset + column * frame.cellWidth + fit.dx) * scale;
                    const double y0 = entry->bearingY * fit.scale +
                                      (position.y() + p.baselinePt + fit.dy) * scale;
                    const PixelRect quad{x0, y0, x0 + entry->width * fit.scale,
                                         y0 + entry->height * fit.scale};
                    const TexRect tex =
                        texRectOf(entry->region, caches_.atlas(entry->atlasKind).size());
                    if (entry->atlasKind == GlyphAtlasKind::color) {
                        appendTextCell(out.glyphCellsColor, mode, p, quad, tex, {1, 1, 1, 1});
                    } else {
                        // A colour bitmap can also sit in the gray atlas, so the entry's own flag
                        // decides between white and the text colour.
                        appendTextCell(out.glyphCellsGray, mode, p, quad, tex,
                                       entry->isColor ? Rgba{1, 1, 1, 1} : tint);
                    }
                }
            }
            // One piece per glyph on the grid, spaces included, one cell wide.
            const auto pieces = [&](UnderlineStyle decoration, bool twice, double lineY, double t,
                                    const Rgba& color) {
                for (std::size_t i = 0; i < shaperRun.positions.size(); ++i) {
                    const int ordinal =
                        cellOrdinalAt(segment, shaperRun.stringIndices[i] + run.utf16Offset);
                    const int column = segment.column + ordinal * segment.columnWidth;
                    const double x0 = column * frame.cellWidth;
                    // Rounding the width up makes pieces overlap slightly instead of leaving gaps:
                    // a cell of 8.4 points gets a piece of 9.
                    const double x1 = x0 + std::ceil(frame.cellWidth);
                    const double y = shaperRun.positions[i].y() + lineY;
                    appendDecorationPieces(decoration, mode, p.clip, out.decorationCells,
                                           x0 * scale, x1 * scale, y * scale, t * scale, color,
                                           scale, p.base);
                    // y grows upward, so the second line lies below the first, t + 1 points lower.
                    if (twice) {
                        appendDecorationPieces(
                            UnderlineStyle::single, mode, p.clip, out.decorationCells, x0 * scale,
                            x1 * scale, (y - t - 1) * scale, t * scale, color, scale, p.base);
                    }
                }
            };
            if (style.underline) {
                const UnderlineStyle kind = underlineStyleOf(*style.underline);
                // Without a colour of its own the underline takes the default foreground, not the
                // run's.
                const QColor color =
                    style.underline->color.isValid() ? style.underline->color : foregroundDefault;
                // Rounds the thickness to whole pixels, with a floor of half a point: 0.6 at scale
                // 2 is 1.2 pixels, rounded to 1, which is 0.5 points. Using the normal font here
                // keeps underlines level across bold and italic runs.
                const double t =
                    std::max(0.5, roundHalfAway(normalMetrics.underlineThickness * scale) / scale);
                pieces(kind == UnderlineStyle::double_ ? UnderlineStyle::single : kind,
                       kind == UnderlineStyle::double_,
                       p.baselinePt - normalMetrics.underlinePosition, t, cellColor(color));
            }
            if (style.strikethrough) {
                const auto v = static_cast<std::uint32_t>(style.strikethrough->style);
                const QColor color = style.strikethrough->color.isValid()
                                         ? style.strikethrough->color
                                         : foregroundDefault;
                // The dotted bit is tested first, so 0x300 gives dotted although it also matches
                // the dashed mask.
                const UnderlineStyle kind = (v & 0x100U) != 0   ? UnderlineStyle::dotted
                                            : (v & 0x600U) != 0 ? UnderlineStyle::dashed
                                                                : UnderlineStyle::single;
                const DecorationMetrics runMetrics = DecorationMetrics::of(*runFont);
                const double t =
                    std::max(0.5, roundHalfAway(runMetrics.underlineThickness * scale) / scale);
                // The line runs twice only when both bits of 0x9 are set; 0x1 alone gives one
                // line. The height follows the run's own font: an x-height of 7 and t of 1 put it
                // 4 points above the baseline.
                pieces(kind, (v & 0x9U) == 0x9U, p.baselinePt + (runMetrics.xHeight + t) * 0.5, t,
                       cellColor(color));
            }
        }
    }
}

void RowDrawBuilder::placeholderPieces(const RowSegments& segments,
                                       PlaceholderPlacements& placeholders, RenderLineMode mode,
                                       const RowPlacement& p, const RowFrameInputs& frame,
                                       RowDrawData& out) {
    if (segments.placeholders.empty()) {
        return;
    }
    const InlineImageSource* images = host_.inlineImages();
    const double b = host_.windowBackingScale() > 0 ? host_.windowBackingScale() : 1;
    const double cw = frame.cellWidth;
    const double ch = frame.cellHeight;
    // Each cell draws its own slice of the image, so a row can be built without knowing the rows
    // around it.
    for (const KittyPlaceholderCell& cell : segments.placeholders) {
        const auto& list = placeholders.placements(cell.imageId);
        if (list.empty()) {
            continue;
        }
        const auto placement = placementForPlaceholderCell(list, cell);
        if (!placement) {
            continue;
        }
        auto texture = caches_.kittyTexture(images, cell.imageId);
        if (!texture) {
            continue;
        }
        // As on the CPU path, a y offset moves the image down.
        const QRectF area(static_cast<double>(cell.col - cell.placeholderCol) * cw +
                              static_cast<double>(placement->pixelOffsetX) / b,
                          p.bottomPt + static_cast<double>(cell.placeholderRow) * ch -
                              static_cast<double>(placement->rows - 1) * ch -
                              static_cast<double>(placement->pixelOffsetY) / b,
                          static_cast<double>(placement->cols) * cw,
                          static_cast<double>(placement->rows) * ch);
        if (area.width() <= 0 || area.height() <= 0) {
            continue;
        }
        // Texture pixels become points before fitting. The fitted image may leave bars inside the
        // area, and a cell lying wholly in a bar has an empty piece and draws nothing.
        const QRectF fitted =
            aspectFitRect(texture->width() / frame.scale, texture->height() / frame.scale, area);
        const QRectF cellRect(static_cast<double>(cell.col) * cw, p.bottomPt, cw, ch);
        const QRectF piece = fitted.intersected(cellRect);
        if (piece.width() <= 0 || piece.height() <= 0) {
            continue;
        }
        // The piece as fractions of the fitted image: if that starts at 80 and is 40 wide, a cell
        // from 96 to 104 takes 0.4 to 0.6. QRectF calls the smaller y top, which is the lower edge
        // here. A non-empty piece means fitted has an area, so the divisors are not zero.
        const TexRect tex{(piece.left() - fitted.left()) / fitted.width(),
                          (piece.top() - fitted.top()) / fitted.height(),
                          (piece.right() - fitted.left()) / fitted.width(),
                          (piece.bottom() - fitted.top()) / fitted.height()};
        if (auto draw =
                makeImageDraw(std::move(texture), mode, p.clip, piece, tex, p.base, frame.scale)) {
            out.placeholderImageDraws.push_back(std::move(*draw));
        }
    }
}

} // namespace brisel
