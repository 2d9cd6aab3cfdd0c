/*
 * Draws one line of text shortened to the label's width, while the label's own text and accessible
 * name keep the whole string. The shortening is worked out anew on each paint, so a resize needs
 * no extra step.
 */
#include <QPainter>

#include <ui/nerim_plain_text.h>
#include <ui/shared/elided_label.h>

namespace nerim {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
    // Ignoring the width hint keeps a long text from widening the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    usePlainText(*this);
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

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(fullText_, mode_, contentsRect().width());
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
    painter.drawText(contentsRect(), static_cast<int>(alignment() | Qt::AlignVCenter), shownText());
}

} // namespace nerim
