/*
 * Converts between QColor and the terminal's 16-bit colour, and mixes two colours evenly, as
 * dimmed text needs.
 */
#include <algorithm>

#include <terminal/text/color_conversion.h>

namespace brisel {

namespace {

bool hasSrgbForm(const QColor& c) {
    return c.isValid() &&
           (c.spec() == QColor::Rgb || c.spec() == QColor::ExtendedRgb || c.spec() == QColor::Hsv ||
            c.spec() == QColor::Hsl || c.spec() == QColor::Cmyk);
}

std::uint16_t component16(float value) {
    // Written as a negated test so that NaN gives 0 too, not just negatives.
    if (!(value > 0)) {
        return 0;
    }
    // Truncates: 0.5 gives 32767.
    return static_cast<std::uint16_t>(std::min(value, 1.0f) * 65535.0f);
}

} // namespace

QColor blended(const QColor& color, const QColor& other) {
    if (!hasSrgbForm(color) || !hasSrgbForm(other)) {
        // Mixing needs RGB values on both sides; failing that, the first colour comes back as it
        // is.
        return color;
    }
    const QColor a = color.toExtendedRgb();
    const QColor b = other.toExtendedRgb();
    // The channels are averaged but the first colour's alpha is kept, so black mixed with white is
    // mid grey at black's own opacity.
    QColor mid = QColor::fromRgbF((a.redF() + b.redF()) / 2, (a.greenF() + b.greenF()) / 2,
                                  (a.blueF() + b.blueF()) / 2, a.alphaF());
    return mid;
}

Color terminalColor(const QColor& color) {
    if (!hasSrgbForm(color)) {
        return Color(35389, 35389, 35389);
    }
    const QColor c = color.toExtendedRgb();
    return Color(component16(c.redF()), component16(c.greenF()), component16(c.blueF()));
}

QColor qColor(const Color& color) {
    return QColor::fromRgbF(static_cast<float>(color.red / 65535.0),
                            static_cast<float>(color.green / 65535.0),
                            static_cast<float>(color.blue / 65535.0), 1.0f);
}

} // namespace brisel
