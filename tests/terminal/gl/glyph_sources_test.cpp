// The rasterizer, the shaper cache and the custom glyph bitmaps: what the atlases are filled
// from.

#include <QImage>
#include <string>

#include <gtest/gtest.h>

#include <terminal/render/gl/custom_glyph_bitmap.h>
#include <terminal/render/gl/glyph_rasterizer.h>
#include <terminal/render/gl/shaper_cache.h>
#include <terminal/text/glyph_image.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

// These tests check what fills the glyph atlases: FreeType glyph bitmaps, shaped text runs, and
// the shapes drawn in code for powerline, block and box characters. The fixture opens a text face
// at 13 pixels through the font service and a colour emoji face through a FreeType library of its
// own. Rasterized glyphs are compared with the CPU renderer pixel by pixel, shaping is checked
// through the cache's keys and eviction order, and drawn shapes are judged by the alpha of chosen
// pixels.
constexpr const char* notoEmojiPath = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

class GlyphSources : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its GUI application before a QFont is made and resolved.
        testing::ensureGuiApplication();
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(13);
        set = fonts.fontSet(font);
        ASSERT_TRUE(set.normal);
        emoji = FontFace::open(library, {notoEmojiPath, 0, 13, "Noto Color Emoji"});
        // A missing emoji font fails the test here instead of skipping it, and the test body does
        // not run.
        ASSERT_TRUE(emoji) << "fonts-noto-color-emoji is a test font";
    }
    // FreeType returns index 0 for a character that the face does not map.
    static unsigned glyphOf(const FontFace& face, char32_t c) {
        return FT_Get_Char_Index(face.ftFace(), c);
    }

    FontService fonts;
    FontSet set;
    // Declared before `emoji`, so the face is released before this handle to the library it was
    // opened with.
    SharedFreeType library = makeFreeTypeLibrary();
    FontFacePtr emoji;
};

// A space has a glyph index but no ink, so the result is empty rather than a bitmap without
// pixels.
TEST_F(GlyphSources, ASpaceHasNoBitmap) {
    const FreeTypeGlyphRasterizer rasterizer(fonts.library());
    EXPECT_FALSE(rasterizer.rasterize(*set.normal, glyphOf(*set.normal, U' '), 1));
}

TEST_F(GlyphSources, AGlyphKeepsTheCpuPathsCoverageWithItsBearingBelowTheBaseline) {
    FreeTypeGlyphRasterizer rasterizer(fonts.library());
    const unsigned g = glyphOf(*set.normal, U'g');
    for (const bool smoothing : {true, false}) {
        rasterizer.fontSmoothing = smoothing;
        const auto bitmap = rasterizer.rasterize(*set.normal, g, 2);
        ASSERT_TRUE(bitmap);
        EXPECT_FALSE(bitmap->isColor);
        EXPECT_LT(bitmap->bearingY, 0) << "the descender reaches below the baseline";
        const GlyphImage cpu = renderGlyph(fonts.library(), *set.normal, g, 2, smoothing);
        ASSERT_EQ(bitmap->width, cpu.image.width());
        ASSERT_EQ(bitmap->height, cpu.image.height());
        EXPECT_EQ(bitmap->bearingX, cpu.bearingX);
        // Here `bearingY` is the bottom edge measured upwards from the baseline, while the CPU
        // image gives its top edge. With a height of 20 and a bottom at -5, the CPU value must be
        // 15.
        EXPECT_EQ(bitmap->bearingY + bitmap->height, cpu.bearingY);
        for (int y = 0; y < bitmap->height; ++y) {
            for (int x = 0; x < bitmap->width; ++x) {
                // The bitmap has four bytes a pixel and no row padding, whereas a QImage pads its
                // rows, so the CPU side is read through `constScanLine`.
                const std::size_t at = (static_cast<std::size_t>(y) * bitmap->width + x) * 4;
                ASSERT_EQ(bitmap->pixels[at + 3], cpu.image.constScanLine(y)[x]) << x << "," << y;
                // In premultiplied white the colour bytes equal the alpha: coverage 128 is stored
                // as 128, not 255.
                ASSERT_EQ(bitmap->pixels[at], bitmap->pixels[at + 3]) << "white, premultiplied";
            }
        }
    }
}

struct EmojiCase {
    const char* name;
    char32_t scalar;
};

void PrintTo(const EmojiCase& c, std::ostream* os) {
    *os << c.name;
}

// `WithParamInterface` adds only the parameter. `TestWithParam` would bring in a second `Test`
// base beside the one from `GlyphSources`.
class EmojiColour : public GlyphSources, public ::testing::WithParamInterface<EmojiCase> {};

// A glyph from a colour bitmap is colour even when every pixel is grey (U+26AB, U+2B1B), so it
// is drawn untinted.
TEST_P(EmojiColour, AColourBitmapIsColour) {
    const FreeTypeGlyphRasterizer rasterizer(fonts.library());
    const auto bitmap = rasterizer.rasterize(*emoji, glyphOf(*emoji, GetParam().scalar), 1);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(bitmap->isColor);
}

INSTANTIATE_TEST_SUITE_P(Emoji, EmojiColour,
                         ::testing::Values(EmojiCase{"grinning_face", 0x1F600},
                                           EmojiCase{"medium_black_circle", 0x26AB},
                                           EmojiCase{"medium_white_circle", 0x26AA},
                                           EmojiCase{"black_large_square", 0x2B1B},
                                           EmojiCase{"black_heart", 0x1F5A4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlyphSources, TheShaperCacheEvictsByFirstInsertionAndNeverRefreshes) {
    ShaperCache cache(fonts);
    const auto first = cache.shape(u"k0", set.normal);
    ASSERT_TRUE(first);
    // With k0 already stored, the 2047 distinct texts k1 to k2047 fill the cache to exactly 2048
    // entries, so nothing is evicted yet.
    for (int i = 1; i < 2048; ++i) {
        cache.shape(u"k" + std::u16string(QString::number(i).toStdU16String()), set.normal);
        // k0 is looked up again midway. A least-recently-used cache would move it to the back and
        // later evict k1 instead.
        if (i == 1000) {
            EXPECT_EQ(cache.shape(u"k0", set.normal), first) << "a hit returns the stored run";
        }
    }
    EXPECT_EQ(cache.size(), 2048u);
    // The key holds the face's PostScript name, its pixel size and the text, but not the face
    // object.
    const ShaperKey oldest{postScriptName(*set.normal), 13, u"k0"};
    EXPECT_EQ(cache.order().front(), oldest);
    cache.shape(u"one more", set.normal);
    EXPECT_EQ(cache.size(), 2048u);
    EXPECT_FALSE(cache.contains(oldest)) << "the lookup at 1000 did not refresh it";
    EXPECT_EQ(cache.order().front().text, u"k1");
    EXPECT_EQ(cache.order().back().text, u"one more");
    EXPECT_FALSE(cache.shape(u"", set.normal));
}

TEST_F(GlyphSources, FacesWithOneNameAndSizeShareResults) {
    ShaperCache cache(fonts);
    const auto again = FontFace::open(library, set.normal->source());
    ASSERT_TRUE(again);
    ASSERT_NE(again.get(), set.normal.get());
    const auto a = cache.shape(u"abc", set.normal);
    // `again` is a different object with the same name and size, so this lookup must hit the entry
    // made through `set.normal` and add none.
    EXPECT_EQ(cache.shape(u"abc", again), a);
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(GlyphSources, CjkInDejaVuShapesInTheFallbackAndRightToLeftKeepsLogicalOrder) {
    ShaperCache cache(fonts);
    const auto cjk = cache.shape(u"a\u4E2D\u6587", set.normal);
    ASSERT_TRUE(cjk);
    ASSERT_EQ(cjk->glyphRuns.size(), 2u);
    EXPECT_EQ(cjk->glyphRuns[0].font, set.normal);
    EXPECT_NE(cjk->glyphRuns[1].font->family().find("CJK"), std::string::npos)
        << cjk->glyphRuns[1].font->family();
    // Glyph indices belong to one face, so the expected index is looked up in the fallback face of
    // this run, not in the normal face.
    EXPECT_EQ(cjk->glyphRuns[1].glyphs[0], glyphOf(*cjk->glyphRuns[1].font, 0x4E2D));
    EXPECT_EQ(cjk->glyphCount, 3u);
    EXPECT_EQ(cjk->stringIndices, (std::vector<int>{0, 1, 2}));

    const auto hebrew = cache.shape(u"\u05D0\u05D1\u05D2", set.normal);
    ASSERT_TRUE(hebrew);
    ASSERT_EQ(hebrew->glyphCount, 3u);
    // Visual order for right-to-left text would give 2, 1, 0. Here the indices rise together with
    // the x positions, so the first letter in the string is also the leftmost.
    EXPECT_EQ(hebrew->stringIndices, (std::vector<int>{0, 1, 2}));
    EXPECT_LT(hebrew->positions[0].x(), hebrew->positions[1].x());
    EXPECT_LT(hebrew->positions[1].x(), hebrew->positions[2].x());
}

TEST_F(GlyphSources, SegmentsAreShapedRunByRunAndEmptyOnesDropped) {
    ShaperCache cache(fonts);
    ViewLineSegment empty;
    ViewLineSegment two;
    two.text = u"abcd";
    two.utf16ToCellOrdinal = {0, 1, 2, 3};
    two.runs = {StyleRun{0, 2, nullptr}, StyleRun{2, 2, nullptr}};
    const auto shaped = shapeSegments({empty, two}, set.normal, cache);
    // The empty segment leaves no entry, so positions in the result need not match positions in
    // the input.
    ASSERT_EQ(shaped.size(), 1u);
    ASSERT_EQ(shaped[0].runs.size(), 2u);
    EXPECT_EQ(shaped[0].runs[1].utf16Offset, 2);
    EXPECT_EQ(shaped[0].runs[1].shaperRun->glyphRuns[0].font, set.normal)
        << "a run without a face takes the normal one";
}

/// Coverage (alpha) of a custom glyph's pixel, rows top first.
int coverage(const GlyphBitmap& b, int x, int y) {
    // In a bitmap 9 wide, pixel (4, 8) starts at byte (8 * 9 + 4) * 4 = 304, and its alpha is byte
    // 307.
    return b.pixels[(static_cast<std::size_t>(y) * b.width + x) * 4 + 3];
}

TEST_F(GlyphSources, ThePowerlineTriangleHasItsTipAtTheRoundedMiddle) {
    const auto b = drawCustomGlyphBitmap({0xE0B0, 9, 19, 0, true, 2});
    ASSERT_TRUE(b);
    for (int y = 0; y < 19; ++y) {
        EXPECT_GT(coverage(*b, 0, y), 100) << "flat side on the left, row " << y;
    }
    // 4.75 points rounded to whole pixels: the tip 10 pixels above the bottom edge.
    int best = 0;
    for (int y = 1; y < 19; ++y) {
        // The strict comparison keeps the upper row when two have equal coverage.
        if (coverage(*b, 8, y) > coverage(*b, 8, best)) {
            best = y;
        }
    }
    // At scale 2, 19 pixels are 9.5 points, so the middle is 4.75 points or 9.5 pixels up, rounded
    // to 10. Counted from the top, that is row 9.
    EXPECT_EQ(best, 19 - 10);
}

TEST_F(GlyphSources, TheHalfDiscsAreMirrorImages) {
    const auto right = drawCustomGlyphBitmap({0xE0B4, 10, 20, 0, true, 1});
    const auto left = drawCustomGlyphBitmap({0xE0B6, 10, 20, 0, true, 1});
    ASSERT_TRUE(right && left);
    for (int y = 0; y < 20; ++y) {
        EXPECT_GT(coverage(*right, 0, y), 100);
        EXPECT_GT(coverage(*left, 9, y), 100);
        for (int x = 0; x < 10; ++x) {
            // Column x of one disc faces column 9 - x of the other; the tolerance of 2 allows for
            // rounding in the antialiased edge.
            EXPECT_NEAR(coverage(*right, x, y), coverage(*left, 9 - x, y), 2) << x << "," << y;
        }
    }
}

TEST_F(GlyphSources, BlockElementsFillAtTheirAlphaAndSnapWithoutAntialiasing) {
    const auto full = drawCustomGlyphBitmap({0x2588, 8, 16, 0, false, 1});
    const auto shade = drawCustomGlyphBitmap({0x2592, 8, 16, 0, false, 1});
    ASSERT_TRUE(full && shade);
    EXPECT_EQ(coverage(*full, 3, 3), 255);
    EXPECT_NEAR(coverage(*shade, 3, 3), 128, 1);
    // A left half of 9 pixels: 4.5 pixels widened to 5 without antialiasing.
    const auto snapped = drawCustomGlyphBitmap({0x258C, 9, 16, 0, false, 1});
    const auto smooth = drawCustomGlyphBitmap({0x258C, 9, 16, 0, true, 1});
    ASSERT_TRUE(snapped && smooth);
    // Columns 0 to 4 are the five filled ones, so column 4 is opaque and column 5 empty. With
    // antialiasing, column 4 is only half covered, near 128, hence the wide bounds below.
    EXPECT_EQ(coverage(*snapped, 4, 8), 255);
    EXPECT_EQ(coverage(*snapped, 5, 8), 0);
    EXPECT_GT(coverage(*smooth, 4, 8), 64);
    EXPECT_LT(coverage(*smooth, 4, 8), 192);
}

TEST_F(GlyphSources, OtherCodePointsAndEmptyCellsHaveNoCustomGlyph) {
    EXPECT_FALSE(drawCustomGlyphBitmap({U'A', 8, 16, 1, false, 1}));
    // U+25A0 comes directly after the Block Elements range, which ends at U+259F, so it checks the
    // upper bound.
    EXPECT_FALSE(drawCustomGlyphBitmap({0x25A0, 8, 16, 1, false, 1}));
    EXPECT_FALSE(drawCustomGlyphBitmap({0x2588, 0, 16, 1, false, 1}));
    const auto box = drawCustomGlyphBitmap({0x2500, 8, 16, 1, false, 1});
    ASSERT_TRUE(box);
    // The middle of 16 rows is the border between rows 7 and 8, so the stroke may lie on either.
    // Two opaque rows would add up to 510, and a stroke elsewhere to 0.
    EXPECT_EQ(coverage(*box, 0, 8) + coverage(*box, 0, 7), 255) << "one whole-pixel stroke";
}

} // namespace
} // namespace brisel
