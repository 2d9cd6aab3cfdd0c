// The resolver shares one fontconfig sort among clusters that every font covers alike; each
// cluster must still get the font a sort of its own gives (the reference below).
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fallback_resolver.h"
#include "fc_pattern.h"
#include "text_fixture.h"

namespace brisel {
namespace {

const std::string family = "DejaVu Sans Mono";
constexpr double pixelSize = 13;

/// One sort per cluster: the first sorted font that has the cluster's first scalar.
std::optional<std::pair<std::string, int>> ownSort(const std::u32string& text) {
    std::unique_ptr<FcCharSet, CharSetDeleter> charset(FcCharSetCreate());
    for (char32_t c : text) {
        FcCharSetAddChar(charset.get(), c);
    }
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddDouble(pattern.get(), FC_PIXEL_SIZE, pixelSize);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset.get());
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
        FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
        FcCharSet* has = nullptr;
        if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
            FcCharSetHasChar(has, text.front())) {
            return std::pair(stringOf(sorted->fonts[i], FC_FILE),
                             intOf(sorted->fonts[i], FC_INDEX, 0));
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, int>> resolved(FallbackResolver& resolver,
                                                    const std::u32string& text) {
    const auto source = resolver.resolve(text, family, pixelSize);
    return source ? std::optional(std::pair(source->path, source->index)) : std::nullopt;
}

TEST(FallbackResolver, ScalarsAcrossUnicodeGetTheFontOfTheirOwnSort) {
    testing::ensureGuiApplication();
    FallbackResolver resolver;
    std::vector<char32_t> scalars;
    for (char32_t c = 0x20; c < 0x30000; c += 211) {
        scalars.push_back(c);
    }
    // Neighbours share a sort, so a coverage that stands for too little shows here.
    for (char32_t c = 0x1F300; c < 0x1FA00; c += 13) {
        scalars.push_back(c);
    }
    for (char32_t c = 0x4E00; c < 0x4E40; ++c) {
        scalars.push_back(c);
    }
    for (char32_t c : scalars) {
        const std::u32string text(1, c);
        EXPECT_EQ(resolved(resolver, text), ownSort(text)) << std::hex << "U+" << unsigned(c);
    }
    EXPECT_LT(resolver.sortCount(), scalars.size() / 2) << "clusters alike share a sort";
}

struct ClusterCase {
    const char* name;
    std::u32string text;
    friend void PrintTo(const ClusterCase& c, std::ostream* out) { *out << c.name; }
};

/// A base letter under every combining mark of U+0300 to U+036F and then some: more
/// scalars than a coverage counts.
std::u32string overlongCluster() {
    std::u32string text = U"\u0628";
    for (char32_t c = 0x300; c < 0x300 + FallbackResolver::maximumCoveredScalars + 4; ++c) {
        text.push_back(c);
    }
    return text;
}

const std::vector<ClusterCase>& clusterCases() {
    static const std::vector<ClusterCase> cases{
        {"OverlongCluster", overlongCluster()},
        {"LatinBeforeHan", U"a\u4e2d"},
        {"HanBeforeLatin", U"\u4e2da"},
        {"LatinBeforeArabic", U"a\u0628"},
        {"LatinBeforeEmoji", U"a\U0001F600"},
        // No font has both: the same sort, and the first scalar picks the font.
        {"HanBeforeArabic", U"\u4e2d\u0628"},
        {"ArabicBeforeHan", U"\u0628\u4e2d"},
        {"HanAlone", U"\u4e2d"},
        {"ZwjFamily", U"\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"FlagPair", U"\U0001F1EF\U0001F1F5"},
        {"Keycap", U"1\uFE0F\u20E3"},
        {"ArabicWithMark", U"\u0628\u064E"},
        {"DevanagariConjunct", U"\u0915\u094D\u0937"},
        {"HangulJamo", U"\u1100\u1161\u11A8"},
        {"EmojiWithTextSelector", U"\u263A\uFE0E"},
        {"PrivateUse", U"\uE000"},
        {"Unassigned", U"\U000E0080"},
    };
    return cases;
}

class FallbackClusters : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(FallbackClusters, GetTheFontOfTheirOwnSort) {
    testing::ensureGuiApplication();
    FallbackResolver resolver;
    // Every case after every other, so a sort shared by mistake is found whatever the order.
    for (const ClusterCase& earlier : clusterCases()) {
        resolved(resolver, earlier.text);
    }
    EXPECT_EQ(resolved(resolver, GetParam().text), ownSort(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Texts, FallbackClusters, ::testing::ValuesIn(clusterCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisel
