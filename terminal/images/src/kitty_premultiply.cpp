/*
 * Returns a copy of RGBA pixels with each colour byte scaled by its pixel's alpha.
 */
#include <terminal/images/kitty_premultiply.h>

namespace brisel {

Bytes premultiplyKittyRGBA(const Bytes& straight) {
    Bytes out(straight);
    // Trailing bytes short of a whole pixel are copied unchanged, and empty input gives empty
    // output.
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        const unsigned alpha = out[i + 3];
        if (alpha == 255) {
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            // (v * a + 127) / 255: rounds to nearest without floating point.
            out[i + c] = static_cast<std::uint8_t>((out[i + c] * alpha + 127) / 255);
        }
    }
    return out;
}

} // namespace brisel
