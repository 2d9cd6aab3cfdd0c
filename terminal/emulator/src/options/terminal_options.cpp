/*
 * Translates cursor styles to and from their names, and builds sets of terminal options. All three
 * name functions read one constant table, so a style's names are changed in one place. Options
 * come either from a shared default set or from make, which fills a fresh set from its arguments.
 */
#include <algorithm>
#include <utility>

#include <terminal/emulator/terminal_options.h>

namespace brisel {
namespace {

struct CursorStyleNames {
    CursorStyle style;
    std::string_view raw;
    std::string_view display;
};

// rawValue and displayName use the style's numeric value as an index, so the entries must stand in
// the order of the enum: the last one needs the value 5. A new style needs an entry at its own
// position.
constexpr std::array<CursorStyleNames, 6> cursorStyleNames{{
    {CursorStyle::blinkBlock, "blinkBlock", "Blinking Block"},
    {CursorStyle::steadyBlock, "steadyBlock", "Steady Block"},
    {CursorStyle::blinkUnderline, "blinkUnderline", "Blinking Underline"},
    {CursorStyle::steadyUnderline, "steadyUnderline", "Steady Underline"},
    {CursorStyle::blinkBar, "blinkBar", "Blinking Bar"},
    {CursorStyle::steadyBar, "steadyBar", "Steady Bar"},
}};

} // namespace

// The comparison is exact, so "blinkblock" or a display name gives no style.
std::optional<CursorStyle> cursorStyleFromRawValue(std::string_view raw) {
    for (const auto& names : cursorStyleNames) {
        if (names.raw == raw) {
            return names.style;
        }
    }
    return std::nullopt;
}

std::string_view rawValue(CursorStyle style) {
    return cursorStyleNames[static_cast<std::size_t>(style)].raw;
}

std::string_view displayName(CursorStyle style) {
    return cursorStyleNames[static_cast<std::size_t>(style)].display;
}

// The set is built on the first call, and every caller then shares the same unchanging object.
const TerminalOptions& TerminalOptions::defaultOptions() {
    static const TerminalOptions options;
    return options;
}

TerminalOptions TerminalOptions::make(
    std::int64_t cols, std::int64_t rows, bool convertEol, std::string termName,
    CursorStyle cursorStyle, bool screenReaderMode, std::optional<std::int64_t> scrollback,
    std::int64_t tabStopWidth, bool enableSixelReported, std::int64_t kittyImageCacheLimitBytes,
    Ansi256PaletteStrategy ansi256PaletteStrategy, RegionalIndicatorWidth regionalIndicatorWidth,
    BidiPresentationState initialBidiState, std::int64_t maximumBidiParagraphRows,
    bool initialBidiArrowKeySwap) {
    TerminalOptions o;
    o.cols = cols;
    o.rows = rows;
    o.convertEol = convertEol;
    o.termName = std::move(termName);
    o.cursorStyle = cursorStyle;
    o.screenReaderMode = screenReaderMode;
    o.scrollback = scrollback;
    o.tabStopWidth = tabStopWidth;
    o.enableSixelReported = enableSixelReported;
    o.kittyImageCacheLimitBytes = kittyImageCacheLimitBytes;
    o.ansi256PaletteStrategy = ansi256PaletteStrategy;
    o.regionalIndicatorWidth = regionalIndicatorWidth;
    o.initialBidiState = initialBidiState;
    // At least one row is kept, so 0 or -5 becomes 1. The other values are stored as given.
    o.maximumBidiParagraphRows = std::max<std::int64_t>(maximumBidiParagraphRows, 1);
    o.initialBidiArrowKeySwap = initialBidiArrowKeySwap;
    return o;
}

} // namespace brisel
