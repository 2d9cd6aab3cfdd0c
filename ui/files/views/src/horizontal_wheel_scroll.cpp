/*
 * Turns wheel events on a scroll area's viewport into moves of its horizontal bar; an event that
 * cannot scroll it goes on to the viewport as usual.
 */
#include "horizontal_wheel_scroll.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace nerim {

HorizontalWheelScroll::HorizontalWheelScroll(QScrollArea& area)
    : QObject(&area), area_(area), viewport_(area.viewport()) {
    area.viewport()->installEventFilter(this);
}

bool HorizontalWheelScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched != viewport_ || event->type() != QEvent::Wheel) {
        return false;
    }
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const auto pixels = wheel->pixelDelta();
    const auto angle = wheel->angleDelta();
    // A precise device gives pixels; a wheel gives eighths of a degree, a notch being 120.
    const int delta = !pixels.isNull() ? (pixels.x() != 0 ? pixels.x() : pixels.y())
                                       : (angle.x() != 0 ? angle.x() : angle.y()) / 2;
    auto* bar = area_.horizontalScrollBar();
    if (delta == 0 || bar->maximum() == bar->minimum()) {
        return false;
    }
    // A notch of -120 gives a delta of -60 and moves the bar 60 to the right. setValue() clamps at
    // either end, and the event is consumed even there.
    bar->setValue(bar->value() - delta);
    return true;
}

} // namespace nerim
