/*
 * Paints one coloured symbol in a fixed square: setSymbol() stores the name and colour and
 * requests a repaint, and paintEvent() fetches the matching pixmap.
 */
#include "symbol_view.h"

#include <QPainter>

namespace nerim {

SymbolView::SymbolView(NerimSymbols& symbols, int size, QWidget* parent)
    : QWidget(parent), symbols_(symbols), size_(size) {
    setFixedSize(size, size);
    // Clicks pass through to the widget underneath, so a symbol does not block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& name, const QColor& color) {
    if (name_ == name && color_ == color) {
        return;
    }
    name_ = name;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    if (name_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    const auto pixmap =
        symbols_.pixmap(name_.toStdString(), color_, size_, painter.device()->devicePixelRatioF());
    painter.drawPixmap(QRect(0, 0, size_, size_), pixmap);
}

} // namespace nerim
