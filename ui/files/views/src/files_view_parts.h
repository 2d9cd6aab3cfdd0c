#pragma once

#include <QWidget>

#include <ui/shared/nerim_empty_state_page.h> // nerimFillBackground

namespace nerim {

// A one-pixel rule in the desktop's divider colour at `opacity`: horizontal (a full-width
// line) or vertical (a line `length` high).
QWidget* makeDivider(QWidget* parent, Qt::Orientation orientation, qreal opacity, int length = 0);

} // namespace nerim
