/*
 * Gives a push button its filled accent look through a single style sheet, built from the
 * palette's accent colour as it is at the moment of the call.
 */
#include "prominent_button.h"

#include <QPushButton>

#include <ui/nerim_palette.h>
#include <ui/shared/nerim_widget_context.h>

namespace nerim {

void styleProminentButton(QPushButton& button) {
    const auto accent = NerimPalette::accent();
    // The faded fill is named as HexArgb because a plain name() drops the alpha.
    button.setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                       "border-radius: 6px; padding: 4px 10px; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:disabled { background: %3; color: rgba(255,255,255,0.55); }"
                       "QPushButton:focus { outline: none; border: 1px solid white; }")
            .arg(accent.name(), accent.darker(120).name(),
                 nerimWithOpacity(accent, 0.4).name(QColor::HexArgb)));
}

} // namespace nerim
