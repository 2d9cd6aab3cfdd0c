#include <ui/shared/nerim_widget_context.h>

namespace nerim {

QColor nerimSecondaryColor(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

QColor nerimDividerColor(const QPalette& palette) {
    // A separator is the text colour at a tenth, as desktop separators are drawn.
    return nerimWithOpacity(palette.color(QPalette::WindowText), 0.1);
}

QColor nerimWithOpacity(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

} // namespace nerim
