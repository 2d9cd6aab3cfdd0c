/*
 * Puts the chosen font and theme on a terminal view, converting one palette into the colour forms
 * its setters take.
 */
#include <terminal/view/terminal_view.h>
#include <ui/appearance/nerim_terminal_preferences.h>
#include <ui/appearance/nerim_terminal_theme_colors.h>

namespace nerim {

void NerimTerminalPreferences::applyFont(brisel::TerminalView& view) const {
    // Kept in a local so that the comparison and the setter use the same font, with one family
    // lookup.
    const QFont next = font();
    // Setting a font recomputes the cell size and resizes the terminal.
    if (fontNeedsReplacing(view.font(), next)) {
        view.setFont(next);
    }
}

void NerimTerminalPreferences::apply(brisel::TerminalView& view) const {
    applyFont(view);
    const NerimTerminalThemePalette colors = palette(colorTheme_);
    view.setNativeBackgroundColor(qColor(colors.background));
    view.setNativeForegroundColor(qColor(colors.foreground));
    view.applyBasePalette(basePalette(colors));
    view.setCaretColor(qColor(colors.cursor));
    view.setCaretTextColor(qColor(colors.background));
    view.setSelectedTextBackgroundColor(qColor(colors.selection));
}

} // namespace nerim
