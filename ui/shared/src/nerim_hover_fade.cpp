/*
 * Turns a hovered flag into a progress between 0 and 1 that moves over 120 ms and repaints the
 * widget as it goes; the owner reads the progress when it paints.
 */
#include <QEasingCurve>
#include <QVariantAnimation>
#include <QWidget>

#include <ui/shared/nerim_hover_fade.h>

namespace nerim {
namespace {

QEasingCurve easeOut() {
    // The common ease-out timing curve, cubic Bézier (0, 0) (0.58, 1) (1, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

} // namespace

NerimHoverFade::NerimHoverFade(QWidget& widget)
    : widget_(widget), animation_(new QVariantAnimation(&widget)) {
    animation_->setDuration(120);
    animation_->setEasingCurve(easeOut());
    QObject::connect(animation_, &QVariantAnimation::valueChanged, &widget,
                     [this](const QVariant& value) {
                         progress_ = value.toReal();
                         widget_.update();
                     });
}

void NerimHoverFade::setHovered(bool hovered) {
    if (hovered_ == hovered) {
        return;
    }
    hovered_ = hovered;
    animation_->stop();
    // Starting from the present progress lets a fade turn round without a jump: left at 0.4, it
    // runs from 0.4 back to 0, again over 120 ms.
    animation_->setStartValue(progress_);
    animation_->setEndValue(hovered ? 1.0 : 0.0);
    animation_->start();
}

} // namespace nerim
