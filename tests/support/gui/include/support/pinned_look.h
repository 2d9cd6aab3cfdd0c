#pragma once
// The look that widget tests pin so that their pictures are the same on every machine: the
// application's style and dark palette, DejaVu Sans at 13 px, a caret that does not blink and,
// when asked, no icon theme (every symbol from its bundled drawing).
// Header-only: it uses ui/nerim_palette.h, which each widget test links through its view
// library, so the shared GUI test library stays free of the UI layers.
// Threads: the GUI thread, after the QApplication exists.
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QStyle>

#include <ui/nerim_palette.h>

namespace nerim::test {

enum class Look { dark, light };

struct PinnedLookOptions {
    // A caret that never blinks draws the same in every screenshot.
    bool steadyCaret = true;
    // No icon theme: symbols come from their bundled drawings, not from the machine's theme.
    bool bundledSymbolsOnly = false;
};

inline void pinTestLook(PinnedLookOptions options = {}) {
    if (options.bundledSymbolsOnly) {
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QString());
    }
    applyNerimLook();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    if (options.steadyCaret) {
        QApplication::setCursorFlashTime(0);
    }
}

// The dark palette of the application, or the style's standard (light) one.
inline void useLook(Look look) {
    QApplication::setPalette(look == Look::dark ? nerimDarkPalette()
                                                : QApplication::style()->standardPalette());
}

} // namespace nerim::test
