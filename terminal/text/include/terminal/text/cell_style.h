#pragma once

// How one run of cells is drawn: the face, the colours and the decorations. Shared and
// immutable: cells of equal attribute share one style object from the cache.

#include <QColor>
#include <cstdint>
#include <memory>
#include <optional>

#include <terminal/model/attribute.h>
#include <terminal/text/font_face.h>

namespace brisel {

/// Raw values of the platform underline mask.
namespace PlatformUnderline {
inline constexpr std::uint32_t single = 0x1;
inline constexpr std::uint32_t double_ = 0x9; // NOLINT(readability-identifier-naming): a keyword
inline constexpr std::uint32_t dotted = 0x101;
inline constexpr std::uint32_t dashed = 0x201;
} // namespace PlatformUnderline

/// The platform mask for an underlined cell's style (`none` and `curly` draw single).
std::uint32_t platformUnderlineStyle(UnderlineStyle style);

/// "BriselUnderlineStyle" of a link highlight: dashed.
inline constexpr int linkUnderlineStyle = 5;

struct CellUnderline {
    QColor color;
    /// The platform mask (0x1, 0x9, 0x101, 0x201).
    std::uint32_t platformStyle = PlatformUnderline::single;
    /// "BriselUnderlineStyle": the exact style, 1 to 5 (single ... dashed); renderers read it
    /// first.
    int briselStyle = 1;
    friend bool operator==(const CellUnderline&, const CellUnderline&) = default;
};

struct CellStrikethrough {
    QColor color;
    int style = 1;
    friend bool operator==(const CellStrikethrough&, const CellStrikethrough&) = default;
};

struct CellStyle {
    FontFacePtr face;
    /// Transparent for hidden text (blink off, concealed).
    QColor foreground;
    QColor background;
    /// "Brisel_selectionBackgroundColor": present on selected cells.
    std::optional<QColor> selectionBackground;
    std::optional<CellUnderline> underline;
    std::optional<CellStrikethrough> strikethrough;
    /// The row is in visual order already (or holds right-to-left text shown in logical
    /// order): shape left to right whatever the text.
    bool leftToRightOverride = false;

    friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

using CellStylePtr = std::shared_ptr<const CellStyle>;

} // namespace brisel
