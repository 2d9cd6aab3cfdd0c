// The default colours and the 256-entry palette. Entries 16 to 255 derive from the 16 installed
// colours; the Lab strategies also derive from the default foreground and background, so a
// change of those rebuilds the palette. Guards keep a delegate that writes a colour back from
// inside its own notice from looping.
#include <terminal/emulator/terminal.h>

namespace brisel {

ColorTable Terminal::derivedPalette() const {
    if (options.ansi256PaletteStrategy == Ansi256PaletteStrategy::xterm) {
        return Color::makeXtermPalette(installedColors);
    }
    const Harmonious harmonious =
        options.ansi256PaletteStrategy == Ansi256PaletteStrategy::base16LabHarmonious
            ? Harmonious::yes
            : Harmonious::no;
    return Color::makeLabPalette(installedColors, std::make_shared<Color>(backgroundColor),
                                 std::make_shared<Color>(foregroundColor), harmonious);
}

void Terminal::setForegroundColor(const Color& color) {
    foregroundColor = color;
    if (settingFgColor) {
        return;
    }
    settingFgColor = true;
    if (auto d = delegate()) {
        d->defaultForegroundChanged(*this, foregroundColor);
    }
    settingFgColor = false;
    if (options.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm) {
        rebuildPalette(PaletteNotice::send);
    }
}

void Terminal::setBackgroundColor(const Color& color) {
    backgroundColor = color;
    if (settingBgColor) {
        return;
    }
    settingBgColor = true;
    if (auto d = delegate()) {
        d->defaultBackgroundChanged(*this, backgroundColor);
    }
    settingBgColor = false;
    if (options.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm) {
        rebuildPalette(PaletteNotice::send);
    }
}

void Terminal::setCursorColor(const std::optional<Color>& color) {
    cursorColor = color;
    if (settingCursorColor) {
        return;
    }
    settingCursorColor = true;
    if (auto d = delegate()) {
        d->cursorColorChanged(*this, cursorColor);
    }
    settingCursorColor = false;
}

void Terminal::setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy) {
    if (strategy == options.ansi256PaletteStrategy) {
        return;
    }
    options.ansi256PaletteStrategy = strategy;
    rebuildPalette(PaletteNotice::send);
}

void Terminal::installColors(const ColorTable& colors) {
    if (colors.size() != 16) {
        return;
    }
    installedColors = colors;
    rebuildPalette(PaletteNotice::none);
}

void Terminal::rebuildPalette(PaletteNotice notice) {
    defaultAnsiColors = derivedPalette();
    ansiColors = defaultAnsiColors;
    if (notice == PaletteNotice::send) {
        if (auto d = delegate()) {
            d->paletteChanged(*this, std::nullopt);
        }
    }
}

void Terminal::resetPalette() {
    ansiColors = defaultAnsiColors;
    if (auto d = delegate()) {
        d->paletteChanged(*this, std::nullopt);
    }
}

} // namespace brisel
