#pragma once
// Small drawing helpers of the host workspace view's pages. Thread: the GUI thread.
#include <QColor>
#include <QFont>
#include <QWidget>

#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_empty_state_page.h> // nerimFillBackground

namespace nerim {

// The monospaced variant of a text style.
QFont monospacedStyleFont(NerimTextStyle style);
// Text (and a label inside a button) drawn in `color`.
void useForeground(QWidget& widget, const QColor& color);
// The hierarchical secondary and tertiary styles over the dark surfaces.
QColor secondaryForeground();
QColor tertiaryForeground();

} // namespace nerim
