#pragma once

// The constant tables of Arabic joining, the lam-alef ligatures, the box-drawing mirrors and the
// right-to-left set, with the few Unicode properties the layout reads (ICU).

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace brisel::bidi {

/// Arabic joining types as the table stores them; non-joining is the default and never stored.
enum class JoiningType : std::uint8_t {
    nonJoining = 0,
    transparent = 1,
    joinCausing = 2,
    rightJoining = 3,
    leftJoining = 4,
    dualJoining = 5
};

struct JoiningTypeRange {
    std::uint32_t first;
    std::uint32_t last;
    JoiningType type;
};

/// The 157 sorted, non-overlapping ranges of Unicode's Arabic shaping data.
std::span<const JoiningTypeRange> joiningTypeRanges();
/// The table's type; none outside every range.
std::optional<JoiningType> tableJoiningType(std::uint32_t scalar);
/// General category Mn, Me or Cf: transparent when outside the table.
bool isTransparentCategory(std::uint32_t scalar);

/// The isolated and final lam-alef ligature of an alef variant; none for other scalars.
std::optional<std::pair<std::uint32_t, std::uint32_t>> lamAlefLigature(std::uint32_t alef);

/// The left-right mirror of one of the 38 box-drawing characters that have one.
std::optional<std::uint32_t> boxMirror(std::uint32_t scalar);
inline constexpr int boxMirrorCount = 38;

/// Hebrew, Arabic, Syriac and the other right-to-left blocks, and the four right-to-left
/// controls.
constexpr bool isRightToLeftScalar(std::uint32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFC) || (c >= 0x10800 && c <= 0x10FFF) ||
           (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B || c == 0x202E ||
           c == 0x2067;
}

bool isAlphabetic(std::uint32_t scalar);
/// Canonical combining class not 0, or general category Mn or Me.
bool isMark(std::uint32_t scalar);

} // namespace brisel::bidi
