/*
 * Maps each bell style to a raw string and an English label, and finds a style again from its raw
 * string.
 */
#include <terminal/bidi/bell_style.h>

namespace brisel {

std::string_view rawValue(BellStyle style) {
    switch (style) {
    case BellStyle::none:
        return "none";
    case BellStyle::sound:
        return "sound";
    case BellStyle::visual:
        return "visual";
    case BellStyle::soundAndVisual:
        return "soundAndVisual";
    }
    return "none";
}

// Compares with rawValue exactly, so "sound" is found but "Sound" gives nullopt; a style missing
// from allBellStyles could not be read back.
std::optional<BellStyle> bellStyleFromRawValue(std::string_view raw) {
    for (const BellStyle style : allBellStyles) {
        if (rawValue(style) == raw) {
            return style;
        }
    }
    return std::nullopt;
}

std::string_view displayName(BellStyle style) {
    switch (style) {
    case BellStyle::none:
        return "None";
    case BellStyle::sound:
        return "Sound";
    case BellStyle::visual:
        return "Visual";
    case BellStyle::soundAndVisual:
        return "Sound and Visual";
    }
    return "None";
}

} // namespace brisel
