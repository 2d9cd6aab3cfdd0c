#include <QPainter>

#include <ui/shared/elided_label.h>

namespace nerim {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
    if (fullText_ == text) {
        return;
    }
    fullText_ = text;
    setText(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(fullText_), fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const auto shown = fontMetrics().elidedText(fullText_, Qt::ElideMiddle, area.width());
    painter.drawText(area, static_cast<int>(alignment() | Qt::AlignVCenter), shown);
}

} // namespace nerim
