// Glyph, custom glyph, line image and kitty textures: what is cached, what is made again and
// what the atlases' growth and resets void.

#include <QImage>
#include <string>

#include <gtest/gtest.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

// GoogleTest builds a new fixture for each case, so the caches start empty and counts such as
// glyphCount() == 1 can be exact. Commands go in through screen.host, and its inline images are
// what the caches are asked about.
class TextureCachesTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the case's body from running, which is why caches() can
    // dereference the renderer without a check.
    void SetUp() override {
        ASSERT_TRUE(screen.gl.valid());
        ASSERT_TRUE(screen.renderer);
    }
    TextureCaches& caches() { return screen.renderer->caches(); }
    /// Straight R, G, B, A rows, top first: the first row red, the rest `rest`.
    static std::vector<std::uint8_t> pixels(int w, int h, std::array<std::uint8_t, 4> rest) {
        std::vector<std::uint8_t> out;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::array<std::uint8_t, 4> p =
                    y == 0 ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : rest;
                out.insert(out.end(), p.begin(), p.end());
            }
        }
        return out;
    }
    // Sends without displaying (a=t) and with replies silenced (q=2). The rgba vector must hold w
    // * h * 4 bytes to match the s and v keys.
    void transmit(int id, int w, int h, const std::vector<std::uint8_t>& rgba) {
        screen.host->feed(testing::kittyCommand("a=t,f=32,q=2,i=" + std::to_string(id) + ",s=" +
                                                    std::to_string(w) + ",v=" + std::to_string(h),
                                                testing::base64(rgba)));
    }
    /// Texel (x, y) of a texture, y counted from its bottom row.
    std::array<std::uint8_t, 4> texel(const GlTexture& texture, int x, int y) {
        // Reads the whole texture back on each call. In a texture 2 wide, (0, 2) starts at byte (2
        // * 2 + 0) * 4 = 16.
        const auto t = testing::readRgba(*screen.gl.device(), texture);
        const std::size_t at = (static_cast<std::size_t>(y) * texture.width() + x) * 4;
        return {t[at], t[at + 1], t[at + 2], t[at + 3]};
    }

    testing::GlScreen screen;
};

TEST_F(TextureCachesTest, AKittyRgbaImageIsUprightAndPremultiplied) {
    // The lower rows are blue 255 at alpha 128: premultiplied, blue becomes 255 * 128 / 255 = 128
    // and alpha stays 128.
    transmit(5, 2, 3, pixels(2, 3, {0, 0, 255, 128}));
    const auto texture = caches().kittyTexture(screen.host->inlineImages(), 5);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->width(), 2);
    EXPECT_EQ(texture->height(), 3);
    // The payload's first row is the picture's top: the texture's last row.
    EXPECT_EQ(texel(*texture, 0, 2), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    // Straight half-transparent blue becomes premultiplied.
    EXPECT_EQ(texel(*texture, 1, 0), (std::array<std::uint8_t, 4>{0, 0, 128, 128}));
    EXPECT_EQ(caches().kittyTexture(screen.host->inlineImages(), 5), texture) << "cached";
}

TEST_F(TextureCachesTest, AnImageResentUnderItsIdWithTheSameHeadGetsAFreshTexture) {
    // 4 x 8 pixels: the first 64 bytes (four rows) equal, the last row different.
    std::vector<std::uint8_t> before = pixels(4, 8, {0, 255, 0, 255});
    std::vector<std::uint8_t> after = before;
    // A row is 4 * 4 = 16 bytes, so bytes 112 to 127 are row 7, the bottom one. Its green turns
    // yellow, and texel (0, 0) shows it below.
    for (std::size_t i = 7 * 16; i < 8 * 16; i += 4) {
        after[i] = 255;
        after[i + 1] = 255;
    }
    transmit(9, 4, 8, before);
    const auto first = caches().kittyTexture(screen.host->inlineImages(), 9);
    ASSERT_TRUE(first);
    // This frame gives the signature a stamp to compare with. The stamp is copied by value because
    // the next build replaces the renderer's own.
    const DrawData warm = screen.build();
    const KittyCacheStamp stamp = screen.renderer->cacheSignature()->kittyStamp;
    transmit(9, 4, 8, after);
    const auto second = caches().kittyTexture(screen.host->inlineImages(), 9);
    ASSERT_TRUE(second);
    // The test still holds the first texture, so the second cannot be a new object at a reused
    // address and the pointers can be compared.
    EXPECT_NE(second, first);
    EXPECT_EQ(texel(*second, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 0, 255}));
    screen.build();
    EXPECT_FALSE(screen.renderer->cacheSignature()->kittyStamp == stamp)
        << "the store's generation moves the stamp, so the rows are built again";
    EXPECT_GT(screen.renderer->rowsBuiltLastFrame(), 0);
}

TEST_F(TextureCachesTest, ADeletedKittyImageLosesItsTextureAtTheNextFrame) {
    transmit(3, 1, 1, pixels(1, 1, {}));
    ASSERT_TRUE(caches().kittyTexture(screen.host->inlineImages(), 3));
    EXPECT_EQ(caches().kittyTextureCount(), 1u);
    // Deleting changes the store only. The cached texture remains until the build below drops it,
    // hence the count of 1 before and 0 after.
    screen.host->feed(testing::kittyCommand("a=d,d=I,i=3,q=2"));
    EXPECT_EQ(caches().kittyTextureCount(), 1u);
    screen.build();
    EXPECT_EQ(caches().kittyTextureCount(), 0u);
    EXPECT_FALSE(caches().kittyTexture(screen.host->inlineImages(), 3));
}

TEST_F(TextureCachesTest, ALineImageIsKeyedByItsSerialAndDroppedWithIt) {
    QImage picture(2, 2, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::blue);
    picture.setPixelColor(0, 0, Qt::red);
    auto image = std::make_shared<testing::PictureImage>(picture, 2, 2, 0);
    const auto texture = caches().imageTexture(image, picture);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texel(*texture, 0, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}))
        << "the picture's top-left pixel is the texture's top row";
    EXPECT_EQ(caches().imageTexture(image, picture), texture);
    std::weak_ptr<const GlTexture> watch = texture;
    image.reset();
    // A new image at the same address is another image.
    auto other = std::make_shared<testing::PictureImage>(picture, 2, 2, 0);
    EXPECT_NE(caches().imageTexture(other, picture), nullptr);
    other.reset();
    // Called directly, without a frame. Both images have lost their last reference in the test, so
    // their entries must go, even though the test still holds the first texture.
    caches().prune(screen.host->inlineImages());
    EXPECT_EQ(caches().imageTextureCount(), 0u);
}

TEST_F(TextureCachesTest, GlyphEntriesSurviveGrowthAndVanishWithAReset) {
    const FontFacePtr face = screen.host->textLayout().fontSet().normal;
    const unsigned a = FT_Get_Char_Index(face->ftFace(), 'A');
    const auto entry = caches().glyphEntry(face, 1, a);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->atlasKind, GlyphAtlasKind::grayscale);
    // Fills the row cache, so that finding it empty after the growth proves something.
    screen.build();
    ASSERT_FALSE(screen.renderer->rowCache().empty());
    // The reference is used across the growth: the atlas enlarges in place. With a size of 1024
    // and nextX at 100, the request below would be 922 by 1022, leaving no room for the block
    // glyph.
    GlyphAtlas& gray = caches().grayscaleAtlas();
    // Fill the rest of the atlas, then one more custom glyph makes it grow.
    ASSERT_TRUE(gray.allocate(gray.size() - gray.nextX() - 2, gray.size() - 2));
    const auto block = caches().customGlyphEntry(0x2588, 8, 16, 0, false, 1);
    ASSERT_TRUE(block);
    EXPECT_EQ(gray.size(), 2048);
    EXPECT_TRUE(caches().atlasInvalidatedDuringBuild());
    EXPECT_TRUE(screen.renderer->rowCache().empty()) << "coordinates moved: rows rebuilt";
    // The glyph keeps its texels, but their share of the atlas changes: texel 512 is at 0.5 of a
    // width of 1024 and at 0.25 of 2048. That is why entries survive while built rows do not.
    EXPECT_EQ(caches().glyphEntry(face, 1, a)->region, entry->region) << "kept after growth";
    caches().clearAtlasInvalidated();

    // At the limit the next overflow resets: both glyph caches empty, lookups rasterise again.
    ::setenv("BRISEL_ATLAS_MAX", "2048", 1);
    // The limit must be read while this screen is constructed, since the variable is unset
    // straight after to keep it from later cases. The fixture's own screen was made before it was
    // set.
    testing::GlScreen limited;
    ::unsetenv("BRISEL_ATLAS_MAX");
    TextureCaches& c = limited.renderer->caches();
    // One entry in each cache, so that the reset has something to empty in both.
    ASSERT_TRUE(c.glyphEntry(face, 1, a));
    ASSERT_TRUE(c.customGlyphEntry(0x2588, 8, 16, 0, false, 1));
    GlyphAtlas& g = c.grayscaleAtlas();
    ASSERT_TRUE(g.allocate(2046, 2046)); // grows to the limit and fills it
    // B finds a full atlas that may not grow, so the atlas resets and B is placed in the emptied
    // one. The count of 1 below is B alone; A has gone.
    EXPECT_TRUE(c.glyphEntry(face, 1, FT_Get_Char_Index(face->ftFace(), 'B')));
    EXPECT_TRUE(g.didReset());
    EXPECT_EQ(c.glyphCount(), 1u);
    EXPECT_EQ(c.customGlyphCount(), 0u);
}

TEST_F(TextureCachesTest, FacesWithOneNameAndSizeShareGlyphEntries) {
    const FontFacePtr face = screen.host->textLayout().fontSet().normal;
    // The twin is a separate object from a separate FreeType library, so a cache keyed by the
    // face's address would miss here.
    const auto twin = FontFace::open(makeFreeTypeLibrary(), face->source());
    ASSERT_TRUE(twin);
    const unsigned a = FT_Get_Char_Index(face->ftFace(), 'A');
    const auto first = caches().glyphEntry(face, 2, a);
    const int nextX = caches().grayscaleAtlas().nextX();
    const auto second = caches().glyphEntry(twin, 2, a);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->region, first->region);
    EXPECT_EQ(caches().grayscaleAtlas().nextX(), nextX) << "nothing rasterised again";
    EXPECT_EQ(caches().glyphCount(), 1u);
}

TEST_F(TextureCachesTest, AGlyphWithoutInkIsRememberedAsSuch) {
    const FontFacePtr face = screen.host->textLayout().fontSet().normal;
    const unsigned space = FT_Get_Char_Index(face->ftFace(), ' ');
    // FreeType returns index 0 for a character the font lacks, and that would test the
    // missing-glyph shape instead of a space.
    ASSERT_NE(space, 0u);
    const int nextX = caches().grayscaleAtlas().nextX();
    // The empty result is stored too: the lookup gives nothing, yet the count rises to 1, so later
    // lookups need not rasterise.
    EXPECT_FALSE(caches().glyphEntry(face, 1, space));
    EXPECT_EQ(caches().glyphCount(), 1u) << "known to have no ink";
    // A row of spaces rebuilt in every frame asks for nothing more.
    caches().queueGlyphs({{&face, 1, space, false}});
    EXPECT_FALSE(caches().glyphEntry(face, 1, space));
    EXPECT_EQ(caches().glyphCount(), 1u);
    EXPECT_EQ(caches().grayscaleAtlas().nextX(), nextX) << "no room taken";
}

TEST_F(TextureCachesTest, ACustomGlyphOfNoWidthIsNotMade) {
    EXPECT_FALSE(caches().customGlyphEntry(0x2588, 0, 16, 0, false, 1));
    // A has no custom drawing. Unlike the space above, neither refusal leaves an entry behind.
    EXPECT_FALSE(caches().customGlyphEntry(U'A', 8, 16, 0, false, 1));
    EXPECT_EQ(caches().customGlyphCount(), 0u);
}

} // namespace
} // namespace brisel
