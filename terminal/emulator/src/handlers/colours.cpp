// The default colours and the 256-entry palette. Entries 16 to 255 derive from the 16 installed
// colours; the Lab strategies also derive from the default foreground and background, so a
// change of those rebuilds the palette. Guards keep a delegate that writes a colour back from
// inside its own notice from looping.
#include <terminal/emulator/terminal.h>

namespace brisel {

ColorTable Terminal::derivedPalette() const {
    if (options_.ansi256PaletteStrategy == Ansi256PaletteStrategy::xterm) {
        return Color::makeXtermPalette(installedColors_);
    }
    const Harmonious harmonious =
        options_.ansi256PaletteStrategy == Ansi256PaletteStrategy::base16LabHarmonious
            ? Harmonious::yes
            : Harmonious::no;
    // The background goes in before the foreground, each as a copy, so the palette is computed
    // from the colours of this moment.
    return Color::makeLabPalette(installedColors_, std::make_shared<Color>(backgroundColor_),
                                 std::make_shared<Color>(foregroundColor_), harmonious);
}

// The colour is stored before the guard is tested. If the delegate answers colour A by setting B,
// the nested call stores B and returns without a second notice, and the outer call then rebuilds
// the palette from B.
void Terminal::setForegroundColor(const Color& color) {
    foregroundColor_ = color;
    if (settingFgColor_) {
        return;
    }
    settingFgColor_ = true;
    if (auto d = delegate()) {
        d->defaultForegroundChanged(*this, foregroundColor_);
    }
    settingFgColor_ = false;
    if (options_.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm) {
        rebuildPalette(PaletteNotice::send);
    }
}

// Has a guard of its own, so a background set from inside the foreground notice is still
// announced.
void Terminal::setBackgroundColor(const Color& color) {
    backgroundColor_ = color;
    if (settingBgColor_) {
        return;
    }
    settingBgColor_ = true;
    if (auto d = delegate()) {
        d->defaultBackgroundChanged(*this, backgroundColor_);
    }
    settingBgColor_ = false;
    if (options_.ansi256PaletteStrategy != Ansi256PaletteStrategy::xterm) {
        rebuildPalette(PaletteNotice::send);
    }
}

// No palette entry derives from the cursor colour, so there is nothing to rebuild.
void Terminal::setCursorColor(const std::optional<Color>& color) {
    cursorColor_ = color;
    if (settingCursorColor_) {
        return;
    }
    settingCursorColor_ = true;
    if (auto d = delegate()) {
        d->cursorColorChanged(*this, cursorColor_);
    }
    settingCursorColor_ = false;
}

void Terminal::setAnsi256PaletteStrategy(Ansi256PaletteStrategy strategy) {
    // Choosing the current strategy again is a no-op, which also keeps any palette entries that
    // differ from the defaults.
    if (strategy == options_.ansi256PaletteStrategy) {
        return;
    }
    options_.ansi256PaletteStrategy = strategy;
    rebuildPalette(PaletteNotice::send);
}

void Terminal::installColors(const ColorTable& colors) {
    // A table of any other size is ignored and the old colours stay. A valid one is installed
    // without telling the delegate.
    if (colors.size() != 16) {
        return;
    }
    installedColors_ = colors;
    rebuildPalette(PaletteNotice::none);
}

// Replaces both the defaults and the live table, so changes made to single live entries are lost.
void Terminal::rebuildPalette(PaletteNotice notice) {
    defaultAnsiColors_ = derivedPalette();
    ansiColors_ = defaultAnsiColors_;
    if (notice == PaletteNotice::send) {
        if (auto d = delegate()) {
            d->paletteChanged(*this, std::nullopt);
        }
    }
}

// Copies the stored defaults without deriving them again, and sends the notice even if no entry
// differed.
void Terminal::resetPalette() {
    ansiColors_ = defaultAnsiColors_;
    if (auto d = delegate()) {
        d->paletteChanged(*this, std::nullopt);
    }
}

} // namespace brisel
