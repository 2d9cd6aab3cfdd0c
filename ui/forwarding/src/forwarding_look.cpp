/*
 * Derives the forwarding views' colours and fonts from the shared palette and text styles, and
 * recolours the text of single widgets.
 */
#include "forwarding_look.h"

#include <QFontDatabase>

#include <ui/shared/nerim_widget_context.h>

namespace nerim {

QColor forwardingTertiaryColor(const QPalette& palette) {
    return nerimWithOpacity(nerimSecondaryColor(palette), 0.67);
}

QColor forwardingRedColor() {
    return QColor::fromRgbF(1.0f, 0.27f, 0.23f);
}

QFont monospacedFont(NerimTextStyle style) {
    return nerimFont(style, QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

void useTextColor(QWidget& widget, const QColor& color) {
    // Works on a copy of the widget's palette, so roles other than these three keep their colours.
    auto shades = widget.palette();
    shades.setColor(QPalette::WindowText, color);
    shades.setColor(QPalette::Text, color);
    // Labels inside a button take the button's text role.
    shades.setColor(QPalette::ButtonText, color);
    widget.setPalette(shades);
}

} // namespace nerim
