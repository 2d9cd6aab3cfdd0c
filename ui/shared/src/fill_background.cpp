/*
 * Gives a widget a plain background through its palette's Window role, which Qt fills before
 * paintEvent.
 */
#include <QPalette>

#include <ui/shared/fill_background.h>

namespace nerim {

void fillBackground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace nerim
