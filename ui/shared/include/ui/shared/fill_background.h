#pragma once
// Fills a widget's background with one colour through its palette. Thread: the GUI thread.
#include <QColor>
#include <QWidget>

namespace nerim {

void fillBackground(QWidget& widget, const QColor& color);

} // namespace nerim
