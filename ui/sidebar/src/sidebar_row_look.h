#pragma once
// The drawing both sidebar rows share: the selected background, the tile, the fonts and the
// two-line text column.
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QWidget>

namespace nerim {

// 13 px semibold: the row's title.
QFont sidebarRowTitleFont(const QFont& base);
// Caption 2: the utility subtitle and the host's status line.
QFont sidebarRowCaptionFont(const QFont& base);
// Caption 2 in the fixed-pitch font: the host's address.
QFont sidebarRowAddressFont();
// 14 px semibold: the tile's symbol or letter.
QFont sidebarTileFont(const QFont& base);

// The whole row: white at 0.09 behind a selected row (radius 7), nothing otherwise.
void paintSidebarRowBackground(QPainter& painter, const QRect& row, bool selected, bool focused);
// The 36-px tile at the row's leading edge, filled by the selected rule; returns its rectangle.
QRectF paintSidebarTile(QPainter& painter, const QRect& row, bool selected);
QColor sidebarTileForeground(const QPalette& palette, bool selected);

// Where the text column's two lines go, centred as a block with 3 px between them.
struct SidebarTextLines {
    QRect first;
    QRect second;
};
SidebarTextLines sidebarTextLines(const QRect& row, const QFont& first, const QFont& second);

// Whether `widget` draws its focus outline: it has the focus and the focus came from the
// keyboard (a click that focuses a row shows no outline).
bool sidebarShowsFocus(const QWidget& widget);

// The height of a row: the tile and the vertical insets.
int sidebarRowHeight();

} // namespace nerim
