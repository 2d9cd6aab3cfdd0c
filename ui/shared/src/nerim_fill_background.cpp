/*
 * Sets a widget's Window colour and has Qt fill the background with it.
 */
#include <ui/shared/nerim_fill_background.h>

namespace nerim {

void fillBackground(QWidget& widget, const QColor& color) {
    widget.setAutoFillBackground(true);
    auto palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
}

} // namespace nerim
