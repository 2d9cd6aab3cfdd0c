#pragma once

#include <QColor>
#include <QPalette>

namespace nerim {

// The shared colours of the views, opaque sRGB.
struct NerimPalette {
    static QColor accent() { return QColor::fromRgbF(0.39f, 0.47f, 0.98f); }
    // Live states: connected, running, interactive.
    static QColor live() { return QColor::fromRgbF(0.24f, 0.82f, 0.62f); }
    // Transitional states: connecting, busy, reconnecting.
    static QColor pending() { return QColor::fromRgbF(0.96f, 0.67f, 0.22f); }
    static QColor windowBackground() { return QColor::fromRgbF(0.035f, 0.047f, 0.075f); }
    static QColor sidebarBackground() { return QColor::fromRgbF(0.055f, 0.067f, 0.105f); }
    static QColor panelBackground() { return QColor::fromRgbF(0.043f, 0.054f, 0.084f); }
    static QColor terminalBackdrop() { return QColor::fromRgbF(0.035f, 0.055f, 0.09f); }
};

// The dark Qt palette built on those colours, for the Fusion style.
QPalette nerimDarkPalette();

// Fusion with the dark palette for the whole application. Call once after QApplication.
void applyNerimLook();

} // namespace nerim
