#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <terminal/model/bidi.h>
#include <terminal/model/color.h>

namespace brisel {

enum class CursorStyle : std::uint8_t {
    blinkBlock,
    steadyBlock,
    blinkUnderline,
    steadyUnderline,
    blinkBar,
    steadyBar,
};

inline constexpr std::array<CursorStyle, 6> allCursorStyles{
    CursorStyle::blinkBlock,      CursorStyle::steadyBlock, CursorStyle::blinkUnderline,
    CursorStyle::steadyUnderline, CursorStyle::blinkBar,    CursorStyle::steadyBar};

/// Exact, case-sensitive match of the raw value; none for any other text.
std::optional<CursorStyle> cursorStyleFromRawValue(std::string_view raw);
std::string_view rawValue(CursorStyle style);
std::string_view displayName(CursorStyle style);

enum class RegionalIndicatorWidth : std::uint8_t { wide, narrow };

/// The options a Terminal and its view are created with; a plain value.
struct TerminalOptions {
    std::int64_t cols = 80;
    std::int64_t rows = 25;
    bool convertEol = false;
    std::string termName = "xterm-256color";
    CursorStyle cursorStyle = CursorStyle::blinkBlock;
    bool screenReaderMode = false;
    /// Lines of history above the normal screen; none keeps no history at all.
    std::optional<std::int64_t> scrollback = 500;
    std::int64_t tabStopWidth = 8;
    bool enableSixelReported = true;
    std::int64_t kittyImageCacheLimitBytes = 335'544'320;
    Ansi256PaletteStrategy ansi256PaletteStrategy = Ansi256PaletteStrategy::base16Lab;
    RegionalIndicatorWidth regionalIndicatorWidth = RegionalIndicatorWidth::wide;
    BidiPresentationState initialBidiState{};
    std::int64_t maximumBidiParagraphRows = 500;
    bool initialBidiArrowKeySwap = false;

    /// The shared default record.
    static const TerminalOptions& defaultOptions();

    /// The memberwise form; raises maximumBidiParagraphRows to at least 1.
    static TerminalOptions
    make(std::int64_t cols, std::int64_t rows, bool convertEol, std::string termName,
         CursorStyle cursorStyle, bool screenReaderMode, std::optional<std::int64_t> scrollback,
         std::int64_t tabStopWidth, bool enableSixelReported,
         std::int64_t kittyImageCacheLimitBytes, Ansi256PaletteStrategy ansi256PaletteStrategy,
         RegionalIndicatorWidth regionalIndicatorWidth, BidiPresentationState initialBidiState,
         std::int64_t maximumBidiParagraphRows, bool initialBidiArrowKeySwap);
};

} // namespace brisel
