#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <terminal/render/gl/glyph_atlas.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

struct LogLine {
    AtlasLogLevel level;
    std::string text;
};

class GlyphAtlasTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.valid()) << "no OpenGL 3.3 core context"; }

    std::unique_ptr<GlyphAtlas> make(int initial, int max,
                                     GlyphAtlasFormat format = GlyphAtlasFormat::grayscale) {
        return GlyphAtlas::make(gl.device(), initial, max, format,
                                [this](AtlasLogLevel level, const std::string& text) {
                                    logs.push_back({level, text});
                                });
    }
    /// Fills the atlas with one slot of its whole size: no shelf and no bottom room remain.
    static void fill(GlyphAtlas& atlas) {
        ASSERT_TRUE(atlas.allocate(atlas.size() - 2, atlas.size() - 2));
    }
    /// The texture read back with glGetTexImage.
    std::vector<std::uint8_t> texels(const GlyphAtlas& atlas) {
        return gl.device()->readTexture(atlas.texture(), atlas.pixelFormat());
    }
    static std::vector<std::uint8_t> copyOf(const GlyphAtlas& atlas) {
        return {atlas.data().begin(), atlas.data().end()};
    }

    testing::GlContext gl;
    std::vector<LogLine> logs;
};

// w x h pixels B, G, R, A with every byte of pixel (x, y) set from `value(x, y)`.
std::vector<std::uint8_t> bitmap(int w, int h, auto value) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto v = static_cast<std::uint8_t>(value(x, y));
            out.insert(out.end(), {v, v, v, v});
        }
    }
    return out;
}

TEST_F(GlyphAtlasTest, TheFirstSlotLiesInsideItsGutter) {
    auto atlas = make(1024, 4096);
    ASSERT_TRUE(atlas);
    EXPECT_FALSE(atlas->allocate(0, 5));
    EXPECT_FALSE(atlas->allocate(5, -1));
    EXPECT_EQ(atlas->nextX(), 0);
    EXPECT_EQ(atlas->rowHeight(), 0);
    EXPECT_FALSE(atlas->didReset());

    const auto region = atlas->allocate(10, 20);
    ASSERT_TRUE(region);
    EXPECT_EQ(*region, (AtlasRegion{1, 1, 10, 20}));
    EXPECT_EQ(atlas->nextX(), 12);
    EXPECT_EQ(atlas->nextY(), 0);
    EXPECT_EQ(atlas->rowHeight(), 22);
    EXPECT_EQ(atlas->size(), 1024);
    EXPECT_TRUE(logs.empty());
}

TEST_F(GlyphAtlasTest, ASlotThatDoesNotFitTheShelfOpensANewOne) {
    auto atlas = make(256, 256);
    ASSERT_TRUE(atlas->allocate(200, 10));
    const auto second = atlas->allocate(100, 30);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (AtlasRegion{1, 13, 100, 30}));
    EXPECT_EQ(atlas->rowHeight(), 32);
}

TEST_F(GlyphAtlasTest, AFullAtlasGrowsOnceAndKeepsItsContent) {
    auto atlas = make(1024, 4096);
    const auto first = atlas->allocate(4, 3);
    ASSERT_TRUE(first);
    atlas->write(*first, bitmap(4, 3, [](int x, int y) { return 10 * y + x + 1; }), 4, 3);
    // The rest of the shelf, tall enough that no shelf fits below it.
    ASSERT_TRUE(atlas->allocate(1010, 1020));
    const int before = atlas->size();
    const auto region = atlas->allocate(10, 10);
    ASSERT_TRUE(region);
    EXPECT_EQ(before, 1024);
    EXPECT_EQ(atlas->size(), 2048);
    EXPECT_FALSE(atlas->didReset());
    EXPECT_EQ(region->x, 1);
    EXPECT_EQ(region->y, 1 + 1022); // the new shelf under the tallest slot
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, AtlasLogLevel::info);
    EXPECT_EQ(logs[0].text, "glyph atlas (grayscale) grow: 1024 -> 2048");
    // The old glyph keeps its texels (bottom row first) in the top-left quarter...
    EXPECT_EQ(atlas->data()[1 * 2048 + 1], 21);
    EXPECT_EQ(atlas->data()[3 * 2048 + 1], 1);
    // ... and the texture holds exactly the CPU copy after the one full upload.
    EXPECT_EQ(texels(*atlas), copyOf(*atlas));
}

// Held uploads (a frame holds them while it builds its rows, each row again inside): what was
// written goes up at the last release, and an atlas that grows meanwhile is made from its copy,
// so the texture never misses a glyph placed before the growth.
TEST_F(GlyphAtlasTest, HeldWritesGoUpAtTheLastReleaseThroughGrowthsAndResets) {
    struct Case {
        const char* name;
        int initial;
        int max;
        int fills; // each makes the next glyph grow (or reset) the atlas
        int sizeAfter;
        std::vector<std::string> logs;
    };
    const Case cases[] = {
        {"two growths",
         256,
         1024,
         2,
         1024,
         {"glyph atlas (grayscale) grow: 256 -> 512", "glyph atlas (grayscale) grow: 512 -> 1024"}},
        {"a reset",
         256,
         256,
         1,
         256,
         {"glyph atlas (grayscale) reset at size 256: glyph working set exceeds capacity"}},
    };
    const auto glyph = [](int seed) {
        return bitmap(6, 4, [seed](int x, int y) { return seed + 8 * y + x; });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        auto atlas = make(c.initial, c.max);
        atlas->holdUploads();
        atlas->holdUploads();
        int seed = 1;
        for (int round = 0; round < c.fills; ++round, seed += 40) {
            const auto region = atlas->allocate(6, 4);
            ASSERT_TRUE(region);
            atlas->write(*region, glyph(seed), 6, 4);
            // The rest of the atlas, so that the next glyph grows it (or resets it).
            ASSERT_TRUE(atlas->allocate(atlas->size() - 10, 1));
            ASSERT_TRUE(atlas->allocate(atlas->size() - 2,
                                        atlas->size() - atlas->nextY() - 2 - atlas->rowHeight()));
        }
        const auto last = atlas->allocate(6, 4);
        ASSERT_TRUE(last);
        atlas->write(*last, glyph(seed), 6, 4);
        EXPECT_EQ(atlas->size(), c.sizeAfter);
        std::vector<std::string> lines;
        lines.reserve(logs.size());
        for (const LogLine& line : logs) {
            lines.push_back(line.text);
        }
        EXPECT_EQ(lines, c.logs);
        atlas->releaseUploads();
        EXPECT_NE(texels(*atlas), copyOf(*atlas)) << "the last glyph waits for the outer release";
        atlas->releaseUploads();
        EXPECT_EQ(texels(*atlas), copyOf(*atlas));
    }
}

TEST_F(GlyphAtlasTest, AFullAtlasAtItsLimitResetsWithOneErrorLine) {
    auto atlas = make(1024, 1024);
    fill(*atlas);
    const auto region = atlas->allocate(10, 10);
    ASSERT_TRUE(region);
    EXPECT_TRUE(atlas->didReset());
    EXPECT_EQ(*region, (AtlasRegion{1, 1, 10, 10}));
    fill(*atlas);
    ASSERT_TRUE(atlas->allocate(10, 10));
    ASSERT_EQ(logs.size(), 1u) << "the latch holds until the next growth";
    EXPECT_EQ(logs[0].level, AtlasLogLevel::error);
    EXPECT_EQ(logs[0].text,
              "glyph atlas (grayscale) reset at size 1024: glyph working set exceeds capacity");
    atlas->allocate(5, 5);
    EXPECT_FALSE(atlas->didReset()) << "didReset is the last allocation's";
}

TEST_F(GlyphAtlasTest, AFrozenFullAtlasRefusesAndLogsOnceUntilItGrows) {
    auto atlas = make(256, 1024, GlyphAtlasFormat::bgra);
    fill(*atlas);
    atlas->setFrozen(true);
    EXPECT_FALSE(atlas->allocate(10, 10));
    EXPECT_FALSE(atlas->allocate(10, 10));
    EXPECT_EQ(atlas->size(), 256);
    EXPECT_FALSE(atlas->didReset());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, AtlasLogLevel::fault);
    EXPECT_EQ(logs[0].text,
              "glyph atlas (bgra) frozen and full; glyphs will be skipped this frame");

    atlas->setFrozen(false);
    ASSERT_TRUE(atlas->allocate(10, 10)); // grows to 512
    EXPECT_EQ(atlas->size(), 512);
    ASSERT_TRUE(atlas->allocate(498, 250)); // the rest of the new shelf, to the bottom
    atlas->setFrozen(true);
    EXPECT_FALSE(atlas->allocate(10, 10));
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[2].level, AtlasLogLevel::fault);
}

TEST_F(GlyphAtlasTest, AGlyphWiderThanTheLimitIsRefusedSilently) {
    auto atlas = make(1024, 8192);
    ASSERT_TRUE(atlas->allocate(10, 10));
    EXPECT_FALSE(atlas->allocate(9000, 10));
    EXPECT_FALSE(atlas->didReset());
    EXPECT_EQ(atlas->size(), 1024);
    EXPECT_TRUE(logs.empty());
}

TEST_F(GlyphAtlasTest, GrayscaleKeepsCoverageBgraKeepsBytesBottomRowFirst) {
    auto gray = make(256, 256);
    auto color = make(256, 256, GlyphAtlasFormat::bgra);
    // Row 0 (top) opaque white, row 1 half covered, row 2 empty.
    std::vector<std::uint8_t> pixels = {255, 255, 255, 255, 128, 128, 128, 128, 0, 0, 0, 0};
    const auto g = gray->allocate(1, 3);
    gray->write(*g, pixels, 1, 3);
    EXPECT_EQ(gray->data()[static_cast<std::size_t>(g->y) * 256 + 1], 0);
    EXPECT_EQ(gray->data()[static_cast<std::size_t>(g->y + 1) * 256 + 1], 128);
    EXPECT_EQ(gray->data()[static_cast<std::size_t>(g->y + 2) * 256 + 1], 255);

    const std::vector<std::uint8_t> bgra = {10, 20, 30, 40};
    const auto c = color->allocate(1, 1);
    color->write(*c, bgra, 1, 1);
    const std::size_t at = (static_cast<std::size_t>(c->y) * 256 + 1) * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(color->data().begin() + static_cast<long>(at),
                                        color->data().begin() + static_cast<long>(at) + 4),
              bgra);
    EXPECT_EQ(texels(*gray), copyOf(*gray));
    // The colour texture reads back as B, G, R, A like its CPU copy.
    EXPECT_EQ(gl.device()->readTexture(color->texture(), GlPixelFormat::bgra8), copyOf(*color));
}

TEST_F(GlyphAtlasTest, TheGutterRepeatsEdgesAndIsClippedAtTheTextureEdge) {
    auto atlas = make(256, 256);
    const auto region = atlas->allocate(2, 2);
    // Bitmap rows (top first): [1 2] [3 4]; stored bottom first: row y = [3 4].
    atlas->write(*region, bitmap(2, 2, [](int x, int y) { return 2 * y + x + 1; }), 2, 2);
    const auto at = [&](int x, int y) {
        return atlas->data()[static_cast<std::size_t>(y) * 256 + x];
    };
    EXPECT_EQ(at(0, 0), 3); // corner repeats the corner texel
    EXPECT_EQ(at(1, 0), 3);
    EXPECT_EQ(at(2, 0), 4);
    EXPECT_EQ(at(3, 0), 4);
    EXPECT_EQ(at(0, 2), 1);
    EXPECT_EQ(at(3, 3), 2);
    // A region against the right and bottom edges: nothing is written beyond the texture.
    ASSERT_TRUE(atlas->allocate(250, 1)); // the rest of the first shelf
    const auto edge = atlas->allocate(254, 250);
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->x + edge->width + 1, 256);
    EXPECT_EQ(edge->y + edge->height + 1, 256);
    atlas->write(*edge, bitmap(254, 250, [](int, int) { return 7; }), 254, 250);
    EXPECT_EQ(at(255, 255), 7);
    EXPECT_EQ(at(0, 4), 7);
    EXPECT_EQ(atlas->data().size(), 256u * 256u);
    EXPECT_EQ(texels(*atlas), copyOf(*atlas));
}

// Rows straight from a rendered glyph (a coverage mask, or B, G, R, A with a padded stride) give
// the texels, gutter and upload of `write` with the bitmap made from them; a mask has no place
// in the colour atlas.
TEST_F(GlyphAtlasTest, RowsOfARenderedGlyphStoreWhatItsBitmapStores) {
    constexpr int w = 5;
    constexpr int h = 3;
    const auto value = [](int x, int y) { return 40 * y + 7 * x + 1; };
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> bgra;
    constexpr std::size_t bgraStride = w * 4 + 12;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            mask.push_back(static_cast<std::uint8_t>(value(x, y)));
            const auto v = static_cast<std::uint8_t>(value(x, y));
            bgra.insert(bgra.end(),
                        {static_cast<std::uint8_t>(v / 4), static_cast<std::uint8_t>(v / 2), v, v});
        }
        bgra.resize(bgraStride * static_cast<std::size_t>(y + 1), 0xEE);
    }
    std::vector<std::uint8_t> bgraBitmap;
    for (int y = 0; y < h; ++y) {
        const auto* row = bgra.data() + bgraStride * static_cast<std::size_t>(y);
        bgraBitmap.insert(bgraBitmap.end(), row, row + w * 4);
    }
    struct Case {
        GlyphAtlasFormat format;
        const std::vector<std::uint8_t>* rows;
        std::size_t stride;
        int bytes;
        std::vector<std::uint8_t> bitmap;
    };
    const Case cases[] = {
        {GlyphAtlasFormat::grayscale, &mask, w, 1, bitmap(w, h, value)},
        {GlyphAtlasFormat::grayscale, &bgra, bgraStride, 4, bgraBitmap},
        {GlyphAtlasFormat::bgra, &bgra, bgraStride, 4, bgraBitmap},
    };
    for (const Case& c : cases) {
        auto byRows = make(256, 256, c.format);
        auto byBitmap = make(256, 256, c.format);
        for (GlyphAtlas* atlas : {byRows.get(), byBitmap.get()}) {
            ASSERT_TRUE(atlas->allocate(30, 9)); // the glyph lies inside, clear of the edges
        }
        const auto region = byRows->allocate(w, h);
        ASSERT_EQ(region, byBitmap->allocate(w, h));
        EXPECT_TRUE(byRows->writeRows(*region, c.rows->data(), c.stride, c.bytes, w, h));
        byBitmap->write(*region, c.bitmap, w, h);
        EXPECT_EQ(copyOf(*byRows), copyOf(*byBitmap)) << c.bytes << " bytes a pixel";
        EXPECT_EQ(texels(*byRows), copyOf(*byRows));
        EXPECT_FALSE(byRows->writeRows(*region, c.rows->data(), c.stride, c.bytes, w + 1, h));
    }
    auto color = make(256, 256, GlyphAtlasFormat::bgra);
    const auto region = color->allocate(w, h);
    EXPECT_FALSE(color->writeRows(*region, mask.data(), w, 1, w, h));
    EXPECT_EQ(copyOf(*color), std::vector<std::uint8_t>(color->data().size(), 0));
}

struct LimitCase {
    const char* name;
    const char* value;
    int color;
    int gray;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class AtlasLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(AtlasLimit, FollowsTheEnvironmentValue) {
    const LimitCase& c = GetParam();
    EXPECT_EQ(atlasSizeLimit(c.value, 16384, true), c.color);
    EXPECT_EQ(atlasSizeLimit(c.value, 16384, false), c.gray);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AtlasLimit,
    ::testing::Values(LimitCase{"unset", nullptr, 4096, 8192}, LimitCase{"small", "100", 256, 256},
                      LimitCase{"above_cap", "20000", 16384, 16384},
                      LimitCase{"plus", "+4096", 4096, 4096}, LimitCase{"negative", "-1", 256, 256},
                      LimitCase{"empty", "", 4096, 8192}, LimitCase{"suffix", "4k", 4096, 8192},
                      LimitCase{"space", " 4096", 4096, 8192},
                      LimitCase{"overflow", "99999999999999999999", 4096, 8192}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtlasLimitDevice, TheDeviceTextureLimitCapsTheValue) {
    EXPECT_EQ(atlasSizeLimit("20000", 8192, true), 8192);
    EXPECT_EQ(atlasSizeLimit("20000", 32768, false), 16384);
}

TEST_F(GlyphAtlasTest, TheEnvironmentIsReadEachTime) {
    ::setenv("BRISEL_ATLAS_MAX", "512", 1);
    EXPECT_EQ(GlyphAtlas::maxAtlasSize(*gl.device(), true), 512);
    auto atlas = make(1024, GlyphAtlas::maxAtlasSize(*gl.device(), false));
    EXPECT_EQ(atlas->size(), 512);
    ::unsetenv("BRISEL_ATLAS_MAX");
    EXPECT_EQ(GlyphAtlas::maxAtlasSize(*gl.device(), true), 4096);
    EXPECT_EQ(GlyphAtlas::maxAtlasSize(*gl.device(), false), 8192);
}

} // namespace
} // namespace brisel
