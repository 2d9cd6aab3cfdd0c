/*
 * Paints two small sidebar widgets, a fixed gradient badge and a button made of a plus symbol and
 * a label. Both draw their symbol through the shared NerimSymbols reference, which must outlive
 * them. The button measures and paints with the same inset constants and the same labelFont, so
 * its size hint matches what it draws; clicks and key presses end in the base class's click
 * handling.
 */
#include "sidebar_parts.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>

#include <ui/nerim_palette.h>
#include <ui/shared/nerim_bar_button.h>
#include <ui/shared/nerim_widget_context.h>

#include "sidebar_row_look.h"

namespace nerim {

namespace {

constexpr int badgeSize = 32;
constexpr int badgeRadius = 9;
constexpr int addSymbolSize = 13;
constexpr int addSpacing = 6;
constexpr int addInset = 6;
constexpr int addHeight = 30;

} // namespace

SidebarBadge::SidebarBadge(NerimSymbols& symbols, QWidget* parent)
    : QWidget(parent), symbols_(symbols) {
    setFixedSize(badgeSize, badgeSize);
}

void SidebarBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour's own gradient: a little lighter at the top, the colour itself at the bottom.
    QLinearGradient gradient(0, 0, 0, badgeSize);
    auto accent = NerimPalette::accent();
    gradient.setColorAt(0, accent.lighter(125));
    gradient.setColorAt(1, accent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(rect()), badgeRadius, badgeRadius);
    paintSymbol(painter, symbols_, QStringLiteral("terminal.fill"), 14, Qt::white,
                QRectF(rect()).center());
}

SidebarAddButton::SidebarAddButton(NerimSymbols& symbols, QString label, QWidget* parent)
    : QAbstractButton(parent), symbols_(symbols) {
    // The label lives in the base class's text(), which sizeHint and paintEvent both read back.
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QFont SidebarAddButton::labelFont() const {
    // Starts from the widget's font, so the family is inherited and only size and weight are
    // fixed.
    auto labelFont = font();
    labelFont.setPixelSize(13);
    labelFont.setWeight(QFont::Medium);
    return labelFont;
}

QSize SidebarAddButton::sizeHint() const {
    // The fixed parts add up to 2 * 6 + 13 + 6 = 31 px, so a label 60 px wide gives a hint of 91.
    int width = 2 * addInset + addSymbolSize + addSpacing +
                QFontMetrics(labelFont()).horizontalAdvance(text());
    return {width, addHeight};
}

void SidebarAddButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (sidebarShowsFocus(*this)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(nerimWithOpacity(NerimPalette::accent(), 0.8), 1));
        painter.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on its path; moving the path in by half a pixel keeps the outline
        // on whole pixels and inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.restore();
    }
    auto accent = NerimPalette::accent();
    if (isDown()) {
        accent = accent.darker(130);
    }
    // The symbol is placed by its centre: x is 6 + 6.5 = 12.5, and the label then starts at 6 + 13
    // + 6 = 25.
    paintSymbol(painter, symbols_, QStringLiteral("plus"), addSymbolSize, accent,
                QPointF(addInset + addSymbolSize / 2.0, height() / 2.0));
    painter.setFont(labelFont());
    painter.setPen(accent);
    QRect label(addInset + addSymbolSize + addSpacing, 0, width(), height());
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text());
}

void SidebarAddButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace nerim
