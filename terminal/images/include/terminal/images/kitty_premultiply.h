#pragma once

// Kitty pixels carry straight alpha; the drawing side takes premultiplied pixels. Converted
// once where pixels leave the store (the hand-off and the placeholder paths).

#include <terminal/emulator/parser_types.h>

namespace brisel {

/// Each colour channel times alpha / 255, rounded to nearest; alpha stays.
Bytes premultiplyKittyRGBA(const Bytes& straight);

} // namespace brisel
