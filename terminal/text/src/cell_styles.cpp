/*
 * Resolves a cell's attributes to the face, colours and line decorations it is drawn with.
 * cellAttributes swaps inverse colours, maps them through mapColor, dims, then adds underline and
 * strikethrough, and keeps the result per attribute, with links kept apart. Mapped palette and
 * true colours have caches of their own beneath that. The screen's palette and reverse state are
 * not part of any key, so the caches must be cleared when they change. textAttributes bypasses the
 * style caches and takes its colours from the caller.
 */
#include <utility>

#include <terminal/text/cell_styles.h>
#include <terminal/text/color_conversion.h>

namespace brisel {

namespace {

QColor opaque(QColor c) {
    c.setAlphaF(1.0f);
    return c;
}

bool isDefaultKind(const Attribute::Color& c) {
    return c.kind == Attribute::Color::Case::defaultColor ||
           c.kind == Attribute::Color::Case::defaultInvertedColor;
}

} // namespace

std::uint32_t platformUnderlineStyle(UnderlineStyle style) {
    switch (style) {
    case UnderlineStyle::double_:
        return PlatformUnderline::double_;
    case UnderlineStyle::dotted:
        return PlatformUnderline::dotted;
    case UnderlineStyle::dashed:
        return PlatformUnderline::dashed;
    default:
        return PlatformUnderline::single;
    }
}

CellStyles::CellStyles(FontSet fonts, QColor nativeForeground, QColor nativeBackground)
    : fonts_(std::move(fonts)), nativeForeground_(nativeForeground),
      nativeBackground_(nativeBackground) {}

void CellStyles::setFontSet(FontSet fonts) {
    fonts_ = std::move(fonts);
    resetCaches();
}

void CellStyles::setUseBrightColors(bool on) {
    ++epoch_;
    useBrightColors_ = on;
    // The colour slots survive: they hold palette entries by final index, and the bright setting
    // only decides which index is asked for.
    clearStyleCaches();
}

void CellStyles::resetCaches() {
    ++epoch_;
    attributes_.clear();
    urlAttributes_.clear();
    colors_.fill(std::nullopt);
    trueColors_.clear();
}

void CellStyles::clearStyleCaches() {
    ++epoch_;
    attributes_.clear();
    urlAttributes_.clear();
}

// Without an index, or with one outside 0 to 255, every slot is dropped. Styles already cached
// keep the colours they were built with.
void CellStyles::clearPaletteEntry(std::optional<int> index) {
    ++epoch_;
    if (index && *index >= 0 && *index < 256) {
        colors_[static_cast<std::size_t>(*index)].reset();
    } else {
        colors_.fill(std::nullopt);
    }
}

QColor CellStyles::mapColor(const Attribute::Color& color, bool isForeground, bool isBold,
                            bool useBrightColors, const ScreenReader& screen) {
    const bool reverse = screen.reverseColors();
    switch (color.kind) {
    case Attribute::Color::Case::defaultColor:
        // Screen reverse swaps the two roles: a foreground under reverse gives the native
        // background.
        return (isForeground != reverse) ? nativeForeground_ : nativeBackground_;
    case Attribute::Color::Case::defaultInvertedColor:
        return opaque((isForeground != reverse) ? nativeBackground_ : nativeForeground_);
    case Attribute::Color::Case::ansi256: {
        int index = color.code();
        // With bright colours on, bold lifts 0 to 6 by eight, so 1 becomes 9, while 7 stays 7.
        // With them off, 8 to 15 fold down, so 9 becomes 1.
        if (useBrightColors) {
            if (isBold && index <= 6) {
                index += 8;
            }
        } else if (index >= 8 && index <= 15) {
            index -= 8;
        }
        auto& slot = colors_[static_cast<std::size_t>(index)];
        if (!slot) {
            slot = qColor(screen.paletteColor(index));
        }
        return *slot;
    }
    case Attribute::Color::Case::trueColor: {
        if (auto found = trueColors_.find(color); found != trueColors_.end()) {
            return found->second;
        }
        const QColor made = QColor::fromRgbF(static_cast<float>(color.red) / 255.0f,
                                             static_cast<float>(color.green) / 255.0f,
                                             static_cast<float>(color.blue) / 255.0f, 1.0f);
        // Emptied wholesale when full, which bounds the memory a stream of distinct colours can
        // take.
        if (trueColors_.size() >= maximumTrueColors) {
            trueColors_.clear();
        }
        trueColors_.emplace(color, made);
        return made;
    }
    }
    return nativeForeground_;
}

std::optional<CellUnderline> CellStyles::underlineOf(const Attribute& a, const QColor& foreground,
                                                     bool isBold, const ScreenReader& screen) {
    if (!a.style.contains(CharacterStyle::underline)) {
        return std::nullopt;
    }
    CellUnderline u;
    u.color = a.underlineColor ? mapColor(*a.underlineColor, true, isBold, useBrightColors_, screen)
                               : foreground;
    u.platformStyle = platformUnderlineStyle(a.underlineStyle);
    // At least 1, so a style numbered 0 still gives a nonzero number once the underline flag is
    // set.
    u.briselStyle = std::max(static_cast<int>(a.underlineStyle), 1);
    return u;
}

CellStylePtr CellStyles::cellAttributes(const Attribute& a, bool withLink,
                                        const ScreenReader& screen) {
    auto& cache = withLink ? urlAttributes_ : attributes_;
    if (auto found = cache.find(a); found != cache.end()) {
        return found->second;
    }
    Attribute::Color fg = a.fg;
    Attribute::Color bg = a.bg;
    if (a.style.contains(CharacterStyle::inverse)) {
        // A default colour must turn into the inverted default when it changes role; kept as it
        // was, mapColor would resolve it by its new role and inverse would show no change.
        fg = isDefaultKind(a.bg) ? Attribute::Color::defaultInvertedColor() : a.bg;
        bg = isDefaultKind(a.fg) ? Attribute::Color::defaultInvertedColor() : a.fg;
    }
    const bool bold = a.style.contains(CharacterStyle::bold);
    const bool italic = a.style.contains(CharacterStyle::italic);
    // With bright colours off, 9 is painted as 1, so the bold face is what tells the two apart.
    const bool brightShownBold = !useBrightColors_ && fg.kind == Attribute::Color::Case::ansi256 &&
                                 fg.code() >= 8 && fg.code() <= 15;
    auto style = std::make_shared<CellStyle>();
    style->face = fonts_.face(bold || brightShownBold, italic);
    style->foreground = mapColor(fg, true, bold, useBrightColors_, screen);
    // These flags leave the background's index untouched: no lift for bold, no folding of 8 to 15.
    style->background = mapColor(bg, false, false, true, screen);
    if (a.style.contains(CharacterStyle::dim)) {
        // Has to come before the underline and strikethrough, which copy the foreground.
        style->foreground = blended(style->foreground, style->background);
    }
    style->underline = underlineOf(a, style->foreground, bold, screen);
    if (a.style.contains(CharacterStyle::strikethrough)) {
        style->strikethrough = CellStrikethrough{style->foreground, 1};
    }
    if (withLink) {
        style->underline =
            CellUnderline{style->foreground, PlatformUnderline::single, linkUnderlineStyle};
    }
    if (cache.size() >= maximumStyleEntries) {
        cache.clear();
    }
    cache.emplace(a, style);
    return style;
}

CellStyle CellStyles::textAttributes(const Attribute& a, const QColor& foreground,
                                     const QColor& background, const ScreenReader& screen) {
    const bool inverse = a.style.contains(CharacterStyle::inverse);
    const bool bold = a.style.contains(CharacterStyle::bold);
    CellStyle style;
    style.face = fonts_.face(bold, a.style.contains(CharacterStyle::italic));
    // The caller's colours are swapped as given, with no dimming or handling of defaults.
    style.foreground = inverse ? background : foreground;
    style.background = inverse ? foreground : background;
    style.underline = underlineOf(a, style.foreground, bold, screen);
    if (a.style.contains(CharacterStyle::strikethrough)) {
        style.strikethrough = CellStrikethrough{style.foreground, 1};
    }
    return style;
}

} // namespace brisel
