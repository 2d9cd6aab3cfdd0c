#pragma once

// Which installed font draws a cluster a base face lacks: the first font in fontconfig's sort
// for the base family, size and the cluster's scalars that has the cluster's first scalar.
//
// A sort costs a substitution and the scoring of every installed font, and a screen of CJK or
// emoji asks for thousands of clusters. fontconfig's order depends on the cluster only through
// how many of its scalars each font lacks, so clusters alike in that, and in which fonts have
// their first scalar, for every font (a whole block of ideographs, say) share one sort. What each
// font covers is indexed by 256-scalar page, so a cluster costs a look-up per scalar and a bit test
// per font with that page.
//
// Thread: the GUI thread; nothing is locked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fontconfig/fontconfig.h>

#include <terminal/text/font_face.h>

#include "fc_pattern.h"

namespace brisel {

class FallbackResolver {
public:
    FallbackResolver() = default;
    FallbackResolver(const FallbackResolver&) = delete;
    FallbackResolver& operator=(const FallbackResolver&) = delete;

    /// The font for `text` (path, index, family; `pixelSize` copied), or none when no font
    /// has its first scalar.
    std::optional<FontFaceSource> resolve(const std::u32string& text, const std::string& family,
                                          double pixelSize);

    /// The colour font (fontconfig's colour property) that has `first`, for a cluster that
    /// asks for emoji presentation; none when no colour font has it. Not cached here.
    std::optional<FontFaceSource> resolveColour(char32_t first, double pixelSize);

    std::size_t sortCount() const { return sorts_.size(); }
    static constexpr std::size_t maximumSorts = 4096;
    /// Longer clusters are sorted each time.
    static constexpr std::size_t maximumCoveredScalars = 126;

private:
    struct ConfigRelease {
        void operator()(FcConfig* c) const { FcConfigDestroy(c); }
    };
    struct SortKey {
        std::string family;
        double pixelSize = 0;
        /// One byte per installed font: scalars of the cluster it lacks, and whether it has
        /// the first one.
        std::string coverage;
        friend bool operator==(const SortKey&, const SortKey&) = default;
    };
    struct SortKeyHash {
        std::size_t operator()(const SortKey& key) const;
    };

    /// Takes the current configuration's font list again when it changed.
    void follow();
    /// `scalars` distinct, at most `maximumCoveredScalars` of them.
    std::string coverageOf(const std::u32string& scalars, char32_t first) const;
    std::optional<FontFaceSource> sort(const std::u32string& scalars, char32_t first,
                                       const std::string& family, double pixelSize) const;
    enum class Colour : bool { any, only };
    /// The first font of fontconfig's sort for `pattern`, with the scalars and the size added,
    /// that has `first` (and is a colour font, for `Colour::only`).
    std::optional<FontFaceSource> firstSorted(Pattern pattern, const std::u32string& scalars,
                                              char32_t first, double pixelSize,
                                              Colour colour) const;

    std::unique_ptr<FcConfig, ConfigRelease> config_;
    /// What the font list was read from, to notice fonts added to a set.
    FcFontSet* sets_[2] = {nullptr, nullptr};
    int counts_[2] = {0, 0};
    struct PageCover {
        std::uint32_t font = 0;
        FcChar32 map[FC_CHARSET_MAP_SIZE] = {};
    };
    /// Per installed font, in the order fontconfig scores them: whether it has a charset.
    std::vector<bool> hasCharset_;
    /// By page (scalar / 256): the fonts with a scalar on it, and which.
    std::unordered_map<FcChar32, std::vector<PageCover>> pages_;
    std::unordered_map<SortKey, std::optional<FontFaceSource>, SortKeyHash> sorts_;
};

} // namespace brisel
