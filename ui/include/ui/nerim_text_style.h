#pragma once

#include <QFont>

namespace nerim {

// The text styles of the views, sized in logical pixels.
enum class NerimTextStyle {
    title,       // 22
    title2,      // 17
    title3,      // 15
    headline,    // 13, semibold
    body,        // 13
    callout,     // 12
    subheadline, // 11
    caption,     // 10
    caption2,    // 10
};

int pixelSize(NerimTextStyle style);

// `base` (the application font by default) at the style's pixel size and weight.
QFont nerimFont(NerimTextStyle style, QFont base = QFont());

} // namespace nerim
