#include "fallback_resolver.h"

#include <algorithm>
#include <functional>

#include "fc_pattern.h"

namespace brisel {

std::size_t FallbackResolver::SortKeyHash::operator()(const SortKey& key) const {
    std::size_t h = std::hash<std::string>{}(key.coverage);
    h ^= std::hash<std::string>{}(key.family) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<double>{}(key.pixelSize) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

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
    charsets_.clear();
    for (int s = 0; s < 2; ++s) {
        sets_[s] = sets[s];
        counts_[s] = counts[s];
        for (int i = 0; i < counts[s]; ++i) {
            FcCharSet* charset = nullptr;
            const bool has =
                FcPatternGetCharSet(sets[s]->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch;
            charsets_.push_back(has ? charset : nullptr);
        }
    }
    sorts_.clear();
}

std::string FallbackResolver::coverageOf(const std::u32string& scalars, char32_t first) const {
    std::string out(charsets_.size(), '\xff'); // a font without a charset scores alike for all
    for (std::size_t i = 0; i < charsets_.size(); ++i) {
        if (charsets_[i] == nullptr) {
            continue;
        }
        int missing = 0;
        for (char32_t c : scalars) {
            missing += FcCharSetHasChar(charsets_[i], c) ? 0 : 1;
        }
        const bool hasFirst = FcCharSetHasChar(charsets_[i], first);
        out[i] = static_cast<char>((std::min(missing, 126) << 1) | (hasFirst ? 1 : 0));
    }
    return out;
}

std::optional<FontFaceSource> FallbackResolver::sort(const std::u32string& scalars, char32_t first,
                                                     const std::string& family,
                                                     double pixelSize) const {
    std::unique_ptr<FcCharSet, CharSetDeleter> charset(FcCharSetCreate());
    for (char32_t c : scalars) {
        FcCharSetAddChar(charset.get(), c);
    }
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddDouble(pattern.get(), FC_PIXEL_SIZE, pixelSize);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset.get());
    FcConfigSubstitute(config_.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
        FcFontSort(config_.get(), pattern.get(), FcFalse, nullptr, &result));
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
        FcCharSet* has = nullptr;
        if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch) {
            continue;
        }
        // The base scalar decides: marks and joiners may come from the same face anyway.
        if (FcCharSetHasChar(has, first)) {
            Pattern prepared(FcFontRenderPrepare(config_.get(), pattern.get(), sorted->fonts[i]));
            return sourceOf(prepared.get(), pixelSize);
        }
    }
    return std::nullopt;
}

std::optional<FontFaceSource>
FallbackResolver::resolve(const std::u32string& text, const std::string& family, double pixelSize) {
    if (text.empty()) {
        return std::nullopt;
    }
    follow();
    std::u32string scalars(text);
    std::sort(scalars.begin(), scalars.end());
    scalars.erase(std::unique(scalars.begin(), scalars.end()), scalars.end());
    SortKey key{family, pixelSize, coverageOf(scalars, text.front())};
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
