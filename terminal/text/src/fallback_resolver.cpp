/*
 * Turns a cluster into the file, index and size of a font able to draw it. Both entry points call
 * follow() first, which renumbers the fonts and rebuilds the page index when fontconfig's
 * configuration changed. For clusters short enough to count, resolve() then builds a per-font
 * coverage string and sorts only when sorts_ holds no answer for that family, size and string;
 * resolveColour() goes straight to firstSorted(). hasCharset_, pages_ and the keys of sorts_ rest
 * on one font numbering, so they are replaced together.
 */
#include "fallback_resolver.h"

#include <algorithm>
#include <functional>

#include "fc_pattern.h"

namespace brisel {

// The shifts make the order of the fields count, so equal strings in coverage and family do not
// cancel out as they would under a plain xor.
std::size_t FallbackResolver::SortKeyHash::operator()(const SortKey& key) const {
    std::size_t h = std::hash<std::string>{}(key.coverage);
    h ^= std::hash<std::string>{}(key.family) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<double>{}(key.pixelSize) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

// Cheap when nothing changed: it compares the configuration's address, the two set pointers and
// their font counts, so a font added in place shows up as a higher count.
void FallbackResolver::follow() {
    FcConfig* current = FcConfigGetCurrent();
    FcFontSet* sets[2] = {FcConfigGetFonts(current, FcSetSystem),
                          FcConfigGetFonts(current, FcSetApplication)};
    const int counts[2] = {sets[0] ? sets[0]->nfont : 0, sets[1] ? sets[1]->nfont : 0};
    // The reference held keeps a replaced configuration's address from being reused.
    if (config_.get() == current && std::equal(sets, sets + 2, sets_) &&
        std::equal(counts, counts + 2, counts_)) {
        return;
    }
    config_.reset(FcConfigReference(current));
    hasCharset_.clear();
    pages_.clear();
    for (int s = 0; s < 2; ++s) {
        sets_[s] = sets[s];
        counts_[s] = counts[s];
        for (int i = 0; i < counts[s]; ++i) {
            FcCharSet* charset = nullptr;
            const bool has =
                FcPatternGetCharSet(sets[s]->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch;
            const auto font = static_cast<std::uint32_t>(hasCharset_.size());
            // A font without a charset still takes a number, so positions in a coverage string
            // match positions in hasCharset_.
            hasCharset_.push_back(has);
            if (!has) {
                continue;
            }
            PageCover cover{font, {}};
            FcChar32 next = 0;
            for (FcChar32 base = FcCharSetFirstPage(charset, cover.map, &next);
                 base != FC_CHARSET_DONE; base = FcCharSetNextPage(charset, cover.map, &next)) {
                // base is the first scalar of its page, so 0x4E00 is filed under 0x4E. The push
                // copies the map, because the next page is read into the same array.
                pages_[base >> 8].push_back(cover);
            }
        }
    }
    // A key made with the old numbering could equal a new one and return a font from the old list.
    sorts_.clear();
}

std::string FallbackResolver::coverageOf(const std::u32string& scalars, char32_t first) const {
    // Per font: scalars it lacks (all, until a page says otherwise) and whether it has `first`.
    std::string out(hasCharset_.size(), static_cast<char>(scalars.size() << 1));
    // Bits 1 to 7 count the scalars lacked and bit 0 marks the first one. With at most 126 scalars
    // a count byte stays at 252 or below, so 0xFF cannot be mistaken for a count.
    for (std::size_t i = 0; i < hasCharset_.size(); ++i) {
        if (!hasCharset_[i]) {
            out[i] = '\xff'; // scored alike for every cluster
        }
    }
    for (char32_t c : scalars) {
        const auto page = pages_.find(static_cast<FcChar32>(c) >> 8);
        if (page == pages_.end()) {
            continue;
        }
        // A page map is eight 32-bit words: 0x4E2D has bit 0x2D, which is word 1, bit 13.
        const unsigned bit = c & 0xFF;
        for (const PageCover& cover : page->second) {
            if ((cover.map[bit >> 5] >> (bit & 31)) & 1) {
                auto byte = static_cast<unsigned char>(out[cover.font]);
                // Three scalars start at 6; a font with the first and one other goes to 5, then 3:
                // one lacking, first present. Subtracting 2 leaves bit 0 alone.
                byte = static_cast<unsigned char>(byte - 2) | (c == first ? 1 : 0);
                out[cover.font] = static_cast<char>(byte);
            }
        }
    }
    return out;
}

std::optional<FontFaceSource> FallbackResolver::firstSorted(Pattern pattern,
                                                            const std::u32string& scalars,
                                                            char32_t first, double pixelSize,
                                                            Colour colour) const {
    std::unique_ptr<FcCharSet, CharSetDeleter> charset(FcCharSetCreate());
    for (char32_t c : scalars) {
        FcCharSetAddChar(charset.get(), c);
    }
    // Size and scalars go in before the substitutions, so that configuration rules can test them
    // and the defaults fill only what is still unset.
    FcPatternAddDouble(pattern.get(), FC_PIXEL_SIZE, pixelSize);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset.get());
    FcConfigSubstitute(config_.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    // FcFalse below leaves the list untrimmed; trimming would drop fonts that add no scalar to
    // those before them, which a colour font may well be.
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
        FcFontSort(config_.get(), pattern.get(), FcFalse, nullptr, &result));
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
        FcCharSet* has = nullptr;
        if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch) {
            continue;
        }
        FcBool isColour = FcFalse;
        if (colour == Colour::only &&
            (FcPatternGetBool(sorted->fonts[i], FC_COLOR, 0, &isColour) != FcResultMatch ||
             isColour != FcTrue)) {
            continue;
        }
        // The base scalar decides: marks and joiners may come from the same face anyway.
        if (FcCharSetHasChar(has, first)) {
            // Preparing makes a new pattern, which is owned here until sourceOf() has copied its
            // strings out.
            Pattern prepared(FcFontRenderPrepare(config_.get(), pattern.get(), sorted->fonts[i]));
            return sourceOf(prepared.get(), pixelSize);
        }
    }
    return std::nullopt;
}

std::optional<FontFaceSource> FallbackResolver::sort(const std::u32string& scalars, char32_t first,
                                                     const std::string& family,
                                                     double pixelSize) const {
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    return firstSorted(std::move(pattern), scalars, first, pixelSize, Colour::any);
}

std::optional<FontFaceSource> FallbackResolver::resolveColour(char32_t first, double pixelSize) {
    follow();
    Pattern pattern(FcPatternCreate());
    // The property in the pattern only ranks colour fonts higher; Colour::only is what refuses the
    // others.
    FcPatternAddBool(pattern.get(), FC_COLOR, FcTrue);
    return firstSorted(std::move(pattern), std::u32string(1, first), first, pixelSize,
                       Colour::only);
}

std::optional<FontFaceSource>
FallbackResolver::resolve(const std::u32string& text, const std::string& family, double pixelSize) {
    if (text.empty()) {
        return std::nullopt;
    }
    follow();
    // Sorting loses which scalar came first, so text.front() is passed along separately.
    // Duplicates go because coverageOf() subtracts once per entry.
    std::u32string scalars(text);
    std::sort(scalars.begin(), scalars.end());
    scalars.erase(std::unique(scalars.begin(), scalars.end()), scalars.end());
    if (scalars.size() > maximumCoveredScalars) {
        return sort(scalars, text.front(), family, pixelSize); // too long to count in a byte
    }
    SortKey key{family, pixelSize, coverageOf(scalars, text.front())};
    // A stored nullopt is an answer too: it spares another sort for clusters no font can start.
    if (const auto found = sorts_.find(key); found != sorts_.end()) {
        return found->second;
    }
    if (sorts_.size() >= maximumSorts) {
        sorts_.clear();
    }
    auto source = sort(scalars, text.front(), family, pixelSize);
    sorts_.emplace(std::move(key), source);
    return source;
}

} // namespace brisel
