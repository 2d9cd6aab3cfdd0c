/*
 * Keeps the full text apart from the shown one and elides it anew on each resize, so a widened
 * label regains its text.
 */
#include "nerim_elided_label.h"

#include <QFontMetrics>

#include <ui/nerim_plain_text.h>

namespace nerim {

NerimElidedLabel::NerimElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    usePlainText(*this);
}

void NerimElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    elide();
}

QSize NerimElidedLabel::minimumSizeHint() const {
    // Zero width lets a layout squeeze the label below its text.
    return {0, QLabel::minimumSizeHint().height()};
}

void NerimElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void NerimElidedLabel::elide() {
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
}

} // namespace nerim
