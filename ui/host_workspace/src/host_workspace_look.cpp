/*
 * Derives the fonts and text colours that the host workspace's pages share. useForeground() edits
 * a copy of the widget's own palette, so roles other than the three text ones keep their values.
 */
#include "host_workspace_look.h"

#include <QFontDatabase>
#include <QPalette>

namespace nerim {

QFont monospacedStyleFont(NerimTextStyle style) {
    return nerimFont(style, QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void useForeground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget.setPalette(palette);
}

QColor secondaryForeground() {
    return QColor::fromRgbF(1, 1, 1, 0.55f);
}

QColor tertiaryForeground() {
    return QColor::fromRgbF(1, 1, 1, 0.3f);
}

} // namespace nerim
