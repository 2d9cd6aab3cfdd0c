#pragma once

#include <QColor>
#include <QWidget>

namespace nerim {

// Fills the widget's background with `color` (its window colour, drawn by Qt).
void fillBackground(QWidget& widget, const QColor& color);

} // namespace nerim
