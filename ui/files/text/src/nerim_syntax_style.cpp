/*
 * Maps each syntax token kind to a fixed style from a dark palette. Plain text carries no colour
 * of its own, headings alone set the last flag, and the other kinds take a named colour at their
 * own opacity.
 */
#include <ui/files/text/nerim_syntax_style.h>

namespace nerim {
namespace {

// The named colours, dark appearance.
constexpr NerimSyntaxColour purple{0.749, 0.353, 0.949};
constexpr NerimSyntaxColour green{0.188, 0.820, 0.345};
constexpr NerimSyntaxColour orange{1.0, 0.624, 0.039};
constexpr NerimSyntaxColour cyan{0.392, 0.824, 1.0};
constexpr NerimSyntaxColour pink{1.0, 0.216, 0.373};
constexpr NerimSyntaxColour teal{0.251, 0.784, 0.878};
constexpr NerimSyntaxColour blue{0.039, 0.518, 1.0};
constexpr NerimSyntaxColour indigo{0.369, 0.361, 0.902};
// The secondary label colour: its own opacity.
constexpr NerimSyntaxColour secondaryLabel{0.922, 0.922, 0.961, 0.6};

// Replaces the opacity rather than scaling it: at(purple, 0.92) ends at exactly 0.92. The colour
// comes in by value, so the named constant stays as it is.
constexpr NerimSyntaxColour at(NerimSyntaxColour colour, double opacity) {
    colour.opacity = opacity;
    return colour;
}

} // namespace

NerimSyntaxStyle nerimSyntaxStyle(NerimSyntaxTokenKind kind) {
    using K = NerimSyntaxTokenKind;
    switch (kind) {
    case K::plain:
        return {true, {}, false};
    case K::keyword:
        return {false, at(purple, 0.92), false};
    case K::comment:
        return {false, at(green, 0.72), false};
    case K::string:
        return {false, at(orange, 0.9), false};
    case K::number:
        return {false, at(cyan, 0.88), false};
    case K::literal:
        return {false, at(pink, 0.9), false};
    case K::type:
        return {false, at(teal, 0.9), false};
    case K::punctuation:
        return {false, secondaryLabel, false};
    case K::heading:
        return {false, at(blue, 0.95), true};
    case K::attribute:
        return {false, at(indigo, 0.9), false};
    }
    // Reached for a value outside the enumerators, which is then styled like plain text.
    return {true, {}, false};
}

} // namespace nerim
