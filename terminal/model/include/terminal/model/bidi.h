/*
 * Folds four per-line bidi settings into one of six presentation modes, and gives the settings
 * value equality and a matching hash so they can be compared or used as container keys.
 */
#pragma once

// Bidirectional presentation settings carried by every line.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace brisel {

// The trailing underscore is needed because `explicit` is a keyword.
enum class BidiSupportMode : std::uint8_t { implicit, explicit_ };
enum class BidiDirection : std::uint8_t { leftToRight, rightToLeft };
enum class BidiPresentationMode : std::uint8_t {
    implicitLeftToRight,
    implicitRightToLeft,
    implicitAutoLeftToRight,
    implicitAutoRightToLeft,
    explicitLeftToRight,
    explicitRightToLeft
};
enum class BidiHostPolicy : std::uint8_t { respectTerminal, legacyLeftToRight };

struct BidiPresentationState {
    BidiSupportMode supportMode = BidiSupportMode::implicit;
    bool autodetectDirection = true;
    BidiDirection fallbackDirection = BidiDirection::leftToRight;
    bool boxMirroring = false;

    // Compares all four fields, so two explicit states that differ only in autodetectDirection are
    // unequal though their presentationMode() is the same.
    friend bool operator==(const BidiPresentationState&, const BidiPresentationState&) = default;

    static constexpr BidiPresentationState defaultState() { return {}; }

    constexpr BidiPresentationMode presentationMode() const {
        const bool rtl = fallbackDirection == BidiDirection::rightToLeft;
        // Tested first because explicit mode ignores autodetectDirection; the default state passes
        // on to implicitAutoLeftToRight.
        if (supportMode == BidiSupportMode::explicit_) {
            return rtl ? BidiPresentationMode::explicitRightToLeft
                       : BidiPresentationMode::explicitLeftToRight;
        }
        if (autodetectDirection) {
            return rtl ? BidiPresentationMode::implicitAutoRightToLeft
                       : BidiPresentationMode::implicitAutoLeftToRight;
        }
        return rtl ? BidiPresentationMode::implicitRightToLeft
                   : BidiPresentationMode::implicitLeftToRight;
    }

    // Each field gets its own byte, so unequal states never collide: explicit, autodetect on,
    // right-to-left, no mirroring gives 1 + 256 + 65536 = 65793. A new field needs its own bits
    // here.
    std::size_t hash() const {
        return std::size_t{static_cast<std::uint8_t>(supportMode)} |
               std::size_t{autodetectDirection} << 8 |
               std::size_t{static_cast<std::uint8_t>(fallbackDirection)} << 16 |
               std::size_t{boxMirroring} << 24;
    }
};

} // namespace brisel

template <>
struct std::hash<brisel::BidiPresentationState> {
    std::size_t operator()(const brisel::BidiPresentationState& s) const { return s.hash(); }
};
