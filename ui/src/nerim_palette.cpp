/*
 * Builds the application's dark palette and installs it together with Qt's Fusion style. The
 * palette mixes the NerimPalette colours with a few local ones, and bevel shades are derived from
 * the button colour.
 */
#include <QApplication>
#include <QStyleFactory>

#include <ui/nerim_palette.h>

namespace nerim {

QPalette nerimDarkPalette() {
    const QColor text(232, 235, 242);
    const QColor secondaryText(150, 157, 173);
    const QColor disabledText(96, 102, 117);
    const QColor button(28, 33, 48);

    QPalette palette;
    // Without a colour group, setColor writes the active, inactive and disabled groups alike.
    palette.setColor(QPalette::Window, NerimPalette::windowBackground());
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, NerimPalette::panelBackground());
    palette.setColor(QPalette::AlternateBase, NerimPalette::sidebarBackground());
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, secondaryText);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, NerimPalette::accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, NerimPalette::accent());
    palette.setColor(QPalette::LinkVisited, NerimPalette::accent().lighter(120));
    palette.setColor(QPalette::ToolTipBase, NerimPalette::sidebarBackground());
    palette.setColor(QPalette::ToolTipText, text);
    // The percentages scale the HSV value. The button's 48 becomes about 77, 62, 37 and 30, so the
    // bevel runs evenly from Light down to Dark.
    palette.setColor(QPalette::Light, button.lighter(160));
    palette.setColor(QPalette::Midlight, button.lighter(130));
    palette.setColor(QPalette::Mid, button.darker(130));
    palette.setColor(QPalette::Dark, button.darker(160));
    palette.setColor(QPalette::Shadow, Qt::black);
    // Must follow the general assignments above, which would otherwise overwrite the disabled
    // colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, button.lighter(140));
    return palette;
}

void applyNerimLook() {
    // The factory returns null when the style is unavailable; the palette is applied anyway.
    // QApplication takes ownership of the style.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    QApplication::setPalette(nerimDarkPalette());
}

} // namespace nerim
