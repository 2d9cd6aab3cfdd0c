#pragma once

// The two constant tables the right-to-left layout looks up: Arabic presentation forms and
// mirrored characters. Compile-time sorted lists, so lookups need no lock and no set-up.

#include <cstdint>
#include <optional>
#include <span>

namespace brisel {

/// The forms of one Arabic letter; initial and medial are absent for a letter that joins only
/// to the preceding one.
struct ArabicPresentationForms {
    std::uint32_t isolated = 0;
    std::uint32_t final = 0;
    std::optional<std::uint32_t> initial;
    std::optional<std::uint32_t> medial;
    friend bool operator==(const ArabicPresentationForms&,
                           const ArabicPresentationForms&) = default;
};

struct ArabicPresentationFormsEntry {
    std::uint32_t letter;
    ArabicPresentationForms forms;
};

struct MirroredScalarEntry {
    std::uint32_t scalar;
    std::uint32_t mirror;
};

/// The forms of a base letter; none for any other code point.
std::optional<ArabicPresentationForms> arabicPresentationForms(std::uint32_t letter);
/// The mirror image of a code point (Bidi_Mirroring_Glyph); none when it has none.
std::optional<std::uint32_t> bidiMirroredScalars(std::uint32_t scalar);

/// The whole tables, sorted by key: 76 letters and 428 scalars.
std::span<const ArabicPresentationFormsEntry> arabicPresentationFormsTable();
std::span<const MirroredScalarEntry> bidiMirroredScalarsTable();

} // namespace brisel
