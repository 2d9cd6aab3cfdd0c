/*
 * Converts theme colours into Qt colours for views and previews, and into 16-bit colours for the
 * emulator.
 */
#include <ui/appearance/nerim_terminal_theme_colors.h>

namespace nerim {

QColor qColor(NerimTerminalRGB color) {
    return QColor(color.red, color.green, color.blue);
}

NerimTerminalPreviewColors previewColors(NerimTerminalColorTheme theme) {
    const NerimTerminalThemePalette colors = palette(theme);
    return {qColor(colors.background), qColor(colors.foreground)};
}

std::vector<brisel::Color> basePalette(const NerimTerminalThemePalette& palette) {
    std::vector<brisel::Color> colors;
    colors.reserve(palette.ansi.size());
    for (const NerimTerminalRGB& color : palette.ansi) {
        // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0 stays 0, 128 becomes
        // 32896 and 255 becomes 65535.
        colors.emplace_back(std::uint16_t(color.red * 257), std::uint16_t(color.green * 257),
                            std::uint16_t(color.blue * 257));
    }
    return colors;
}

} // namespace nerim
