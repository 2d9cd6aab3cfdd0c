/*
 * Draws the flat symbol buttons of a bar, and offers their two painting steps, the highlight and
 * the tinted symbol, as free functions for other widgets. The button only keeps state: its setters
 * and the enter and leave events record a change and ask for a repaint, and paintEvent decides
 * from that state what to show.
 */
#include <QEnterEvent>
#include <QPaintDevice>
#include <QPainter>

#include <ui/shared/nerim_bar_button.h>

namespace nerim {

void paintBarHighlight(QPainter& painter, const QRectF& frame) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(nerimWithOpacity(Qt::white, 0.11));
    painter.drawRoundedRect(frame.adjusted(2, 2, -2, -2), 7, 7);
    painter.restore();
}

void paintSymbol(QPainter& painter, NerimSymbols& symbols, const QString& symbol, int size,
                 const QColor& color, QPointF centre) {
    // The pixmap is requested for the target's pixel ratio, so the symbol stays sharp on scaled
    // screens.
    auto ratio = painter.device()->devicePixelRatioF();
    auto name = symbol.toStdString();
    auto pixmap = symbols.pixmap(name, color, size, ratio);
    if (pixmap.isNull()) {
        return;
    }
    painter.save();
    // The cache keeps opaque tints; the colour's own alpha becomes the painter's opacity.
    painter.setOpacity(painter.opacity() * color.alphaF());
    // The size is in logical pixels: a 16 symbol centred on (14, 14) starts at (6, 6).
    painter.drawPixmap(QPointF(centre.x() - size / 2.0, centre.y() - size / 2.0), pixmap);
    painter.restore();
}

NerimBarButton::NerimBarButton(NerimSymbols& symbols, QString symbol, int symbolSize, QSize frame,
                               QWidget* parent)
    : QToolButton(parent), symbols_(symbols), symbol_(std::move(symbol)), symbolSize_(symbolSize) {
    setFixedSize(frame);
    setAutoRaise(true);
    // By default neither a click nor Tab moves the focus here, so the widget in use keeps it.
    setFocusPolicy(Qt::NoFocus);
}

void NerimBarButton::setSymbol(const QString& symbol) {
    if (symbol_ != symbol) {
        symbol_ = symbol;
        update();
    }
}

void NerimBarButton::setHighlighted(bool highlighted) {
    if (highlighted_ != highlighted) {
        highlighted_ = highlighted;
        update();
    }
}

void NerimBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Focus shows as the highlight too, for the buttons that take it from the keyboard.
    bool lit = (hoverHighlights_ ? hovered_ && isEnabled() : highlighted_) || hasFocus();
    // When hoverHighlights_ is set, the pointer lights an enabled button and highlighted_ is
    // ignored; otherwise highlighted_ alone counts, even while disabled. Focus lights it in both
    // cases.
    if (lit) {
        paintBarHighlight(painter, rect());
    }
    auto color =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    paintSymbol(painter, symbols_, symbol_, symbolSize_, color, QRectF(rect()).center());
}

void NerimBarButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QToolButton::enterEvent(event);
}

void NerimBarButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QToolButton::leaveEvent(event);
}

} // namespace nerim
