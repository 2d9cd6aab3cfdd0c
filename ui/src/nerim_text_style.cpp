/*
 * Maps each text style to a pixel size and turns a base font into the font for that style.
 */
#include <QApplication>

#include <ui/nerim_text_style.h>

namespace nerim {

int pixelSize(NerimTextStyle style) {
    switch (style) {
    case NerimTextStyle::title:
        return 22;
    case NerimTextStyle::title2:
        return 17;
    case NerimTextStyle::title3:
        return 15;
    case NerimTextStyle::headline:
    case NerimTextStyle::body:
        return 13;
    case NerimTextStyle::callout:
        return 12;
    case NerimTextStyle::subheadline:
        return 11;
    case NerimTextStyle::caption:
    case NerimTextStyle::caption2:
        break;
    }
    // caption, caption2 and a value outside the enum all end here.
    return 10;
}

QFont nerimFont(NerimTextStyle style, QFont base) {
    base.setPixelSize(pixelSize(style));
    // Replaces the weight of the base font, so a caller who wants bold sets it on the result.
    // headline and body share 13 pixels and differ just here.
    base.setWeight(style == NerimTextStyle::headline ? QFont::DemiBold : QFont::Normal);
    return base;
}

} // namespace nerim
