/*
 * Pins the arithmetic that turns font measurements into a terminal cell, and the choice of the
 * face that draws a text. Cell sizes are checked first with invented metrics that can be worked by
 * hand, then with a real font, where the formula is recomputed beside the call. Fallback choices
 * are compared with what the fc-match program prints, so they depend on that program and on the
 * installed fonts. Tests that open fonts build their own FontService, so no fallback cache carries
 * over between them.
 */
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <terminal/text/cell_metrics.h>
#include <terminal/text/font_service.h>

#include "text_fixture.h"

namespace brisel {
namespace {

struct MetricCase {
    const char* name;
    FaceMetrics metrics;
    double scale;
    double spacing;
    CellSize expected;
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const MetricCase& c, std::ostream* out) { *out << c.name; }
};

class InjectedMetrics : public ::testing::TestWithParam<MetricCase> {};

TEST_P(InjectedMetrics, GiveTheCellSize) {
    const auto& c = GetParam();
    EXPECT_EQ(computeCellDimension(c.metrics, c.scale, c.spacing), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InjectedMetrics,
    ::testing::Values(
        MetricCase{"WidthSnapsToDevicePixels", {9.5, 2.5, 0, 7.2246}, 2, 1.2, {7.0, 15.0}},
        MetricCase{"UnspacedHeight", {9.5, 2.5, 0, 7.2246}, 2, 1.0, {7.0, 12.0}},
        MetricCase{"HalfRoundsAwayFromZero", {9, 3, 0, 7.5}, 1, 1.0, {8.0, 12.0}},
        MetricCase{"TinyAdvanceIsOnePoint", {9, 3, 0, 0.3}, 1, 1.0, {1.0, 12.0}},
        MetricCase{"HugeLineIsCapped", {9000, 1000, 0, 7}, 1, 1.0, {7.0, 8192.0}}),
    [](const auto& info) { return std::string(info.param.name); });

class PinnedFont : public ::testing::TestWithParam<double> {};

// DejaVu Sans Mono 13 px: the cell in device pixels is whole at every scale.
TEST_P(PinnedFont, CellTimesScaleIsWholePixels) {
    testing::ensureGuiApplication();
    FontService fonts;
    const FontSet set = fonts.fontSet(testing::dejaVu(13));
    // A substituted family would make the advance below meaningless, so the test stops here.
    ASSERT_EQ(set.normal->family(), "DejaVu Sans Mono");
    const FaceMetrics m = FaceMetrics::of(*set.normal);
    // DejaVu Sans Mono's advance is 1233/2048 em.
    EXPECT_NEAR(m.advance, 13 * 1233.0 / 2048, 1e-6);
    const double scale = GetParam();
    const CellSize cell = computeCellDimension(m, scale, 1.0);
    // Dividing by the scale and multiplying back can lose the last bit, hence the comparison with
    // a few units of tolerance.
    EXPECT_DOUBLE_EQ(cell.width * scale, std::round(cell.width * scale));
    EXPECT_DOUBLE_EQ(cell.height * scale, std::round(cell.height * scale));
    // The advance is about 7.827, so scale 1.25 gives round(9.783) / 1.25 = 8, and the other three
    // scales also come to 8.
    EXPECT_EQ(cell.width, std::round(m.advance * scale) / scale);
    EXPECT_EQ(cell.height, std::ceil(std::ceil(m.ascent + m.descent + m.leading) * scale) / scale);
}

INSTANTIATE_TEST_SUITE_P(Scales, PinnedFont, ::testing::Values(1.0, 1.25, 1.5, 2.0),
                         [](const auto& info) {
                             // Test names may not hold a dot, so 1.25 becomes Scale125.
                             return "Scale" + std::to_string(static_cast<int>(info.param * 100));
                         });

TEST(FontSet, StylesAreFacesOfTheSameFamily) {
    testing::ensureGuiApplication();
    FontService fonts;
    const FontSet set = fonts.fontSet(testing::dejaVu(13));
    // The face handles are compared, not their names, since all four styles share one family name.
    EXPECT_NE(set.bold, set.normal);
    EXPECT_NE(set.italic, set.normal);
    EXPECT_NE(set.boldItalic, set.bold);
    for (const auto* face : {&set.bold, &set.italic, &set.boldItalic}) {
        EXPECT_EQ((*face)->family(), "DejaVu Sans Mono");
    }
    EXPECT_EQ(set.face(true, true), set.boldItalic);
}

TEST(FontSet, AFamilyWithoutItalicsUsesTheNormalFace) {
    testing::ensureGuiApplication();
    FontService fonts;
    QFont cjk(QStringLiteral("Noto Sans Mono CJK SC"));
    cjk.setPixelSize(13);
    const FontSet set = fonts.fontSet(cjk);
    EXPECT_EQ(set.italic, set.normal);
}

/// The file fc-match -s ranks first for the base family with the character's charset.
std::string fcMatchFirstFile(char32_t c) {
    char command[160];
    // The doubled percent sign and backslash reach fc-match as its own format string, while the
    // character goes in as bare hex, such as charset=4e2d.
    std::snprintf(command, sizeof command,
                  "fc-match -s 'DejaVu Sans Mono:pixelsize=13:charset=%x' --format '%%{file}\\n'",
                  static_cast<unsigned>(c));
    // The deleter closes the pipe on every return and is skipped when popen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
    char line[512] = {};
    // A failed command yields an empty string, which then shows up as a path mismatch in the
    // caller.
    if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return {};
    }
    std::string file(line);
    while (!file.empty() && (file.back() == '\n' || file.back() == '\r')) {
        file.pop_back();
    }
    return file;
}

struct FallbackCase {
    const char* name;
    std::u32string text;
    friend void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }
};

class Fallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(Fallback, FollowsFontconfigsOrder) {
    testing::ensureGuiApplication();
    FontService fonts;
    const FontSet set = fonts.fontSet(testing::dejaVu(13));
    const auto face = fonts.fallbackFont(GetParam().text, set.normal);
    // Just the first scalar is asked about, so the family sequence must land on the face ranked
    // first for U+1F468.
    EXPECT_EQ(face->source().path, fcMatchFirstFile(GetParam().text.front()));
    EXPECT_EQ(fonts.fallbackFont(GetParam().text, set.normal), face) << "cached";
}

INSTANTIATE_TEST_SUITE_P(
    Characters, Fallback,
    ::testing::Values(FallbackCase{"Latin", U"A"}, FallbackCase{"Han", U"\u4e2d"},
                      FallbackCase{"Hiragana", U"\u3042"}, FallbackCase{"Emoji", U"\U0001F600"},
                      FallbackCase{"ZwjFamily", U"\U0001F468\u200D\U0001F469\u200D\U0001F467"},
                      FallbackCase{"Arabic", U"\u0628"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fallback, ABaseFaceThatDrawsTheTextIsItsOwnFallback) {
    testing::ensureGuiApplication();
    FontService fonts;
    const FontSet set = fonts.fontSet(testing::dejaVu(13));
    // The accent is part of the question too: the base face is returned because it draws both
    // scalars.
    EXPECT_EQ(fonts.fallbackFont(U"e\u0301", set.normal), set.normal);
    EXPECT_NE(fonts.fallbackFont(U"\u4e2d", set.normal), set.normal);
}

TEST(Fallback, CacheIsEmptiedWholesaleAtItsLimit) {
    testing::ensureGuiApplication();
    FontService fonts;
    const FontSet set = fonts.fontSet(testing::dejaVu(13));
    // Each new scalar is a new key, so the count climbs until the cache is exactly full.
    for (char32_t c = 0x41; fonts.fallbackCacheCount() < FontService::maximumFallbackEntries; ++c) {
        fonts.fallbackFont(std::u32string(1, c), set.normal);
    }
    // Beyond the scalars that filled the cache.
    fonts.fallbackFont(U"\U0001F600", set.normal);
    // The entry that finds the cache full clears it and is then stored itself, which leaves one
    // rather than zero.
    EXPECT_EQ(fonts.fallbackCacheCount(), 1u);
}

TEST(GlyphFit, WideGlyphIsScaledAndCentred) {
    const CellSize cell{7, 15};
    const FaceMetrics normal{11, 3, 0, 7};
    // 3 cells wide in a 2-cell run, fitting in height.
    const auto fit = wideGlyphOffset({21, {0, 0, 21, 10}}, 2, cell, normal);
    // The run is 2 * 7 = 14 wide, so a 21 wide glyph shrinks by 14 / 21 and the centring offset
    // becomes 0.
    EXPECT_DOUBLE_EQ(fit.scale, 2.0 / 3);
    EXPECT_DOUBLE_EQ(fit.dx, (14 - 21 * fit.scale) / 2);
    const auto tiny = wideGlyphOffset({500, {0, 0, 500, 500}}, 2, cell, normal);
    // Fitting 500 into 14 would need 0.028, but the scale stops at 0.1.
    EXPECT_DOUBLE_EQ(tiny.scale, 0.1);
    // A single-column glyph and a missing cell size both give the default fit; a 7 wide glyph in
    // two columns is moved by (14 - 7) / 2 = 3.5 and not enlarged.
    EXPECT_EQ(wideGlyphOffset({7, {0, 0, 7, 7}}, 1, cell, normal), GlyphSlotFit{});
    EXPECT_EQ(wideGlyphOffset({7, {0, 0, 7, 7}}, 2, std::nullopt, normal), GlyphSlotFit{});
    EXPECT_EQ(wideGlyphOffset({7, {0, 0, 7, 7}}, 2, cell, normal), (GlyphSlotFit{3.5, 0, 1}));
}

} // namespace
} // namespace brisel

namespace brisel {
namespace {

TEST(FontService, FacesOutliveTheService) {
    testing::ensureGuiApplication();
    FontSet set;
    {
        FontService fonts;
        set = fonts.fontSet(testing::dejaVu(13));
    }
    // The service is gone by now, so the face has to keep alive whatever it needs for measuring.
    EXPECT_GT(set.normal->advanceOfW(), 7);
}

} // namespace
} // namespace brisel
