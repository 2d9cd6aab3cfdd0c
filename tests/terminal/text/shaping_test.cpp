/*
 * Checks how text becomes glyphs and glyphs become images. Shaped pieces are written out in the
 * same form as the output of the hb-shape program, so glyph ids and clusters are compared with a
 * second run of the shaper on the same font file. The image tests take a glyph id from a shaped
 * line and render it at several scales. Tests of the fixture share its service and base faces
 * within one test, and each test starts with new ones.
 */
#include <QImage>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <terminal/text/font_service.h>
#include <terminal/text/glyph_image.h>
#include <terminal/text/run_shaper.h>

#include "text_fixture.h"

namespace brisel {
namespace {

/// hb-shape's glyph ids and clusters for `utf8` in `face`, as "[id=cluster|...]".
std::string hbShape(const FontFace& face, const std::string& utf8) {
    // Path and text are put in single quotes for the shell, so neither may contain one. The index
    // picks the face in a file that holds several. Clusters count characters here but UTF-16 units
    // in ShapedPiece, so the two agree as long as no character needs a surrogate pair.
    const std::string command =
        "hb-shape --no-glyph-names --no-positions --direction=ltr --face-index=" +
        std::to_string(face.source().index) + " '" + face.source().path + "' '" + utf8 + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char line[4096] = {};
    // The empty string returned on failure cannot match piece(), which gives at least a pair of
    // brackets.
    if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return {};
    }
    std::string out(line);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

/// The same form for one shaped piece, clusters counted from the piece's first unit.
std::string piece(const ShapedPiece& p) {
    std::string out = "[";
    // The first glyph's cluster is taken off, so clusters 1 and 2 in the middle of a line become 0
    // and 1, as hb-shape counts for the same text alone.
    const int base = p.glyphs.empty() ? 0 : p.glyphs.front().cluster;
    for (std::size_t i = 0; i < p.glyphs.size(); ++i) {
        out += (i ? "|" : "") + std::to_string(p.glyphs[i].glyph) + "=" +
               std::to_string(p.glyphs[i].cluster - base);
    }
    return out + "]";
}

class Shaping : public ::testing::Test {
protected:
    // The service is a member and is built before this runs, so its constructor must not rely on
    // the application; opening fonts does.
    void SetUp() override {
        testing::ensureGuiApplication();
        set = fonts.fontSet(testing::dejaVu(13));
    }
    FontService fonts;
    FontSet set;
};

TEST_F(Shaping, ALatinRunMatchesHarfBuzzsReference) {
    const ShapedLine line = shapeText(fonts, u"e\u0301x fi", set.normal);
    ASSERT_EQ(line.pieces.size(), 1u);
    // The x is the third unit and the third character, so both sides give it cluster 2.
    EXPECT_EQ(piece(line.pieces[0]), hbShape(*set.normal, "e\u0301x fi"));
}

TEST_F(Shaping, TheRunSplitsWhereTheFaceChanges) {
    const ShapedLine line = shapeText(fonts, u"a\u4e2d\u6587b", set.normal);
    ASSERT_EQ(line.pieces.size(), 3u);
    EXPECT_EQ(line.pieces[0].face, set.normal);
    EXPECT_NE(line.pieces[1].face, set.normal);
    EXPECT_EQ(line.pieces[2].face, set.normal);
    // Clusters count from the start of the line, not of the piece: a is 0, the two Han characters
    // are 1 and 2, and b is 3.
    EXPECT_EQ(line.pieces[1].glyphs.front().cluster, 1);
    EXPECT_EQ(line.pieces[2].glyphs.front().cluster, 3);
    EXPECT_EQ(piece(line.pieces[1]), hbShape(*line.pieces[1].face, "\u4e2d\u6587"));
}

TEST_F(Shaping, AZwjSequenceStaysOneClusterInOneFace) {
    const std::u16string family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const ShapedLine line = shapeText(fonts, family, set.normal);
    // Splitting at the joiners would give several pieces and lose the ligature.
    ASSERT_EQ(line.pieces.size(), 1u);
    EXPECT_EQ(line.pieces[0].face->family(), "Noto Color Emoji");
    EXPECT_EQ(line.pieces[0].glyphs.size(), 1u) << "the family ligature";
}

TEST_F(Shaping, PlainTextIsOnePieceInAFaceThatDrawsIt) {
    // The widening to UTF-16 copies byte by byte, which holds for ASCII texts such as these.
    for (const std::string text : {"line 42 abc", "x", "{[(~)]}"}) {
        SCOPED_TRACE(text);
        const ShapedLine line =
            shapeText(fonts, std::u16string(text.begin(), text.end()), set.normal);
        ASSERT_EQ(line.pieces.size(), 1u);
        EXPECT_EQ(line.pieces[0].face, set.normal);
        EXPECT_EQ(piece(line.pieces[0]), hbShape(*set.normal, text));
    }
    // A tab must not send part of the line to another face.
    EXPECT_EQ(shapeText(fonts, u"a\tb", set.normal).pieces.size(), 1u) << "a control";
    // A face without the letters leaves them to a fallback.
    const FontFacePtr emoji =
        shapeText(fonts, u"\U0001F468\u200D\U0001F469\u200D\U0001F467", set.normal).pieces[0].face;
    // The base face is an emoji face here, so being the base is not enough to be chosen for
    // letters.
    const ShapedLine letters = shapeText(fonts, u"ab", emoji);
    ASSERT_EQ(letters.pieces.size(), 1u);
    EXPECT_NE(letters.pieces[0].face, emoji);
}

TEST_F(Shaping, ShortLinesAreCachedLongOnesAreNot) {
    LineCache cache;
    const auto a = cache.cachedLine(fonts, u"abc", set.normal);
    EXPECT_EQ(cache.cachedLine(fonts, u"abc", set.normal), a);
    cache.cachedLine(fonts, u"123456789", set.normal);
    // The second abc adds no entry and the nine letters are not stored, so the count stays at one.
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(Shaping, GlyphImagesAreCoverageOrPremultipliedColour) {
    const ShapedLine latin = shapeText(fonts, u"W", set.normal);
    const GlyphImage w =
        renderGlyph(fonts.library(), *set.normal, latin.pieces[0].glyphs[0].glyph, 2, true);
    EXPECT_EQ(w.image.format(), QImage::Format_Alpha8);
    EXPECT_FALSE(w.isColor);
    EXPECT_GT(w.bearingY, 10) << "a capital at 26 px rises well above the baseline";
    // Scale 2 draws at 26 px, so the image should be near 2 * 7.83 = 15.7 wide; the tolerance
    // leaves room for the ink to differ from the advance.
    EXPECT_NEAR(w.image.width(), 2 * set.normal->advanceOfW(), 3);

    // Written for viewing; the result is not checked, so a failed save does not fail the test.
    w.image.save(QString::fromStdString(::testing::TempDir() + "glyph_W.png"));
}

// At scale 2 the expected height is 128 * 26 / 109, about 30.5 rows.
TEST_F(Shaping, ColourEmojiFaceRendersPremultipliedPixels) {
    const auto face = fonts.fallbackFont(U"\U0001F468\u200D\U0001F469\u200D\U0001F467", set.normal);
    ASSERT_EQ(face->family(), "Noto Color Emoji");
    const ShapedLine line =
        shapeText(fonts, u"\U0001F468\u200D\U0001F469\u200D\U0001F467", set.normal);
    const GlyphImage image =
        renderGlyph(fonts.library(), *face, line.pieces[0].glyphs[0].glyph, 2, true);
    ASSERT_TRUE(image.isColor);
    // Gathered into one flag, so a bad image gives one failure instead of one for each pixel.
    // Premultiplied means no channel exceeds alpha: half-transparent white is stored as 128 in all
    // four.
    bool premultiplied = true;
    for (int y = 0; y < image.image.height(); ++y) {
        for (int x = 0; x < image.image.width(); ++x) {
            const QRgb p = image.image.pixel(x, y);
            premultiplied = premultiplied && qRed(p) <= qAlpha(p) && qGreen(p) <= qAlpha(p) &&
                            qBlue(p) <= qAlpha(p);
        }
    }
    EXPECT_TRUE(premultiplied);
    // Scaled from the 109 px strike: its 128-row bitmaps come out a little taller than 26 px.
    EXPECT_NEAR(image.image.height(), 128 * 26 / 109.0, 1.5);
    image.image.save(QString::fromStdString(::testing::TempDir() + "glyph_emoji.png"));
}

TEST_F(Shaping, AColourGlyphDecodedOnceIsTheOneEachScaleRenders) {
    const std::u32string family = U"\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const auto face = fonts.fallbackFont(family, set.normal);
    ASSERT_TRUE(face->hasColor());
    const unsigned glyph =
        shapeText(fonts, u"\U0001F468\u200D\U0001F469\u200D\U0001F467", set.normal)
            .pieces[0]
            .glyphs[0]
            .glyph;
    // Scales 1 and 2 come back after others have been rendered, so a kept bitmap that had been
    // altered by an earlier scale would show up.
    for (double scale : {1.0, 2.0, 1.0, 1.5, 2.0}) {
        const GlyphImage again = renderGlyph(fonts.library(), *face, glyph, scale, true);
        // A service of its own opens its own face, which has rendered nothing yet.
        FontService other;
        const auto otherFace =
            other.fallbackFont(family, other.fontSet(testing::dejaVu(13)).normal);
        // The last argument differs from the call above, and the images have to match all the
        // same.
        const GlyphImage fresh = renderGlyph(other.library(), *otherFace, glyph, scale, false);
        EXPECT_TRUE(again.isColor) << scale;
        EXPECT_EQ(again.image, fresh.image) << scale;
        EXPECT_EQ(again.bearingX, fresh.bearingX) << scale;
        EXPECT_EQ(again.bearingY, fresh.bearingY) << scale;
    }
}

} // namespace
} // namespace brisel
