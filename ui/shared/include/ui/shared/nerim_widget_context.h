#pragma once

#include <QColor>
#include <QPalette>

#include <core/text/nerim_localization.h>
#include <ui/nerim_symbol.h>

namespace nerim {

// What the shared widgets draw and label with: the text lookup and the symbol cache of the
// window. Both outlive the widgets.
struct NerimWidgetContext {
    const NerimLocalization& localization;
    NerimSymbols& symbols;
};

// The desktop's secondary text colour (labels of lesser weight).
QColor nerimSecondaryColor(const QPalette& palette);

// The desktop's divider line colour before any opacity a view applies on top.
QColor nerimDividerColor(const QPalette& palette);

// `color` with its alpha multiplied by `opacity`.
QColor nerimWithOpacity(QColor color, qreal opacity);

} // namespace nerim
