/*
 * Creates the labels and works out the colours that the host widgets share, setting text colour
 * through each label's palette.
 */
#include "sheet_look.h"

#include <QPalette>

#include <ui/nerim_text_style.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim::hosts {

QLabel* label(const QFont& font, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Keeps markup in a name, such as <b>, from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

QLabel* sectionHeader(QWidget* parent) {
    auto font = nerimFont(NerimTextStyle::subheadline);
    font.setWeight(QFont::DemiBold);
    auto* header = label(font, parent);
    tint(*header, nerimSecondaryColor(parent->palette()));
    return header;
}

// Blends each channel by alpha: black at 0.3 over white gives 0 * 0.3 + 1 * 0.7 = 0.7. The alpha
// of `under` is ignored.
QColor flattened(const QColor& color, const QColor& under) {
    const qreal a = color.alphaF();
    return QColor::fromRgbF(float(color.redF() * a + under.redF() * (1 - a)),
                            float(color.greenF() * a + under.greenF() * (1 - a)),
                            float(color.blueF() * a + under.blueF() * (1 - a)));
}

void tint(QLabel& label, const QColor& color) {
    auto palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

} // namespace nerim::hosts
