/*
 * Chooses the faces text is drawn with. fontSet() turns a QFont into four styled faces, while
 * fallbackFont() and emojiFont() pick a face for one cluster, given the base face it would
 * otherwise use. Opened faces are shared through openCached(), and choices per cluster are kept
 * under the base face's serial and the text. The base passed in must not be null.
 */
#include <QFontDatabase>
#include <QFontInfo>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <fontconfig/fontconfig.h>

#include <terminal/text/font_service.h>

#include "fallback_resolver.h"
#include "fc_pattern.h"

namespace brisel {

const FontFacePtr& FontSet::face(bool isBold, bool isItalic) const {
    if (isBold && isItalic) {
        return boldItalic;
    }
    if (isBold) {
        return bold;
    }
    return isItalic ? italic : normal;
}

std::size_t FontService::FallbackKeyHash::operator()(const FallbackKey& key) const {
    return std::hash<std::u32string>{}(key.text) ^ (key.baseSerial * 0x9E3779B97F4A7C15ULL);
}

// Throws when FreeType cannot start, since library_ is made first.
FontService::FontService() : library_(makeFreeTypeLibrary()) {
    FcInit();
    resolver_ = std::make_unique<FallbackResolver>();
}

// Faces still held elsewhere keep the library alive.
FontService::~FontService() = default;

QFont FontService::defaultFont() {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A QFont sized in points reports -1 pixels, so QFontInfo is asked for the size really used.
    // Only the size is taken from the system's fixed font, not its family.
    int pixels = fixed.pixelSize();
    if (pixels <= 0) {
        pixels = QFontInfo(fixed).pixelSize();
    }
    QFont font(QStringLiteral("monospace"));
    font.setPixelSize(pixels > 0 ? pixels : 13);
    return font;
}

FontFacePtr FontService::openCached(const FontFaceSource& source) {
    // The size is written with six decimals, as in 13.000000, so sizes that differ only beyond
    // that share a face.
    const std::string key =
        source.path + '\n' + std::to_string(source.index) + '\n' + std::to_string(source.pixelSize);
    if (auto found = faces_.find(key); found != faces_.end()) {
        return found->second;
    }
    auto face = FontFace::open(library_, source);
    // A failed open is not stored and is tried again on the next request.
    if (face) {
        faces_.emplace(key, face);
    }
    return face;
}

FontFacePtr FontService::openMatch(const std::string& family, double pixelSize, int weight,
                                   int slant) {
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddDouble(pattern.get(), FC_PIXEL_SIZE, pixelSize);
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
    FcPatternAddInteger(pattern.get(), FC_SLANT, slant);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    // fontconfig returns the nearest font, not an exact one, so a match alone does not prove the
    // style exists.
    if (!match) {
        return nullptr;
    }
    // The style must really be there: a lighter or upright match stands for a missing face.
    if (intOf(match.get(), FC_WEIGHT, FC_WEIGHT_REGULAR) < weight - 20 ||
        (slant != FC_SLANT_ROMAN &&
         intOf(match.get(), FC_SLANT, FC_SLANT_ROMAN) == FC_SLANT_ROMAN)) {
        // Bold is 200: a demibold match at 180 passes, a medium one at 100 does not. A match
        // without a weight counts as regular, and an oblique one is good enough for italic.
        return nullptr;
    }
    return openCached(sourceOf(match.get(), pixelSize));
}

FontSet FontService::fontSet(const QFont& description) {
    double pixelSize = description.pixelSize();
    // Without a pixel size the point size stands in as it is, and 13 when neither is set.
    if (pixelSize <= 0) {
        pixelSize = description.pointSizeF() > 0 ? description.pointSizeF() : 13;
    }
    FontSet set;
    set.normal =
        openMatch(description.family().toStdString(), pixelSize, FC_WEIGHT_REGULAR, FC_SLANT_ROMAN);
    // Reached when the match was refused or its file could not be opened, not only when fontconfig
    // found nothing.
    if (!set.normal) {
        set.normal = openMatch("monospace", pixelSize, FC_WEIGHT_REGULAR, FC_SLANT_ROMAN);
    }
    if (!set.normal) {
        throw std::runtime_error("no font found for " + description.family().toStdString());
    }
    // Styled faces of the family the normal face really is, never of a substitute.
    const std::string family = set.normal->family();
    // A missing style gives the normal face itself, so no member of the set is null, and a family
    // without bold has bold and normal pointing to the same face.
    auto styled = [&](int weight, int slant) {
        auto face = openMatch(family, pixelSize, weight, slant);
        return face && face->family() == family ? face : set.normal;
    };
    set.bold = styled(FC_WEIGHT_BOLD, FC_SLANT_ROMAN);
    set.italic = styled(FC_WEIGHT_REGULAR, FC_SLANT_ITALIC);
    set.boldItalic = styled(FC_WEIGHT_BOLD, FC_SLANT_ITALIC);
    // Each call takes a new serial, even for a description seen before.
    set.serial = nextSetSerial_++;
    return set;
}

FontFacePtr FontService::fallbackFont(const std::u32string& text, const FontFacePtr& base) {
    FallbackKey key{base->serial(), text};
    if (auto found = fallbacks_.find(key); found != fallbacks_.end()) {
        return found->second;
    }
    if (fallbacks_.size() >= maximumFallbackEntries) {
        fallbacks_.clear();
    }
    FontFacePtr chosen = base;
    bool baseDraws = true;
    for (char32_t c : text) {
        // Control characters, the zero width joiner and variation selectors have no shape of their
        // own, so lacking them is no reason to leave the base. U+2764 U+FE0F stays with a base
        // that has U+2764.
        if (c >= 0x20 && c != 0x200D && !(c >= 0xFE00 && c <= 0xFE0F) && !base->hasGlyph(c)) {
            baseDraws = false;
        }
    }
    if (!baseDraws) {
        if (auto source = resolver_->resolve(text, base->family(), base->pixelSize())) {
            if (auto face = openCached(*source)) {
                chosen = face;
            }
        }
    }
    // When no font is found or its file does not open, the base is stored as the answer, so the
    // search is not repeated for this entry.
    fallbacks_.emplace(std::move(key), chosen);
    return chosen;
}

// Kept in a map apart from fallbackFont()'s, because the same text and base can have a different
// answer when emoji presentation is asked for.
FontFacePtr FontService::emojiFont(const std::u32string& text, const FontFacePtr& base) {
    FallbackKey key{base->serial(), text};
    if (auto found = emojiFallbacks_.find(key); found != emojiFallbacks_.end()) {
        return found->second;
    }
    if (emojiFallbacks_.size() >= maximumFallbackEntries) {
        emojiFallbacks_.clear();
    }
    FontFacePtr chosen;
    if (!text.empty()) {
        if (auto source = resolver_->resolveColour(text.front(), base->pixelSize())) {
            chosen = openCached(*source);
        }
    }
    // Without a colour font the cluster is treated as ordinary text, so the result is not null.
    if (!chosen) {
        chosen = fallbackFont(text, base);
    }
    emojiFallbacks_.emplace(std::move(key), chosen);
    return chosen;
}

} // namespace brisel
