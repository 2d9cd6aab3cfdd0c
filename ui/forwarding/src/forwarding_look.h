#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

#include <ui/nerim_text_style.h>

namespace nerim {

// Colours and fonts the forwarding views share beyond the palette.

// Labels of least weight: the secondary colour at two thirds.
QColor forwardingTertiaryColor(const QPalette& palette);
// The desktop's red of destructive buttons.
QColor forwardingRedColor();
// The style's size in the system's fixed-width family.
QFont monospacedFont(NerimTextStyle style);
void useTextColor(QWidget& widget, const QColor& color);

} // namespace nerim
