/*
 * Supplies fonts, labels and three custom-painted widgets for sheets. The widgets keep their
 * colours, symbol or angle as members and read them in paintEvent; changing one calls update(),
 * which queues a repaint instead of drawing at once. The busy indicator's own timer advances its
 * angle, and show and hide events start and stop that timer.
 */
#include "sheet_drawing.h"

#include <QPainter>
#include <QPainterPath>

namespace nerim::sheet {

QFont monospaceFont(int pixelSize, QFont::Weight weight) {
    QFont font(QStringLiteral("monospace"));
    // The hint steers Qt to a monospaced fallback where no family matches the requested name.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont weighted(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

QLabel* textLabel(const QString& text, const QFont& font, QColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent); // owned by the parent
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    auto palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

RoundedPanel::RoundedPanel(qreal radius, QColor fill, QColor outline, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), outline_(outline) {}

void RoundedPanel::setColors(QColor fill, QColor outline) {
    fill_ = fill;
    outline_ = outline;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline's centre runs half a pixel inside, so all of it is drawn.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A fully transparent outline gets no pen, leaving just the fill.
    painter.setPen(outline_.alpha() > 0 ? QPen(outline_, 1.0) : QPen(Qt::NoPen));
    painter.setBrush(fill_);
    painter.drawRoundedRect(frame, radius_, radius_);
}

SymbolView::SymbolView(NerimSymbols& symbols, std::string name, QColor color, int size,
                       QWidget* parent)
    : QWidget(parent), symbols_(symbols), name_(std::move(name)), color_(color), size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(std::string name, QColor color) {
    name_ = std::move(name);
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Read on every paint, so the pixmap follows a move to a screen with another ratio; the target
    // rectangle stays in logical pixels.
    const qreal ratio = painter.device()->devicePixelRatioF();
    painter.drawPixmap(QRect(0, 0, size_, size_), symbols_.pixmap(name_, color_, size_, ratio));
}

BusyIndicator::BusyIndicator(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms make one turn in about 960 ms; the modulo takes 330
        // back to 0.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::ButtonText), 2.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF arc = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Qt counts sixteenths of a degree, counter-clockwise when positive, so negating the angle
    // spins the arc clockwise: 30 becomes -480. The 270-degree span leaves a quarter open.
    painter.drawArc(arc, -angle_ * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent*) {
    timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent*) {
    timer_.stop();
}

} // namespace nerim::sheet
