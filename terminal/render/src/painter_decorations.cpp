/*
 * Draws underlines and strikethroughs and works out which rows they cover. `drawDecorations` and
 * `decorationInk` both derive a style, metrics from a face and lengths from the scale, and both
 * place straight strokes through `snappedCentre`, so the ink follows the painted rows; a change to
 * the geometry of one has to be made in the other. Underlines take their metrics from the normal
 * face and so stay level across runs in different fonts, while a strikethrough uses the run's own
 * face when it has one.
 */
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include <terminal/render/painter_decorations.h>
#include <terminal/text/cell_metrics.h>

#include FT_TRUETYPE_TABLES_H

namespace brisel {

// A `briselStyle` from 0 to 5 wins and is cast as it stands, so `UnderlineStyle` must keep that
// numbering. Otherwise the platform bits are tested in order of precedence: 0x109 is double
// because both bits of 0x9 are set, 0x300 is dotted because 0x100 is tested before 0x600, and 0x8
// alone falls through to single.
UnderlineStyle underlineStyleOf(const CellUnderline& underline) {
    if (underline.briselStyle >= 0 && underline.briselStyle <= 5) {
        return static_cast<UnderlineStyle>(underline.briselStyle);
    }
    const std::uint32_t b = underline.platformStyle;
    if ((b & 0x9) == 0x9) {
        return UnderlineStyle::double_;
    }
    if ((b & 0x100) != 0) {
        return UnderlineStyle::dotted;
    }
    if ((b & 0x600) != 0) {
        return UnderlineStyle::dashed;
    }
    return b != 0 ? UnderlineStyle::single : UnderlineStyle::none;
}

DecorationMetrics DecorationMetrics::of(const FontFace& face) {
    DecorationMetrics m;
    FT_Face ft = face.ftFace();
    const double perUnit =
        ft->units_per_EM > 0 ? face.pixelSize() / static_cast<double>(ft->units_per_EM) : 0;
    m.underlineThickness = face.underlineThickness();
    // FreeType gives positions below the baseline as negative font units, while painter y grows
    // downwards. With 1000 units per em at 12 pixels, -100 becomes 1.2 below the baseline. A
    // result of zero or less is replaced by half the descent.
    m.underlinePosition = -static_cast<double>(ft->underline_position) * perUnit;
    if (m.underlinePosition <= 0) {
        m.underlinePosition = face.descent() / 2;
    }
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    // `sxHeight` exists only from version 2 of the OS/2 table; an older or missing table falls
    // back to half the ascent.
    if (os2 != nullptr && os2->version >= 2 && os2->sxHeight > 0) {
        m.xHeight = os2->sxHeight * perUnit;
    } else {
        m.xHeight = face.ascent() / 2;
    }
    return m;
}

// The stroke is rounded to whole device pixels with a floor of 0.5, and the other lengths grow
// from it. Thickness 1.3 at scale 2 is 2.6, rounded to 3, so width 1.5, dot 1.5, dash 3 and wave
// 6; thickness 0.7 gives 0.5, 1, 2 and 4, where the minimums apply.
DecorationLengths DecorationLengths::of(double thickness, double scale) {
    DecorationLengths l;
    l.width = std::max(0.5, roundHalfAway(thickness * scale) / scale);
    l.dot = std::max(1.0, l.width);
    l.dash = std::max(2.0, 2 * l.width);
    l.wave = std::max(4.0, 4 * l.width);
    return l;
}

namespace {

// Flat caps end a stroke exactly at its end points; Qt's default square cap would add half a width
// and spill into the next cell.
QPen strokePen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

/// The stroke's centre moved so that its top edge lies on a device pixel: an aliased line then
/// covers exactly its width in rows.
double snappedCentre(double y, double width, double scale) {
    // For y 10.3, width 1 and scale 2 the top edge 9.8 moves to 10, so the centre becomes 10.5.
    return roundHalfAway((y - width / 2) * scale) / scale + width / 2;
}

void strokeLine(QPainter& painter, QPen pen, double x0, double x1, double y, double scale) {
    painter.setPen(pen);
    const double centre = snappedCentre(y, pen.widthF(), scale);
    painter.drawLine(QPointF(x0, centre), QPointF(x1, centre));
}

/// The rows an aliased stroke of `width` centred near `y` covers (as `strokeLine` draws it).
void addStroke(InkSpan& ink, double y, double width, double scale) {
    const double centre = snappedCentre(y, width, scale);
    ink.add(centre - width / 2, centre + width / 2);
}

} // namespace

InkSpan decorationInk(const CellStyle& style, double baseline, const DecorationContext& context) {
    InkSpan ink;
    if (context.normalFace == nullptr) {
        return ink;
    }
    const double s = context.scale > 0 ? context.scale : 1;
    if (style.underline) {
        const DecorationMetrics metrics = DecorationMetrics::of(*context.normalFace);
        const DecorationLengths l = DecorationLengths::of(metrics.underlineThickness, s);
        const double y = baseline + metrics.underlinePosition;
        switch (underlineStyleOf(*style.underline)) {
        case UnderlineStyle::none:
            break;
        case UnderlineStyle::double_:
            // Centres 1 + width apart leave one unit of clear space between the two strokes.
            addStroke(ink, y + 1 + l.width, l.width, s);
            addStroke(ink, y, l.width, s);
            break;
        case UnderlineStyle::curly:
            // The antialiased wave: amplitude, half the stroke and one pixel of its edge.
            ink.add(y - l.dot - l.width / 2 - 1 / s, y + l.dot + l.width / 2 + 1 / s);
            break;
        case UnderlineStyle::single:
        case UnderlineStyle::dotted:
        case UnderlineStyle::dashed:
            addStroke(ink, y, l.width, s);
            break;
        }
    }
    if (style.strikethrough) {
        const FontFace& face = style.face ? *style.face : *context.normalFace;
        const DecorationMetrics metrics = DecorationMetrics::of(face);
        const double t = DecorationLengths::of(metrics.underlineThickness, s).width;
        // With xHeight 7 and t 1 the centre is 4 above the baseline, before snapping.
        const double y = baseline - (metrics.xHeight + t) / 2;
        addStroke(ink, y, t, s);
        if ((style.strikethrough->style & 0x9) == 0x9) {
            addStroke(ink, y + 1 + t, t, s);
        }
    }
    return ink;
}

void drawDecorations(QPainter& painter, const CellStyle& style, std::span<const QPointF> positions,
                     const DecorationContext& context) {
    if (context.normalFace == nullptr || (!style.underline && !style.strikethrough)) {
        return;
    }
    painter.save();
    // Rounded up so that strokes in neighbouring cells touch or overlap when the cell width is
    // fractional.
    const double cw = std::ceil(context.cellWidth);
    const double s = context.scale > 0 ? context.scale : 1;
    if (style.underline) {
        const QColor color =
            style.underline->color.isValid() ? style.underline->color : context.fallbackColor;
        const DecorationMetrics metrics = DecorationMetrics::of(*context.normalFace);
        const DecorationLengths l =
            DecorationLengths::of(metrics.underlineThickness, context.scale);
        const double t = l.width;
        const UnderlineStyle kind = underlineStyleOf(*style.underline);
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (const QPointF& p : positions) {
            const double x = p.x();
            const double y = p.y() + metrics.underlinePosition;
            switch (kind) {
            case UnderlineStyle::none:
                break;
            case UnderlineStyle::single:
                strokeLine(painter, strokePen(color, t), x, x + cw, y, s);
                break;
            case UnderlineStyle::double_:
                strokeLine(painter, strokePen(color, t), x, x + cw, y, s);
                strokeLine(painter, strokePen(color, t), x, x + cw, y + 1 + t, s);
                break;
            case UnderlineStyle::curly: {
                QPainterPath path(QPointF(x, y));
                const double a = l.dot;
                // Sampled every `a` along x with a period of `l.wave`. For width 1 the samples at
                // 0, 1, 2, 3 and 4 have sines 0, 1, 0, -1 and 0; the subtraction makes the wave
                // rise first, then dip, and return to `y` after 4.
                for (double px = x; px <= x + cw; px += a) {
                    path.lineTo(px, y - std::sin((px - x) / l.wave * 2 * std::numbers::pi) * a);
                }
                // A path: antialiased, unlike the straight strokes.
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.strokePath(path, strokePen(color, t));
                painter.setRenderHint(QPainter::Antialiasing, false);
                break;
            }
            case UnderlineStyle::dotted: {
                QPen pen = strokePen(color, t);
                pen.setCapStyle(Qt::RoundCap);
                // Qt's dash lengths are in pen widths.
                pen.setDashPattern({l.dot / t, 2 * l.dot / t});
                strokeLine(painter, pen, x, x + cw, y, s);
                break;
            }
            case UnderlineStyle::dashed: {
                QPen pen = strokePen(color, t);
                pen.setDashPattern({l.dash / t, l.dash / t});
                strokeLine(painter, pen, x, x + cw, y, s);
                break;
            }
            }
        }
    }
    if (style.strikethrough) {
        const int k = style.strikethrough->style;
        const QColor color = style.strikethrough->color.isValid() ? style.strikethrough->color
                                                                  : context.fallbackColor;
        const FontFace& face = style.face ? *style.face : *context.normalFace;
        const DecorationMetrics metrics = DecorationMetrics::of(face);
        const double t = DecorationLengths::of(metrics.underlineThickness, context.scale).width;
        const double m = (metrics.xHeight + t) / 2;
        QPen pen = strokePen(color, t);
        if ((k & 0x200) != 0) {
            pen.setDashPattern({2 / t, 2 / t});
        }
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (const QPointF& p : positions) {
            strokeLine(painter, pen, p.x(), p.x() + cw, p.y() - m, s);
            if ((k & 0x9) == 0x9) {
                strokeLine(painter, pen, p.x(), p.x() + cw, p.y() - m + 1 + t, s);
            }
        }
    }
    painter.restore();
}

} // namespace brisel
