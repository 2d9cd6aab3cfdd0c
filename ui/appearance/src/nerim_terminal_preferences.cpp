/*
 * Loads the terminal font and theme choice from the user defaults, stores changes and derives the
 * font to draw with. Unusable stored values are replaced on reading, while the setters take a
 * value unchecked, so size limits are applied again in drawnFontSize() and font().
 */
#include <QFontDatabase>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include <ui/appearance/nerim_terminal_preferences.h>

namespace nerim {
namespace {

std::string storedFamily(const UserDefaults& defaults) {
    return defaults.decoded<std::string>(std::string(terminalFontFamilyKey))
        .value_or(std::string(NerimTerminalPreferences::systemMonospacedFamily));
}

double storedSize(const UserDefaults& defaults) {
    const auto json = defaults.value(std::string(terminalFontSizeKey));
    // Only a number counts; a stored Boolean or text is not a size.
    if (!json || !json->is_number()) {
        return NerimTerminalPreferences::defaultFontSize;
    }
    const double size = json->get<double>();
    // Zero and negative sizes give 13. A size such as 500 is kept here and limited only when
    // drawn.
    return size > 0 ? size : NerimTerminalPreferences::defaultFontSize;
}

NerimTerminalColorTheme storedTheme(const UserDefaults& defaults) {
    // Two fallbacks lead to the same theme: no stored text, and text that names no known theme.
    const auto raw = defaults.decoded<std::string>(std::string(terminalColorThemeKey));
    return raw ? terminalColorThemeFromRawValue(*raw).value_or(NerimTerminalColorTheme::nerim)
               : NerimTerminalColorTheme::nerim;
}

bool fontconfigKnowsFamily(const QString& family) {
    // QFont silently substitutes another font for an unknown family, so the name is checked first,
    // by exact case.
    return !family.isEmpty() && QFontDatabase::families().contains(family, Qt::CaseSensitive);
}

} // namespace

NerimTerminalPreferences& NerimTerminalPreferences::shared() {
    // Must stay ahead of the preferences, which keep a reference to it; statics are destroyed in
    // reverse order, so it also outlives them.
    static UserDefaults defaults(UserDefaults::standardPath());
    static NerimTerminalPreferences preferences(defaults);
    return preferences;
}

NerimTerminalPreferences::NerimTerminalPreferences(UserDefaults& defaults)
    : defaults_(defaults), fontFamily_(storedFamily(defaults)), fontSize_(storedSize(defaults)),
      colorTheme_(storedTheme(defaults)) {}

void NerimTerminalPreferences::setFontFamily(std::string family) {
    observers_.willChange();
    // Assigned before the write, so a throw from setValue leaves the new value in force.
    fontFamily_ = std::move(family);
    defaults_.setValue(std::string(terminalFontFamilyKey), fontFamily_);
}

void NerimTerminalPreferences::setFontSize(double size) {
    observers_.willChange();
    fontSize_ = size;
    defaults_.setValue(std::string(terminalFontSizeKey), fontSize_);
}

void NerimTerminalPreferences::setColorTheme(NerimTerminalColorTheme theme) {
    observers_.willChange();
    colorTheme_ = theme;
    defaults_.setValue(std::string(terminalColorThemeKey), std::string(rawValue(theme)));
}

double NerimTerminalPreferences::drawnFontSize() const {
    if (!std::isfinite(fontSize_)) {
        return defaultFontSize;
    }
    return std::min(fontSize_, largestDrawnFontSize);
}

QFont NerimTerminalPreferences::font() const {
    // Rounds to whole pixels and keeps at least 1, as Qt rejects a pixel size of zero or less:
    // 13.5 gives 14, while 0.3 rounds to 0 and becomes 1.
    const int pixels = std::max(1, static_cast<int>(std::lround(drawnFontSize())));
    const QString family = QString::fromStdString(fontFamily_);
    QFont font = fontFamily_ != systemMonospacedFamily && fontconfigKnowsFamily(family)
                     ? QFont(family)
                     : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system font can bring its own weight and style, so both are reset.
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    font.setPixelSize(pixels);
    return font;
}

bool fontNeedsReplacing(const QFont& current, const QFont& next) {
    // pixelSize() is -1 for a font sized in points, so such a font always differs from one made by
    // font().
    return current.family() != next.family() || current.pixelSize() != next.pixelSize();
}

} // namespace nerim
