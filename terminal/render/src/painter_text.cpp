/*
 * Paints one segment of a terminal row on the cell grid. `drawText` takes each style run through
 * `place` (shape the text, give each glyph a cell and a pen), `fitIntoCells` (adjust glyphs of
 * wide segments) and `composite` (draw tinted images), then adds decorations and returns the rows
 * touched by ink. `drawFitted` shares these steps but lays glyphs out by their advances instead of
 * by cell. Both work in `scratch_`, so calls on one object must not overlap. Backgrounds are a
 * separate pass that has to come first, as it would cover the text.
 */
#include <QPainter>
#include <algorithm>
#include <cmath>

#include <terminal/render/painter_text.h>

namespace brisel {

namespace {

// Maps an index in the segment's text to a cell, clamping at both ends: with the map {0, 0, 1},
// index 1 gives cell 0 and index 9 gives cell 1. An empty map gives 0.
int ordinalAt(const ViewLineSegment& segment, int utf16Index) {
    if (segment.utf16ToCellOrdinal.empty()) {
        return 0;
    }
    const auto i = static_cast<std::size_t>(std::max(utf16Index, 0));
    return i < segment.utf16ToCellOrdinal.size() ? segment.utf16ToCellOrdinal[i]
                                                 : segment.utf16ToCellOrdinal.back();
}

QColor runBackground(const CellStyle& style) {
    return style.selectionBackground ? *style.selectionBackground : style.background;
}

} // namespace

PainterText::PainterText(FontService& fonts, TerminalTextLayout& layout)
    : fonts_(fonts), layout_(layout) {}

// Results are kept by face serial, text and presentation, and the whole cache is dropped at
// `maximumShapedRuns`. Handing out a shared pointer keeps a line in use alive through such a
// clear. `face` must not be null.
std::shared_ptr<const ShapedLine> PainterText::shape(const std::u16string& text,
                                                     const FontFacePtr& face,
                                                     EmojiPresentation presentation) {
    Key key{face->serial(), text, presentation};
    if (auto found = shaped_.find(key); found != shaped_.end()) {
        return found->second;
    }
    if (shaped_.size() >= maximumShapedRuns) {
        shaped_.clear();
    }
    auto line = std::make_shared<const ShapedLine>(shapeText(fonts_, text, face, presentation));
    shaped_.emplace(std::move(key), line);
    return line;
}

void PainterText::drawBackgrounds(QPainter& painter, const ViewLineSegment& segment,
                                  const RowGeometry& row, const TextColors& colors) const {
    bool saved = false;
    for (const StyleRun& run : segment.runs) {
        if (run.utf16Length <= 0 || !run.style) {
            continue;
        }
        const QColor color = runBackground(*run.style);
        if (!color.isValid() || color == colors.background) {
            continue;
        }
        const int first = ordinalAt(segment, run.utf16Start);
        // The run's last code unit is included, hence the + 1 in `end`. With column 4, width 2 and
        // ordinals 1 to 2, the fill runs from column 6 up to column 10.
        const int last = ordinalAt(segment, run.utf16Start + run.utf16Length - 1);
        const int start = segment.column + first * segment.columnWidth;
        const int end = segment.column + (last + 1) * segment.columnWidth;
        if (end <= start) {
            continue;
        }
        if (!saved) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            saved = true;
        }
        painter.fillRect(QRectF(row.cellWidth * start, row.rowTop, row.cellWidth * (end - start),
                                row.cellHeight),
                         color);
    }
    if (saved) {
        painter.restore();
    }
}

// `glyphsBefore` counts across the runs of a segment and so belongs to the caller, while the pen
// and the first-glyph state start afresh with each run.
void PainterText::place(const ViewLineSegment& segment, const StyleRun& run, int& glyphsBefore,
                        const RowGeometry& row, std::vector<Placed>& out) {
    const FontFacePtr& primary = run.style->face ? run.style->face : layout_.fontSet().normal;
    if (!primary) {
        return;
    }
    const std::u16string text = segment.text.substr(static_cast<std::size_t>(run.utf16Start),
                                                    static_cast<std::size_t>(run.utf16Length));
    const auto shaped = shape(text, primary, emojiPresentationFor(segment.columnWidth));
    const double baseline = row.baseline();
    int firstOrdinal = -1;
    double firstPen = 0;
    double pen = 0;
    for (const ShapedPiece& piece : shaped->pieces) {
        for (const ShapedGlyph& g : piece.glyphs) {
            Placed p;
            p.face = piece.face;
            p.glyph = g.glyph;
            double x = 0;
            // In this mode the nth glyph goes to the nth cell; advances and x offsets are ignored,
            // so the text cannot drift off the grid.
            if (segment.utf16IsCellIdentity) {
                p.ordinal = glyphsBefore;
                x = row.cellWidth * (segment.column + glyphsBefore * segment.columnWidth);
            } else {
                // `cluster` counts from the start of the run's substring, so adding `utf16Start`
                // turns it back into a segment index.
                p.ordinal = ordinalAt(segment, run.utf16Start + g.cluster);
                const bool firstOfCell = p.ordinal != firstOrdinal;
                // The first glyph anchors the cell. If it advances 8 and a mark follows with
                // xOffset -6, the mark's offset is 8 - 0 - 6 = 2 from the cell's left edge, before
                // `markOffsetInCell` adjusts it.
                if (firstOfCell) {
                    firstOrdinal = p.ordinal;
                    firstPen = pen;
                }
                // Marks on the same cell keep their distance from the cell's first glyph.
                double offset = (pen - firstPen) + g.xOffset;
                if (!firstOfCell) {
                    offset = markOffsetInCell(offset, *piece.face, g.glyph,
                                              row.cellWidth * segment.columnWidth);
                }
                x = row.cellWidth * (segment.column + p.ordinal * segment.columnWidth) + offset;
            }
            p.pen = QPointF(x, baseline - g.yOffset);
            pen += g.xAdvance;
            ++glyphsBefore;
            out.push_back(std::move(p));
        }
    }
}

void PainterText::fitIntoCells(std::vector<Placed>& glyphs, int columns) const {
    if (columns < 2) {
        return;
    }
    // y-up offsets from the fit: down is positive here.
    for (Placed& p : glyphs) {
        const GlyphSlotFit fit = layout_.wideGlyphOffset(*p.face, p.glyph, columns);
        p.pen += QPointF(fit.dx, -fit.dy);
        // Stored rather than applied to an image: `composite` multiplies it into the pixel scale,
        // so the glyph is rendered at its final size.
        p.fitScale = fit.scale;
    }
}

void PainterText::composite(QPainter& painter, const std::vector<Placed>& glyphs,
                            const QColor& color, double scale, bool fontSmoothing, InkSpan* ink) {
    const QRgb rgba = color.rgba();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const Placed& p : glyphs) {
        const double pixelScale = scale * p.fitScale;
        const TintedGlyph& t =
            glyphs_.glyph(fonts_.library(), *p.face, p.glyph, pixelScale, rgba, fontSmoothing);
        if (t.image.isNull()) {
            continue;
        }
        // Pens land on whole device pixels (cell widths are whole pixels); the image sits at
        // its bearing from there, as the GPU atlas quads do.
        const double px = std::round(p.pen.x() * scale) + t.bearingX;
        // At scale 2 a baseline of 15 is device row 30; bearingY 20 puts the image's top at 10,
        // which is 5 in painter units. The size is divided by the same scale, so one image pixel
        // covers one device pixel.
        const double py = std::round(p.pen.y() * scale) - t.bearingY;
        painter.drawImage(
            QRectF(px / scale, py / scale, t.image.width() / scale, t.image.height() / scale),
            t.image);
        if (ink != nullptr) {
            ink->add(py / scale, (py + t.image.height()) / scale);
        }
    }
}

InkSpan PainterText::drawText(QPainter& painter, const ViewLineSegment& segment,
                              const RowGeometry& row, const TextColors& colors,
                              bool fontSmoothing) {
    InkSpan ink;
    int glyphsBefore = 0;
    for (const StyleRun& run : segment.runs) {
        if (run.utf16Length <= 0 || !run.style) {
            continue;
        }
        scratch_.clear();
        place(segment, run, glyphsBefore, row, scratch_);
        if (scratch_.empty()) {
            continue;
        }
        // Decorations sit on the grid: one stroke per cell, before any wide-glyph fit.
        std::vector<QPointF> cells;
        if (run.style->underline || run.style->strikethrough) {
            int last = -1;
            for (const Placed& p : scratch_) {
                // Comparing with the previous ordinal keeps a mark from adding a second stroke to
                // its base's cell.
                if (p.ordinal != last) {
                    last = p.ordinal;
                    cells.emplace_back(row.cellWidth *
                                           (segment.column + p.ordinal * segment.columnWidth),
                                       row.baseline());
                }
            }
        }
        fitIntoCells(scratch_, segment.columnWidth);
        const QColor color =
            run.style->foreground.isValid() ? run.style->foreground : colors.foreground;
        // A fully transparent foreground hides the glyphs but not the decorations, whose colour is
        // chosen separately.
        if (color.alpha() > 0) {
            composite(painter, scratch_, color, row.scale, fontSmoothing, &ink);
        }
        if (!cells.empty()) {
            DecorationContext context{layout_.fontSet().normal.get(), row.cellWidth, row.scale,
                                      colors.decoration};
            drawDecorations(painter, *run.style, cells, context);
            ink.add(decorationInk(*run.style, row.baseline(), context));
        }
    }
    return ink;
}

// Glyphs follow their advances from `x`; `columns` only picks the emoji presentation and the fit.
// There is no fallback colour: an invalid foreground draws nothing, and the style's underline and
// strikethrough are ignored.
void PainterText::drawFitted(QPainter& painter, const std::u16string& text, const CellStyle& style,
                             int columns, double x, const RowGeometry& row, bool fontSmoothing) {
    const FontFacePtr& primary = style.face ? style.face : layout_.fontSet().normal;
    if (!primary || text.empty()) {
        return;
    }
    const auto shaped = shape(text, primary, emojiPresentationFor(columns));
    scratch_.clear();
    double pen = 0;
    for (const ShapedPiece& piece : shaped->pieces) {
        for (const ShapedGlyph& g : piece.glyphs) {
            Placed p;
            p.face = piece.face;
            p.glyph = g.glyph;
            p.pen = QPointF(x + pen + g.xOffset, row.baseline() - g.yOffset);
            pen += g.xAdvance;
            scratch_.push_back(std::move(p));
        }
    }
    fitIntoCells(scratch_, columns);
    if (style.foreground.isValid() && style.foreground.alpha() > 0) {
        composite(painter, scratch_, style.foreground, row.scale, fontSmoothing);
    }
}

} // namespace brisel
