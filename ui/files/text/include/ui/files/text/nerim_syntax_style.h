#pragma once

#include <ui/files/text/nerim_syntax.h>

namespace nerim {

// An sRGB colour with its opacity, components 0 to 1.
struct NerimSyntaxColour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    friend bool operator==(const NerimSyntaxColour&, const NerimSyntaxColour&) = default;
};

// How a token kind is drawn: `usesTextColour` keeps the view's own text colour (plain);
// otherwise `colour` at its opacity, bold for headings.
struct NerimSyntaxStyle {
    bool usesTextColour = false;
    NerimSyntaxColour colour;
    bool bold = false;
};

// The one table of the kinds' colours (the system's named colours in their dark appearance).
NerimSyntaxStyle nerimSyntaxStyle(NerimSyntaxTokenKind kind);

} // namespace nerim
