#pragma once

// A theme's colours in the forms the views take.

#include <QColor>
#include <vector>

#include <terminal/model/color.h>
#include <ui/model/terminal/nerim_terminal_color_theme.h>

namespace nerim {

struct NerimTerminalPreviewColors {
    QColor background;
    QColor foreground;
};

// An sRGB colour, each component the 8-bit value over 255, opaque.
QColor qColor(NerimTerminalRGB color);
NerimTerminalPreviewColors previewColors(NerimTerminalColorTheme theme);
// The 16 ANSI colours as the emulator's base palette: each 8-bit value times 257.
std::vector<brisel::Color> basePalette(const NerimTerminalThemePalette& palette);

} // namespace nerim
