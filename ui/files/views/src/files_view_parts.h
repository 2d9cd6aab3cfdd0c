#pragma once

#include <QWidget>

class QPushButton;

namespace nerim {

// A one-pixel rule in the desktop's divider colour at `opacity`: horizontal (a full-width
// line) or vertical (a line `length` high).
QWidget* makeDivider(QWidget* parent, Qt::Orientation orientation, qreal opacity, int length = 0);

// The bordered-prominent look: a button filled with the accent colour, white text.
void makeProminent(QPushButton& button);

// A widget that fills itself with `color`.
void fillBackground(QWidget& widget, const QColor& color);

} // namespace nerim
