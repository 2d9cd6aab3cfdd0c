/*
 * Each colour change is written straight into the terminal that reports it, and currentColors
 * reads back the foreground, then the background; an empty cursor colour is stored as empty.
 */
#include <terminal/emulator/terminal.h>
#include <terminal/emulator/terminal_delegate.h>

namespace brisel {

void TerminalDelegate::defaultForegroundChanged(Terminal& source, const Color& color) {
    source.foregroundColor_ = color;
}

void TerminalDelegate::defaultBackgroundChanged(Terminal& source, const Color& color) {
    source.backgroundColor_ = color;
}

void TerminalDelegate::cursorColorChanged(Terminal& source, const std::optional<Color>& color) {
    source.cursorColor_ = color;
}

std::pair<Color, Color> TerminalDelegate::currentColors(Terminal& source) {
    return {source.foregroundColor_, source.backgroundColor_};
}

} // namespace brisel
