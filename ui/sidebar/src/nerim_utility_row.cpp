/*
 * Draws one sidebar row as a button, with a tile holding a symbol on the left and a title over a
 * subtitle beside it. The row's state is a single value: setValue stores it, mirrors its texts to
 * accessibility and asks for a repaint, and paintEvent then rebuilds the picture from that value
 * and the current focus. Geometry, fonts and colours come from the helpers in sidebar_row_look.h.
 */
#include <QKeyEvent>
#include <QPainter>

#include <ui/shared/nerim_bar_button.h>
#include <ui/sidebar/nerim_sidebar_rows.h>

#include "sidebar_row_look.h"

namespace nerim {

NerimUtilityRow::NerimUtilityRow(NerimSymbols& symbols, QWidget* parent)
    : QAbstractButton(parent), symbols_(symbols) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NerimUtilityRow::setValue(const NerimUtilityRowValue& value) {
    // An equal value stops here, so callers can push the same state repeatedly without repaints.
    if (value_ == value) {
        return;
    }
    value_ = value;
    // The texts are only painted and never given to the button's own text(), so assistive tools
    // need them set explicitly.
    setAccessibleName(QString::fromStdString(value_.title));
    setAccessibleDescription(QString::fromStdString(value_.subtitle));
    update();
}

QSize NerimUtilityRow::sizeHint() const {
    return {200, sidebarRowHeight()};
}

QSize NerimUtilityRow::minimumSizeHint() const {
    return {80, sidebarRowHeight()};
}

void NerimUtilityRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSidebarRowBackground(painter, rect(), value_.selected, sidebarShowsFocus(*this));
    // The tile goes over the background, and its returned rectangle centres the symbol.
    auto tile = paintSidebarTile(painter, rect(), value_.selected);
    paintSymbol(painter, symbols_, QString::fromStdString(value_.systemImage), 14,
                sidebarTileForeground(palette(), value_.selected), tile.center());

    auto titleFont = sidebarRowTitleFont(font());
    auto captionFont = sidebarRowCaptionFont(font());
    auto lines = sidebarTextLines(rect(), titleFont, captionFont);
    painter.setFont(titleFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(lines.first, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(titleFont).elidedText(QString::fromStdString(value_.title),
                                                        Qt::ElideRight, lines.first.width()));
    painter.setFont(captionFont);
    painter.setPen(nerimSecondaryColor(palette()));
    painter.drawText(lines.second, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(captionFont)
                         .elidedText(QString::fromStdString(value_.subtitle), Qt::ElideRight,
                                     lines.second.width()));
}

void NerimUtilityRow::keyPressEvent(QKeyEvent* event) {
    // The base class handles Space; Return and keypad Enter are added here and click at once,
    // without waiting for key release.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace nerim
