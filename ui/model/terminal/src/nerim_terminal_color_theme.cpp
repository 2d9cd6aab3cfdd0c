/*
 * Holds the built-in terminal themes as one constant table of colour literals and answers every
 * query from it. Lookups by theme index the table with the enumeration's value, so its rows must
 * stand in the enumeration's order, which is checked at compile time; only the lookup by raw value
 * searches. Literals are parsed when a palette is asked for, and a malformed one turns black
 * instead of failing.
 */
#include <algorithm>

#include <base/hex.h>

#include <ui/model/terminal/nerim_terminal_color_theme.h>

namespace nerim {
namespace {

using Literals = std::array<std::string_view, NerimTerminalThemePalette::ansiCount>;

// One row of the table. Its views point at string literals, so views handed out from it stay valid
// for the whole run.
struct ThemeLiterals {
    NerimTerminalColorTheme theme;
    // Compared exactly, case included: once it is changed here, the former text no longer finds
    // the theme.
    std::string_view rawValue;
    std::string_view name; // empty where it is localized
    std::string_view background;
    std::string_view foreground;
    std::string_view cursor;
    std::string_view selection;
    Literals ansi;
};

// Shared by solarizedDark and light, which differ only in background, foreground, cursor and
// selection; an edit here changes both.
constexpr Literals solarizedAnsi{"#073642", "#DC322F", "#859900", "#B58900", "#268BD2", "#D33682",
                                 "#2AA198", "#EEE8D5", "#002B36", "#CB4B16", "#586E75", "#657B83",
                                 "#839496", "#6C71C4", "#93A1A1", "#FDF6E3"};

using enum NerimTerminalColorTheme;

// A new theme needs its enumerator, a row at the same position and a larger size here. Inside this
// table `nerim` is the enumerator brought in by the using declaration, not the namespace.
constexpr std::array<ThemeLiterals, 9> themes{{
    {nerim,
     "nerim",
     "",
     "#090E17",
     "#D4E0F2",
     "#35D3A1",
     "#24445A",
     {"#000000", "#C23621", "#25BC24", "#ADAD27", "#492EE1", "#D338D3", "#33BBC8", "#CBCCCD",
      "#818383", "#FC391F", "#31E722", "#EAEC23", "#5833FF", "#F935F8", "#14F0F0", "#E9EBEB"}},
    {classic,
     "classic",
     "",
     "#000000",
     "#E5E5E5",
     "#E5E5E5",
     "#264F78",
     {"#000000", "#CD0000", "#00CD00", "#CDCD00", "#0000EE", "#CD00CD", "#00CDCD", "#E5E5E5",
      "#7F7F7F", "#FF0000", "#00FF00", "#FFFF00", "#5C5CFF", "#FF00FF", "#00FFFF", "#FFFFFF"}},
    {solarizedDark, "solarizedDark", "Solarized Dark", "#002B36", "#839496", "#93A1A1", "#073642",
     solarizedAnsi},
    {light, "light", "Solarized Light", "#FDF6E3", "#657B83", "#586E75", "#EEE8D5", solarizedAnsi},
    {dracula,
     "dracula",
     "Dracula",
     "#282A36",
     "#F8F8F2",
     "#F8F8F2",
     "#44475A",
     {"#21222C", "#FF5555", "#50FA7B", "#F1FA8C", "#BD93F9", "#FF79C6", "#8BE9FD", "#F8F8F2",
      "#6272A4", "#FF6E6E", "#69FF94", "#FFFFA5", "#D6ACFF", "#FF92DF", "#A4FFFF", "#FFFFFF"}},
    {nord,
     "nord",
     "Nord",
     "#2E3440",
     "#D8DEE9",
     "#D8DEE9",
     "#434C5E",
     {"#3B4252", "#BF616A", "#A3BE8C", "#EBCB8B", "#81A1C1", "#B48EAD", "#88C0D0", "#E5E9F0",
      "#4C566A", "#BF616A", "#A3BE8C", "#EBCB8B", "#81A1C1", "#B48EAD", "#8FBCBB", "#ECEFF4"}},
    {gruvboxDark,
     "gruvboxDark",
     "Gruvbox Dark",
     "#282828",
     "#EBDBB2",
     "#EBDBB2",
     "#504945",
     {"#282828", "#CC241D", "#98971A", "#D79921", "#458588", "#B16286", "#689D6A", "#A89984",
      "#928374", "#FB4934", "#B8BB26", "#FABD2F", "#83A598", "#D3869B", "#8EC07C", "#EBDBB2"}},
    {tokyoNight,
     "tokyoNight",
     "Tokyo Night",
     "#1A1B26",
     "#C0CAF5",
     "#C0CAF5",
     "#33467C",
     {"#15161E", "#F7768E", "#9ECE6A", "#E0AF68", "#7AA2F7", "#BB9AF7", "#7DCFFF", "#A9B1D6",
      "#414868", "#F7768E", "#9ECE6A", "#E0AF68", "#7AA2F7", "#BB9AF7", "#7DCFFF", "#C0CAF5"}},
    {catppuccinMocha,
     "catppuccinMocha",
     "Catppuccin Mocha",
     "#1E1E2E",
     "#CDD6F4",
     "#F5E0DC",
     "#585B70",
     {"#45475A", "#F38BA8", "#A6E3A1", "#F9E2AF", "#89B4FA", "#F5C2E7", "#94E2D5", "#BAC2DE",
      "#585B70", "#F38BA8", "#A6E3A1", "#F9E2AF", "#89B4FA", "#F5C2E7", "#94E2D5", "#A6ADC8"}},
}};

// Derived from the table, so the list of themes cannot drift from it, and kept in static storage,
// so the span over it stays valid.
constexpr std::array<NerimTerminalColorTheme, themes.size()> themeOrder = [] {
    std::array<NerimTerminalColorTheme, themes.size()> order{};
    for (std::size_t i = 0; i < themes.size(); ++i) {
        order[i] = themes[i].theme;
    }
    return order;
}();

// literalsOf indexes the table by the enumeration's value.
static_assert([] {
    // If the rows of classic and solarizedDark were swapped, index 1 would hold the enumerator of
    // value 2 and the build would stop here.
    for (std::size_t i = 0; i < themes.size(); ++i) {
        if (themes[i].theme != NerimTerminalColorTheme(i)) {
            return false;
        }
    }
    return true;
}());

// The index is not checked at run time: the theme must be one that has a row, 0 to 8.
const ThemeLiterals& literalsOf(NerimTerminalColorTheme theme) {
    return themes[static_cast<std::size_t>(theme)];
}

// Reads plain hexadecimal digits only; an empty text, any other character or a number above 32
// bits gives no value.
std::optional<std::uint32_t> hexNumber(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = hexDigitValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
        // Tested after each digit, so the 64-bit value cannot wrap however long the text is.
        // "FFFFFFFF" passes, "100000000" is refused at its ninth digit, and leading zeros do no
        // harm.
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

NerimTerminalRGB NerimTerminalRGB::fromLiteral(std::string_view literal) {
    if (literal.empty()) {
        return {};
    }
    const auto number = hexNumber(literal.substr(1));
    if (!number) {
        return {};
    }
    // Each cast keeps the low byte of the shifted number: 0xD4E0F2 gives D4, then D4E0 cut to E0,
    // then F2. With eight digits the top byte is lost, so "#FF102030" reads as 10, 20, 30.
    return {std::uint8_t(*number >> 16), std::uint8_t(*number >> 8), std::uint8_t(*number)};
}

std::span<const NerimTerminalColorTheme> allTerminalColorThemes() {
    return themeOrder;
}

std::string_view rawValue(NerimTerminalColorTheme theme) {
    return literalsOf(theme).rawValue;
}

std::optional<NerimTerminalColorTheme> terminalColorThemeFromRawValue(std::string_view raw) {
    const auto found = std::find_if(themes.begin(), themes.end(),
                                    [&](const ThemeLiterals& t) { return t.rawValue == raw; });
    // An unknown text gives no value, which leaves the choice of a fallback theme to the caller.
    if (found == themes.end()) {
        return std::nullopt;
    }
    return found->theme;
}

std::string displayName(NerimTerminalColorTheme theme, const NerimLocalization& localization) {
    // Each row whose name is empty needs a case of its own here; through the default it would be
    // shown without a name.
    switch (theme) {
    case nerim:
        return localization.text("Nerim 深色");
    case classic:
        return localization.text("经典黑");
    default:
        return std::string(literalsOf(theme).name);
    }
}

NerimTerminalThemePalette palette(NerimTerminalColorTheme theme) {
    const ThemeLiterals& literals = literalsOf(theme);
    NerimTerminalThemePalette result;
    result.background = NerimTerminalRGB::fromLiteral(literals.background);
    result.foreground = NerimTerminalRGB::fromLiteral(literals.foreground);
    result.cursor = NerimTerminalRGB::fromLiteral(literals.cursor);
    result.selection = NerimTerminalRGB::fromLiteral(literals.selection);
    // Both arrays have ansiCount entries, so the result is filled exactly and each colour keeps
    // its index: entry 1 of nord, "#BF616A", becomes red 191, green 97, blue 106.
    std::transform(literals.ansi.begin(), literals.ansi.end(), result.ansi.begin(),
                   NerimTerminalRGB::fromLiteral);
    return result;
}

} // namespace nerim
