#pragma once

// Emulator colours to platform colours and cell attributes to shared `CellStyle`s, with the
// view's caches (the converted palette, 24-bit colours and the styles of plain and of
// highlighted link cells), each emptied wholesale at its limit.
//
// Thread: the GUI thread; nothing is locked.

#include <QColor>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include <terminal/emulator/screen_reader.h>
#include <terminal/model/attribute.h>
#include <terminal/text/cell_style.h>
#include <terminal/text/font_service.h>

namespace brisel {

class CellStyles {
public:
    CellStyles(FontSet fonts, QColor nativeForeground, QColor nativeBackground);

    const FontSet& fontSet() const { return fonts_; }
    /// A new font set: every cache is emptied (the styles name faces).
    void setFontSet(FontSet fonts);
    const QColor& nativeForeground() const { return nativeForeground_; }
    const QColor& nativeBackground() const { return nativeBackground_; }
    void setNativeForeground(const QColor& color) {
        nativeForeground_ = color;
        ++epoch_;
    }
    void setNativeBackground(const QColor& color) {
        nativeBackground_ = color;
        ++epoch_;
    }
    /// Advances at every change of what a style resolves to (colours, palette, fonts), so a
    /// cache of drawn pixels knows when to let go. Emptying a cache at its limit keeps it.
    std::uint64_t epoch() const { return epoch_; }
    /// Bold text in a basic colour uses the bright colour.
    bool useBrightColors() const { return useBrightColors_; }
    void setUseBrightColors(bool on);

    /// The colour a cell is drawn with.
    QColor mapColor(const Attribute::Color& color, bool isForeground, bool isBold,
                    bool useBrightColors, const ScreenReader& screen);
    /// The cached style of a cell (`withLink`: the link highlight replaces any underline).
    CellStylePtr cellAttributes(const Attribute& attribute, bool withLink,
                                const ScreenReader& screen);
    /// An uncached style with the caller's colours: no dimming, no link decoration.
    CellStyle textAttributes(const Attribute& attribute, const QColor& foreground,
                             const QColor& background, const ScreenReader& screen);

    /// Font change and setup: styles, the converted palette and the 24-bit colours.
    void resetCaches();
    /// Colour change: only the two style caches.
    void clearStyleCaches();
    /// A palette entry changed (none: the whole palette).
    void clearPaletteEntry(std::optional<int> index);

    std::size_t styleCount(bool withLink) const {
        return (withLink ? urlAttributes_ : attributes_).size();
    }
    std::size_t trueColorCount() const { return trueColors_.size(); }
    static constexpr std::size_t maximumStyleEntries = 4096;
    static constexpr std::size_t maximumTrueColors = 4096;

private:
    struct TrueColorHash {
        std::size_t operator()(const Attribute::Color& c) const { return c.hash(); }
    };
    std::optional<CellUnderline> underlineOf(const Attribute& attribute, const QColor& foreground,
                                             bool isBold, const ScreenReader& screen);

    FontSet fonts_;
    QColor nativeForeground_;
    QColor nativeBackground_;
    bool useBrightColors_ = true;
    std::uint64_t epoch_ = 0;
    std::array<std::optional<QColor>, 256> colors_;
    std::unordered_map<Attribute::Color, QColor, TrueColorHash> trueColors_;
    std::unordered_map<Attribute, CellStylePtr> attributes_;
    std::unordered_map<Attribute, CellStylePtr> urlAttributes_;
};

} // namespace brisel
