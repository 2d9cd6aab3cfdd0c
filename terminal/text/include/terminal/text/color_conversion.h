#pragma once

// Conversions between the terminal's 16-bit `Color` and Qt colours, all in sRGB.

#include <QColor>

#include <terminal/model/color.h>

namespace brisel {

/// The colour halfway between `color` and `other`, with `color`'s alpha; `color` itself when
/// either has no sRGB form.
QColor blended(const QColor& color, const QColor& other);

/// Components not above 0 become 0, others min(component, 1) x 65535 truncated; alpha is
/// ignored. A colour without an sRGB form gives the shared grey (35389 each).
Color terminalColor(const QColor& color);

/// The opaque sRGB colour of the components divided by 65535.
QColor qColor(const Color& color);

} // namespace brisel
