/*
 * Supplies the fonts, colours, geometry and painting that sidebar rows share, all measured from
 * NerimSidebarRowMetrics. A row paints its background first, then the tile, whose returned
 * rectangle places the symbol, and then text in the rectangles from sidebarTextLines. Nothing is
 * kept between calls, and the painting helpers save and restore the painter, so their pen and
 * brush do not leak into the caller's drawing.
 */
#include "sidebar_row_look.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <ui/nerim_palette.h>
#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>
#include <ui/sidebar/nerim_sidebar_rows.h>

namespace nerim {

namespace {

using Metrics = NerimSidebarRowMetrics;

// The font is taken by value, so the caller's base font stays unchanged.
QFont sized(QFont font, int pixels, QFont::Weight weight) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace

QFont sidebarRowTitleFont(const QFont& base) {
    return sized(base, 13, QFont::DemiBold);
}

QFont sidebarRowCaptionFont(const QFont& base) {
    return nerimFont(NerimTextStyle::caption2, base);
}

QFont sidebarRowAddressFont() {
    return nerimFont(NerimTextStyle::caption2, QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

QFont sidebarTileFont(const QFont& base) {
    return sized(base, 14, QFont::DemiBold);
}

void paintSidebarRowBackground(QPainter& painter, const QRect& row, bool selected, bool focused) {
    if (!selected && !focused) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF frame = QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5);
    // Selection and focus are independent: the fill shows selection, the outline shows focus, and
    // a row can have both or either.
    painter.setPen(focused ? QPen(nerimWithOpacity(NerimPalette::accent(), 0.8), 1) : Qt::NoPen);
    painter.setBrush(selected ? nerimWithOpacity(Qt::white, 0.09) : QColor(Qt::transparent));
    painter.drawRoundedRect(frame, Metrics::backgroundRadius, Metrics::backgroundRadius);
    painter.restore();
}

QRectF paintSidebarTile(QPainter& painter, const QRect& row, bool selected) {
    // Dividing by 2.0 keeps a half pixel when the spare height is odd, so the tile stays exactly
    // centred.
    QRectF tile(row.left() + Metrics::horizontalInset,
                row.top() + (row.height() - Metrics::tileSize) / 2.0, Metrics::tileSize,
                Metrics::tileSize);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected ? nerimWithOpacity(NerimPalette::accent(), 0.24)
                              : nerimWithOpacity(Qt::white, 0.07));
    painter.drawRoundedRect(tile, Metrics::tileRadius, Metrics::tileRadius);
    painter.restore();
    return tile;
}

QColor sidebarTileForeground(const QPalette& palette, bool selected) {
    return selected ? NerimPalette::accent() : nerimSecondaryColor(palette);
}

SidebarTextLines sidebarTextLines(const QRect& row, const QFont& first, const QFont& second) {
    int left = row.left() + Metrics::horizontalInset + Metrics::tileSize + Metrics::spacing;
    // QRect::right() is left + width - 1, hence the + 1. A row too narrow for any text gets width
    // 0, not a negative one.
    int width = std::max(0, row.right() + 1 - Metrics::horizontalInset - left);
    int firstHeight = QFontMetrics(first).height();
    int secondHeight = QFontMetrics(second).height();
    int block = firstHeight + Metrics::lineSpacing + secondHeight;
    // For example, in a row 48 px high, lines of 16 and 13 with a gap of 3 make a block of 32, so
    // the first line starts 8 px down and the second 27.
    int top = row.top() + (row.height() - block) / 2;
    return {QRect(left, top, width, firstHeight),
            QRect(left, top + firstHeight + Metrics::lineSpacing, width, secondHeight)};
}

bool sidebarShowsFocus(const QWidget& widget) {
    // Qt keeps this attribute on the top-level window, not on the focused widget, so the window is
    // asked.
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

int sidebarRowHeight() {
    return Metrics::tileSize + 2 * Metrics::verticalInset;
}

} // namespace nerim
