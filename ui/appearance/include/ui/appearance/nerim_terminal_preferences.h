#pragma once

// The font and colour theme of every terminal the application shows: one shared choice, kept
// in the user defaults and published to the views that observe it.
//
// Thread: the GUI thread.

#include <QFont>
#include <string>
#include <string_view>

#include <core/platform/user_defaults.h>
#include <ui/model/nerim_observers.h>
#include <ui/model/terminal/nerim_terminal_color_theme.h>

namespace brisel {
class TerminalView;
}

namespace nerim {

inline constexpr std::string_view terminalFontFamilyKey = "terminal.fontFamily";
inline constexpr std::string_view terminalFontSizeKey = "terminal.fontSize";
inline constexpr std::string_view terminalColorThemeKey = "terminal.colorTheme";

class NerimTerminalPreferences {
public:
    // The family that stands for fontconfig's monospace font.
    static constexpr std::string_view systemMonospacedFamily = "__system_monospaced__";
    static constexpr double defaultFontSize = 13;
    // Fonts are drawn at no more than this, whatever size is stored.
    static constexpr double largestDrawnFontSize = 200;

    // The one instance, on the standard user defaults, made on first use.
    static NerimTerminalPreferences& shared();

    // Reads the three keys (absent or unusable values read as the defaults) and writes nothing.
    explicit NerimTerminalPreferences(UserDefaults& defaults);
    NerimTerminalPreferences(const NerimTerminalPreferences&) = delete;
    NerimTerminalPreferences& operator=(const NerimTerminalPreferences&) = delete;

    const std::string& fontFamily() const { return fontFamily_; }
    double fontSize() const { return fontSize_; }
    NerimTerminalColorTheme colorTheme() const { return colorTheme_; }

    // Each tells the observers, takes the value as it is and stores it at once. Throws
    // std::system_error when the defaults cannot be written (the value still holds for this
    // run).
    void setFontFamily(std::string family);
    void setFontSize(double size);
    void setColorTheme(NerimTerminalColorTheme theme);

    // Told before each assignment.
    [[nodiscard]] NerimObservers::Subscription observe(std::function<void()> willChange) {
        return observers_.observe(std::move(willChange));
    }

    // The size fonts are drawn at: the stored one, 13 when it is not finite, at most 200.
    double drawnFontSize() const;
    // The family fontconfig knows by exactly that name, else its monospace font; regular
    // weight, at the drawn size in pixels.
    QFont font() const;

    // Puts the font on the view when its family or pixel size differ from the view's.
    void applyFont(brisel::TerminalView& view) const;
    // The font, then the theme: default background and foreground, the 16 base colours, the
    // caret, the character under a block caret (the background) and the selection background.
    // The view's emulator and caret must exist, which they do from construction.
    void apply(brisel::TerminalView& view) const;

private:
    UserDefaults& defaults_;
    NerimObservers observers_;
    std::string fontFamily_;
    double fontSize_;
    NerimTerminalColorTheme colorTheme_;
};

// Whether a view showing `current` must take `next`: setting a font recomputes the cell size
// and resizes the terminal, so it is done only when the family or the pixel size differ.
bool fontNeedsReplacing(const QFont& current, const QFont& next);

} // namespace nerim
