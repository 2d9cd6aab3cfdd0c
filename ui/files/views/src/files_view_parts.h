#pragma once

#include <QWidget>

namespace nerim {

// A one-pixel rule in the desktop's divider colour at `opacity`: horizontal (a full-width
// line) or vertical (a line `length` high).
QWidget* makeDivider(QWidget* parent, Qt::Orientation orientation, qreal opacity, int length = 0);

// A widget that fills itself with `color`.
void fillBackground(QWidget& widget, const QColor& color);

} // namespace nerim
