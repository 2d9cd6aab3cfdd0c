// One row's GPU lists built from real emulator rows: positions against the row geometry
// (device pixels, y up from the view's bottom edge), colours, the lists things land in.

#include <QImage>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "gl_fixture.h"

namespace brisel {
namespace {

// Runs each test at scales 1 and 2. Expected values start from unscaled layout units and are
// multiplied by the scale, so a missing or doubled scaling step shows up at scale 2 even where
// scale 1 passes.
class RowDrawDataTest : public ::testing::TestWithParam<double> {
protected:
    // A fatal failure here keeps gtest from running the test body, so the tests can use the
    // renderer without checking it again.
    void SetUp() override { ASSERT_TRUE(screen.renderer); }
    double scale() const { return GetParam(); }
    // The cell size is in unscaled layout units. Tests multiply it by scale() to get device
    // pixels.
    double cw() const { return screen.host->textLayout().cellDimension()->width; }
    double ch() const { return screen.host->textLayout().cellDimension()->height; }
    /// Row `s`'s bottom edge in pixels.
    double bottom(int s) const { return (screen.host->bounds.height() - (s + 1) * ch()) * scale(); }
    // Builds the row afresh at the fixture's scale, so a test calls it again after changing the
    // screen.
    RowDrawData row(int s) { return screen.row(s, scale()); }
    static Rgba rgba(const QColor& c) { return cellColor(c); }

    testing::GlScreen screen;
};

TEST_P(RowDrawDataTest, ARowBeyondTheBufferIsEmpty) {
    // Nothing has been fed and the index lies far past the screen's rows. The result must be empty
    // lists, not a failure.
    const RowDrawData data = screen.renderer->buildRowDrawData(BufferRow(10'000), scale());
    EXPECT_TRUE(data.backgroundCells.empty() && data.glyphCellsGray.empty() &&
                data.decorationCells.empty() && data.otherImageDraws.empty());
}

TEST_P(RowDrawDataTest, BackgroundsOnlyWhereTheyDifferFromTheDefault) {
    screen.host->feed("ab\x1b[41mcd\x1b[0mef");
    const RowDrawData data = row(0);
    // The two red cells share one quad that starts at column 2 and is two cells wide. The cells
    // around them add none, though all six letters still give glyphs.
    ASSERT_EQ(data.backgroundCells.size(), 1u);
    const ColorCell& c = data.backgroundCells[0];
    EXPECT_FLOAT_EQ(c.position[0], static_cast<float>(2 * cw() * scale()));
    EXPECT_FLOAT_EQ(c.size[0], static_cast<float>(2 * cw() * scale()));
    EXPECT_FLOAT_EQ(c.position[1], static_cast<float>(bottom(0)));
    EXPECT_FLOAT_EQ(c.size[1], static_cast<float>(ch() * scale()));
    // Checks only that red is strong, so the test does not depend on the palette's exact shade.
    EXPECT_GT(c.color[0], 0.5f);
    EXPECT_EQ(data.glyphCellsGray.size(), 6u);

    // A selection paints its colour even over the default background.
    const std::int64_t r = screen.host->screen().screenRow(0).bufferRow.value();
    // Selections use buffer rows, not screen rows, which is why screen row 0 is converted first.
    screen.host->selection = ViewSelection{{0, r}, {2, r}};
    // Row 0 was already laid out without the selection, and the selection is set directly on the
    // host. Dropping the cached layout makes the next build take it into account.
    screen.host->textLayout().resetCaches();
    const RowDrawData selected = row(0);
    // The red cells may add quads of their own, so only the first quad is pinned: it must be the
    // selection, starting at the left edge.
    ASSERT_GE(selected.backgroundCells.size(), 1u);
    EXPECT_EQ(selected.backgroundCells[0].color, rgba(QColor(0, 166, 178)));
    EXPECT_FLOAT_EQ(selected.backgroundCells[0].position[0], 0);
}

TEST_P(RowDrawDataTest, GlyphsSitOnTheGridAtTheirBearing) {
    screen.host->feed("ab");
    const RowDrawData data = row(0);
    ASSERT_EQ(data.glyphCellsGray.size(), 2u);
    const FontFacePtr face = screen.host->textLayout().fontSet().normal;
    // Looks up the entry with the same face, scale and glyph index as the row, so its bearings,
    // size and atlas region can serve as the expected values.
    const auto entry =
        screen.renderer->caches().glyphEntry(face, scale(), FT_Get_Char_Index(face->ftFace(), 'b'));
    ASSERT_TRUE(entry);
    // The ceiling is taken in layout units, before scaling. With descent plus leading of 3.2 at
    // scale 2, the baseline is 4 units or 8 pixels above the row's bottom; rounding after scaling
    // would give 7.
    const double baseline = bottom(0) / scale() + std::ceil(face->descent() + face->leading());
    const TextCell& b = data.glyphCellsGray[1];
    // The letter is in column 1, so its left edge is one cell width plus the bearing. The bearing
    // comes from the entry already in pixels and is not scaled again.
    EXPECT_FLOAT_EQ(b.position[0], static_cast<float>(entry->bearingX + cw() * scale()));
    EXPECT_FLOAT_EQ(b.position[1], static_cast<float>(entry->bearingY + baseline * scale()));
    EXPECT_FLOAT_EQ(b.size[0], static_cast<float>(entry->width));
    // Texture coordinates are fractions of the atlas side. The size is read after the row is built
    // because adding glyphs can make the atlas grow.
    const double s = screen.renderer->caches().grayscaleAtlas().size();
    EXPECT_FLOAT_EQ(b.texOrigin[0], static_cast<float>(entry->region.x / s));
    EXPECT_FLOAT_EQ(b.texSize[1], static_cast<float>(entry->region.height / s));
    EXPECT_EQ(b.color, rgba(QColor(Qt::lightGray)));
}

TEST_P(RowDrawDataTest, AWideCharacterCoversTwoCellsButIsUnderlinedOnOne) {
    screen.host->feed("\x1b[4;42m\xe4\xb8\xad\x1b[0m");
    const RowDrawData data = row(0);
    ASSERT_EQ(data.backgroundCells.size(), 1u);
    EXPECT_FLOAT_EQ(data.backgroundCells[0].size[0], static_cast<float>(2 * cw() * scale()));
    ASSERT_EQ(data.glyphCellsGray.size(), 1u);
    const TextCell& glyph = data.glyphCellsGray[0];
    // The glyph may reach one pixel past its two cells, which leaves room for rounding and
    // antialiasing.
    EXPECT_LE(glyph.position[0] + glyph.size[0], 2 * cw() * scale() + 1) << "fitted into two cells";
    ASSERT_EQ(data.decorationCells.size(), 1u);
    EXPECT_FLOAT_EQ(data.decorationCells[0].position[0], 0);
    // The underline covers one cell, rounded up before scaling. A cell 8.4 units wide gives 9
    // units, or 18 pixels at scale 2.
    EXPECT_FLOAT_EQ(data.decorationCells[0].size[0], static_cast<float>(std::ceil(cw()) * scale()));
}

TEST_P(RowDrawDataTest, ACombiningMarkKeepsItsOffsetFromItsCell) {
    screen.host->feed("xq\xcc\x81");
    const RowDrawData data = row(0);
    // The mark stays a glyph of its own after the x and the q, which is why index 2 below is the
    // mark.
    ASSERT_EQ(data.glyphCellsGray.size(), 3u);
    const float cellLeft = static_cast<float>(cw() * scale());
    // The mark is placed in the second cell, not at its shaped pen past the first.
    EXPECT_GE(data.glyphCellsGray[2].position[0], cellLeft - 2 * scale());
    // The mark must start before the third cell. The lower bound allows two layout units to the
    // left, since a mark's bearing can be negative.
    EXPECT_LT(data.glyphCellsGray[2].position[0], cellLeft + cw() * scale());
}

TEST_P(RowDrawDataTest, AnUnderlinedSpaceHasAPieceButNoGlyph) {
    screen.host->feed("\x1b[4m \x1b[0m");
    const RowDrawData data = row(0);
    EXPECT_TRUE(data.glyphCellsGray.empty());
    ASSERT_EQ(data.decorationCells.size(), 1u);
    const FontFacePtr face = screen.host->textLayout().fontSet().normal;
    // The thickness is rounded to whole device pixels, converted back to layout units and kept at
    // 0.5 or more. At scale 1, a thickness of 0.3 rounds to 0, and the minimum keeps the line from
    // vanishing; at scale 2 it becomes one pixel.
    const double t = std::max(0.5, std::round(face->underlineThickness() * scale()) / scale());
    EXPECT_NEAR(data.decorationCells[0].size[1], t * scale(), 1e-4);
}

TEST_P(RowDrawDataTest, DoubleAndCurlyUnderlines) {
    screen.host->feed("\x1b[4:2mab\x1b[0m\r\n\x1b[4:3mab\x1b[0m");
    const RowDrawData twice = row(0);
    ASSERT_EQ(twice.decorationCells.size(), 4u) << "two lines per glyph";
    const FontFacePtr face = screen.host->textLayout().fontSet().normal;
    const double t = std::max(0.5, std::round(face->underlineThickness() * scale()) / scale());
    // The upper line comes first in the list. Bottom edges lie one thickness plus one layout unit
    // apart, so a gap of one unit stays clear between the lines.
    EXPECT_NEAR(twice.decorationCells[0].position[1] - twice.decorationCells[1].position[1],
                (t + 1) * scale(), 1e-3);
    const RowDrawData curly = row(1);
    EXPECT_GT(curly.decorationCells.size(), 4u) << "small steps along a sine";
    float lowest = curly.decorationCells[0].position[1];
    float highest = lowest;
    for (const ColorCell& c : curly.decorationCells) {
        lowest = std::min(lowest, c.position[1]);
        highest = std::max(highest, c.position[1]);
    }
    // The pieces must spread vertically by more than half the line's thickness, or half a layout
    // unit if that is larger. A flat line cut into many pieces would pass the count above but fail
    // here.
    EXPECT_GT(highest - lowest, 0.5 * std::max(t * scale(), scale()));
}

TEST_P(RowDrawDataTest, DoubleHeightRowsKeepToTheirRowAndDoubleWidthDoesNot) {
    // The three sequences select the top half of double height, the bottom half of double height,
    // and double width at single height, one row each.
    screen.host->feed("\x1b#3AB\r\n\x1b#4AB\r\n\x1b#6AB");
    const double pixelWidth = screen.host->bounds.width() * scale();
    for (int s = 0; s < 2; ++s) {
        const RowDrawData data = row(s);
        ASSERT_EQ(data.glyphCellsGray.size(), 2u) << s;
        for (const TextCell& g : data.glyphCellsGray) {
            // Each half shows only its part of the doubled glyph, so the quad must be cut at the
            // row's edges. Otherwise it would draw into the neighbouring row.
            EXPECT_GE(g.position[1], bottom(s) - 1e-3);
            EXPECT_LE(g.position[1] + g.size[1], bottom(s) + ch() * scale() + 1e-3);
            EXPECT_LE(g.position[0] + g.size[0], pixelWidth + 1e-3);
        }
        // The second glyph is drawn twice as far right.
        EXPECT_GT(data.glyphCellsGray[1].position[0], 2 * cw() * scale() - 1);
    }
    const RowDrawData wide = row(2);
    ASSERT_EQ(wide.glyphCellsGray.size(), 2u);
    // The second letter's origin moves from one cell width to two. The one pixel taken off allows
    // for a bearing slightly to the left.
    EXPECT_GT(wide.glyphCellsGray[1].position[0], 2 * cw() * scale() - 1);
}

TEST_P(RowDrawDataTest, AnEmojiIsAColourGlyphInWhite) {
    // U+1F970: only Noto Color Emoji among the test fonts draws it.
    screen.host->feed("\x1b[31m\xf0\x9f\xa5\xb0\x1b[0m");
    const RowDrawData data = row(0);
    EXPECT_TRUE(data.glyphCellsGray.empty());
    ASSERT_EQ(data.glyphCellsColor.size(), 1u);
    // The red foreground must not tint the emoji, so its record carries opaque white instead of
    // the text colour.
    EXPECT_EQ(data.glyphCellsColor[0].color, (Rgba{1, 1, 1, 1}));
}

TEST_P(RowDrawDataTest, LineImagesGoToTheirListsByKindAndZIndex) {
    QImage picture(4, 4, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    // Makes images that differ only in z-index and image id, so nothing else can explain the order
    // or list they end up in.
    const auto kitty = [&](std::int64_t z, std::uint32_t id) {
        KittyLineImageProperties p;
        p.kittyIsKitty = true;
        p.kittyZIndex = z;
        p.kittyImageId = id;
        return std::make_shared<testing::PictureImage>(picture, 4, 4, 1, p);
    };
    auto plain = std::make_shared<testing::PictureImage>(picture, 4, 4, 2);
    plain->kitty().kittyZIndex = -5; // ignored: not a kitty image
    auto over2 = kitty(0, 2);
    auto over1 = kitty(0, 1);
    auto under = kitty(-1, 3);
    // The image with id 2 is listed before the one with id 1, so the expected order can only come
    // from sorting by id and not from insertion.
    TerminalImageList list{plain, over2, under, over1};
    const std::int64_t r = screen.host->screen().screenRow(0).bufferRow.value();
    Terminal& emulator = screen.host->emulator();
    emulator.replaceLineImages(emulator.buffer(), r, list);
    const RowDrawData data = row(0);
    ASSERT_EQ(data.underImageDraws.size(), 1u);
    ASSERT_EQ(data.overImageDraws.size(), 2u);
    ASSERT_EQ(data.otherImageDraws.size(), 1u);
    // Compares texture objects, not contents, since all the images share one picture. It relies on
    // the cache returning the same texture when asked for the same image again.
    EXPECT_EQ(data.overImageDraws[0].texture.get(),
              screen.renderer->caches().imageTexture(over1, picture).get())
        << "equal z-index: lower image id first";
    const auto& v = data.otherImageDraws[0].vertices;
    // Each image is two triangles of three vertices. Vertex 0 is the bottom left corner and vertex
    // 4 the top right, which the placeholder tests also rely on.
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].position[0], static_cast<float>(2 * cw() * scale()));
    EXPECT_FLOAT_EQ(v[0].position[1], static_cast<float>(bottom(0)));
    // The image is 4 layout units high, so it covers 4 pixels at scale 1 and 8 at scale 2.
    EXPECT_FLOAT_EQ(v[4].position[1] - v[0].position[1], static_cast<float>(4 * scale()));
    EXPECT_EQ(v[4].texCoord, (std::array<float, 2>{1, 1}));
}

// Encodes one placeholder cell: the base character, then one mark for the row and one for the
// column. A mark's position in the table is the number it stands for, so both arguments must be
// from 0 to 5.
std::string placeholder(int row, int col) {
    static const char32_t diacritics[] = {U'\u0305', U'\u030d', U'\u030e',
                                          U'\u0310', U'\u0312', U'\u033d'};
    const char32_t cell[] = {U'\U0010EEEE', diacritics[row], diacritics[col]};
    return QString::fromUcs4(cell, 3).toStdString();
}

TEST_P(RowDrawDataTest, APlacementOfTwoByTwoCellsGivesAQuarterPerPlaceholder) {
    // The image is given the pixel size of its two by two cells, so it fills the placement and
    // each cell shows half of it in each direction.
    const int w = static_cast<int>(std::lround(2 * cw() * scale()));
    const int h = static_cast<int>(std::lround(2 * ch() * scale()));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4, 255);
    // U=1 makes a virtual placement: the image appears only where placeholder cells refer to it.
    // Here c and r give its size in cells, and q=2 silences the replies.
    screen.host->feed(testing::kittyCommand(
        "f=32,s=" + std::to_string(w) + ",v=" + std::to_string(h) + ",a=T,U=1,i=7,c=2,r=2,q=2",
        testing::base64(pixels)));
    // The foreground colour carries the image id, so colour index 7 must match i=7 above. The
    // cursor goes home first to put the placeholders on rows 0 and 1.
    screen.host->feed("\x1b[H\x1b[38;5;7m" + placeholder(0, 0) + placeholder(0, 1) + "\r\n" +
                      placeholder(1, 0) + placeholder(1, 1) + "\x1b[0m");
    for (int s = 0; s < 2; ++s) {
        const RowDrawData data = row(s);
        ASSERT_EQ(data.placeholderImageDraws.size(), 2u) << s;
        for (int c = 0; c < 2; ++c) {
            const auto& v = data.placeholderImageDraws[static_cast<std::size_t>(c)].vertices;
            EXPECT_NEAR(v[0].position[0], c * cw() * scale(), 1e-3);
            EXPECT_NEAR(v[0].position[1], bottom(s), 1e-3);
            // Column 0 samples from 0 to 0.5 across the image and column 1 from 0.5 to 1.
            EXPECT_NEAR(v[0].texCoord[0], 0.5 * c, 1e-4);
            EXPECT_NEAR(v[4].texCoord[0], 0.5 * c + 0.5, 1e-4);
            // The top row of cells shows the image's top half (v up).
            EXPECT_NEAR(v[0].texCoord[1], s == 0 ? 0.5 : 0.0, 1e-4);
        }
        EXPECT_TRUE(data.glyphCellsGray.empty()) << "placeholders draw no text";
    }
}

TEST_P(RowDrawDataTest, ALetterboxedImageLeavesTheCellsBesideItEmpty) {
    // A square image in a placement of 6 x 2 cells: the fitted image is as wide as it is
    // tall (two rows), centred; cells wholly outside it draw nothing.
    const int side = static_cast<int>(std::lround(2 * ch() * scale()));
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4, 255);
    screen.host->feed(testing::kittyCommand("f=32,s=" + std::to_string(side) + ",v=" +
                                                std::to_string(side) + ",a=T,U=1,i=8,c=6,r=2,q=2",
                                            testing::base64(pixels)));
    // Colour index 8 selects image 8. One row of placeholders is enough, because the bands are the
    // same in both rows.
    std::string text = "\x1b[H\x1b[38;5;8m";
    for (int c = 0; c < 6; ++c) {
        text += placeholder(0, c);
    }
    screen.host->feed(text + "\x1b[0m");
    const RowDrawData data = row(0);
    const double fittedWidth = 2 * ch();
    // With cells of 8 by 16 units, the placement is 48 wide and the image 32, leaving 8 on each
    // side.
    const double left = (6 * cw() - fittedWidth) / 2;
    int expected = 0;
    for (int c = 0; c < 6; ++c) {
        // Counts the cells that overlap the image by more than an edge. In the 8 by 16 example,
        // the image spans 8 to 40, so cells 0 and 5 only touch it and 4 remain.
        expected += (c + 1) * cw() > left && c * cw() < left + fittedWidth ? 1 : 0;
    }
    // Makes sure the font's cell shape really leaves a cell empty; otherwise the count below would
    // prove nothing.
    ASSERT_LT(expected, 6);
    ASSERT_EQ(data.placeholderImageDraws.size(), static_cast<std::size_t>(expected));
    EXPECT_NEAR(data.placeholderImageDraws.front().vertices[0].texCoord[0], 0, 1e-4)
        << "the first piece starts at the image's left edge";
    // A partly covered cell draws only its covered part. With cells 9 units wide and 16 high, the
    // image starts at 11, so the first piece begins there and not at the cell's edge at 9.
    EXPECT_NEAR(data.placeholderImageDraws.front().vertices[0].position[0], left * scale(), 1e-3);
}

TEST_P(RowDrawDataTest, PowerlineSeparatorsGetAJoinStripOnTheirFlatSide) {
    screen.host->feed("\xee\x82\xb0 \xee\x82\xb2\xe2\x94\x80");
    const RowDrawData data = row(0);
    ASSERT_EQ(data.powerlineJoinCells.size(), 2u);
    // These glyphs sit on a grid of whole pixels. A cell of 16.8 pixels counts as 17, which puts
    // the end of the third cell at 51 rather than 50.4.
    const double cellPx = std::max(1.0, std::round(cw() * scale()));
    // The first separator is flat on its left, so its strip lies one pixel outside the view and is
    // still listed. The second is flat on its right, so its strip starts where column 2 ends.
    EXPECT_FLOAT_EQ(data.powerlineJoinCells[0].position[0], -1);
    EXPECT_FLOAT_EQ(data.powerlineJoinCells[0].size[0], 1);
    EXPECT_FLOAT_EQ(data.powerlineJoinCells[1].position[0], static_cast<float>(3 * cellPx));
    // Two separators and one box-drawing cell, all from the grayscale atlas.
    EXPECT_EQ(data.glyphCellsGray.size(), 3u);
}

// The suffixes are spelled out because gtest does not allow a dot in a test name.
INSTANTIATE_TEST_SUITE_P(Scales, RowDrawDataTest, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "x1" : "x2"; });

TEST(RowGeometry, CurlyAndDashedPiecesFollowTheirFormulas) {
    std::vector<ColorCell> out;
    appendDecorationPieces(UnderlineStyle::dashed, RenderLineMode::single, RowClip{}, out, 0, 20, 5,
                           1, {1, 1, 1, 1}, 2, 0);
    // d = max(2t, 2 scale) = 4: pieces at 0, 8, 16 (the last cut at 20).
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[2].position[0], 16);
    // The last dash starts at 16 and is 4 wide, ending exactly at the edge at 20.
    EXPECT_FLOAT_EQ(out[2].size[0], 4);
    // Emptied so that the next count covers the dotted pieces alone.
    out.clear();
    appendDecorationPieces(UnderlineStyle::dotted, RenderLineMode::single, RowClip{}, out, 0, 10, 5,
                           1, {1, 1, 1, 1}, 1, 0);
    ASSERT_EQ(out.size(), 4u); // 0, 3, 6, 9 (cut to 10)
    EXPECT_FLOAT_EQ(out[3].size[0], 1);
}

TEST(RowGeometry, ClippingCutsTextureCoordinatesInProportion) {
    const RowClip clip{false, 0, 10, 100, 20};
    // Rectangles are given by their low and high corners. The clip keeps y from 10 to 20, which
    // removes the lower half of the quad, so the texture's v range starts at 0.5 instead of 0.
    const auto cut = clipTexturedQuad(clip, {0, 0, 10, 20}, {0, 0, 1, 1});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->first, (PixelRect{0, 10, 10, 20}));
    EXPECT_EQ(cut->second, (TexRect{0, 0.5, 1, 1}));
    // This quad ends at y 5, below the clip's lower edge at 10. With nothing left to draw, the
    // result is empty.
    EXPECT_FALSE(clipTexturedQuad(clip, {0, 0, 10, 5}, {}));
    // Horizontal positions double, and heights double as distances from the row's top at 20: the
    // lower edge at 15 is 5 below it and moves to 10, while the upper edge stays.
    EXPECT_EQ(applyLineMode(RenderLineMode::doubledTop, {1, 15, 2, 20}, 20),
              (PixelRect{2, 10, 4, 20}));
    // A 2 to 1 image in a 10 by 10 square is limited by its width. It becomes 10 by 5, and the 5
    // units left over are split into 2.5 above and below.
    const QRectF fit = aspectFitRect(2, 1, QRectF(0, 0, 10, 10));
    EXPECT_EQ(fit, QRectF(0, 2.5, 10, 5));
}

} // namespace
} // namespace brisel
