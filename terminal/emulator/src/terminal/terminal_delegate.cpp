#include <terminal/emulator/terminal.h>
#include <terminal/emulator/terminal_delegate.h>

namespace brisel {

void TerminalDelegate::defaultForegroundChanged(Terminal& source, const Color& color) {
    source.foregroundColor = color;
}

void TerminalDelegate::defaultBackgroundChanged(Terminal& source, const Color& color) {
    source.backgroundColor = color;
}

void TerminalDelegate::cursorColorChanged(Terminal& source, const std::optional<Color>& color) {
    source.cursorColor = color;
}

std::pair<Color, Color> TerminalDelegate::currentColors(Terminal& source) {
    return {source.foregroundColor, source.backgroundColor};
}

} // namespace brisel
