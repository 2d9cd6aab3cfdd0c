/*
 * Checks the drawing of box-drawing characters, block elements and powerline separators by
 * painting them into in-memory images and reading the pixels back. Small glyphs are compared with
 * hand-listed pixel rectangles, while corners, diagonals and heavy strokes get checks of their
 * own. A parameterised fixture tiles one character 3x3 at several device scales and looks at how
 * neighbouring cells meet. The last test paints every shape onto one sheet and requires ink in
 * each cell. The tests that paint first make sure a GUI application exists; the two that query
 * just rectangles or shape numbers do without.
 */
#include <QImage>
#include <QPainter>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <terminal/text/custom_glyphs.h>

#include "box_arm_codes.h"
#include "text_fixture.h"

namespace brisel {
namespace {

using Pixel = std::pair<int, int>;
// Half-open ranges, x before y: {4, 5, 0, 9} is column 4, rows 0 to 8.
struct PixelRect {
    int x0, x1, y0, y1;
};

// The set merges overlaps, so arms may share pixels: the two vertical parts of 0x251C both list
// (4, 8) and it counts once.
std::set<Pixel> pixelsOf(const std::vector<PixelRect>& rects) {
    std::set<Pixel> out;
    for (const auto& r : rects) {
        for (int y = r.y0; y < r.y1; ++y) {
            for (int x = r.x0; x < r.x1; ++x) {
                out.insert({x, y});
            }
        }
    }
    return out;
}

// The cell starts at the origin and the scale passed is 1, so one unit of the expected rectangles
// is one image pixel.
QImage drawn(std::uint32_t cp, int w, int h, int thickness = 1) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    drawBoxDrawingGlyph(cp, painter, Qt::white, thickness, 0, 0, w, h, 1);
    return image;
}

// Takes fully opaque pixels alone; a partly covered one is left out, which is why the rounded
// corner test reads alpha itself.
std::set<Pixel> filled(const QImage& image) {
    std::set<Pixel> out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 255) {
                out.insert({x, y});
            }
        }
    }
    return out;
}

struct PixelCase {
    const char* name;
    std::uint32_t codePoint;
    int width, height;
    std::vector<PixelRect> expected;
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const PixelCase& c, std::ostream* out) { *out << c.name; }
};

class BoxPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(BoxPixels, FillsExactlyTheListedPixels) {
    testing::ensureGuiApplication();
    const PixelCase& c = GetParam();
    // Comparing whole sets fails on an extra pixel as well as on a missing one.
    EXPECT_EQ(filled(drawn(c.codePoint, c.width, c.height)), pixelsOf(c.expected));
}

// In a 9x18 cell a light stroke takes column 4 and row 8, and double strokes lie on either side of
// that centre: rows 7 and 9, columns 3 and 5. Three dashes in 12 columns get 4 each, a blank, two
// inked and a blank, so ink starts at 1, 5 and 9. In 18 rows each gets 6, three inked and then
// three blank. At 5 columns the dashes are expected to merge into a solid line.
INSTANTIATE_TEST_SUITE_P(
    Cells, BoxPixels,
    ::testing::Values(
        PixelCase{
            "LightVerticalAndRight", 0x251C, 9, 18, {{4, 5, 0, 9}, {5, 9, 8, 9}, {4, 5, 8, 18}}},
        PixelCase{"LightHorizontal", 0x2500, 9, 18, {{0, 5, 8, 9}, {4, 9, 8, 9}}},
        PixelCase{"DoubleHorizontal", 0x2550, 9, 18, {{0, 9, 7, 8}, {0, 9, 9, 10}}},
        PixelCase{"DoubleDownAndRight",
                  0x2554,
                  9,
                  18,
                  {{3, 9, 7, 8}, {5, 9, 9, 10}, {3, 4, 7, 18}, {5, 6, 9, 18}}},
        PixelCase{"TripleDashNarrowIsSolid", 0x2504, 5, 18, {{0, 5, 8, 9}}},
        PixelCase{
            "TripleDashHorizontal", 0x2504, 12, 18, {{1, 3, 8, 9}, {5, 7, 8, 9}, {9, 11, 8, 9}}},
        PixelCase{
            "TripleDashVertical", 0x2506, 9, 18, {{4, 5, 0, 3}, {4, 5, 6, 9}, {4, 5, 12, 15}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoundedCorner, StubsAndAnAntialiasedArc) {
    testing::ensureGuiApplication();
    // The painter arrives with antialiasing off, so the partly covered pixels counted below come
    // from smoothing that the drawing call applies itself.
    const QImage image = drawn(0x256D, 9, 18);
    const auto full = filled(image);
    // The stubs: rows [11, 18) of column 4 and columns [7, 9) of row 8.
    for (int y = 11; y < 18; ++y) {
        EXPECT_TRUE(full.count({4, y})) << y;
    }
    EXPECT_TRUE(full.count({7, 8}));
    EXPECT_TRUE(full.count({8, 8}));
    // The arc between them is partly covered, and nothing lies outside its quadrant.
    int partial = 0;
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 9; ++x) {
            const int a = qAlpha(image.pixel(x, y));
            if (a > 0 && a < 255) {
                ++partial;
            }
            if (a > 0) {
                EXPECT_TRUE((x >= 4 && y >= 8)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(partial, 0);
}

// Uses its own painter rather than drawn(), because the render hint has to be inspected after the
// call.
TEST(Diagonal, LeavesTheTwoCornersCovered) {
    testing::ensureGuiApplication();
    QImage image(9, 18, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    drawBoxDrawingGlyph(0x2571, painter, Qt::white, 1, 0, 0, 9, 18, 1);
    // The caller's hint must come back as it was, or glyphs drawn later with the same painter
    // would be smoothed too.
    EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
    painter.end();
    EXPECT_GT(qAlpha(image.pixel(8, 0)), 0);
    EXPECT_GT(qAlpha(image.pixel(0, 17)), 0);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

// A 9x18 cell at scale 2 fills the 18x36 image. With thickness 1 the heavy line must be 4 device
// rows thick, counted down column 9, away from the cell's edges.
TEST(ScaleTwo, HeavyStrokesAreFourPixels) {
    testing::ensureGuiApplication();
    QImage image(18, 36, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.scale(2, 2);
    drawBoxDrawingGlyph(0x2501, painter, Qt::white, 1, 0, 0, 9, 18, 2);
    painter.end();
    int rows = 0;
    for (int y = 0; y < 36; ++y) {
        rows += qAlpha(image.pixel(9, y)) == 255 ? 1 : 0;
    }
    EXPECT_EQ(rows, 4);
}

TEST(BlockElements, EveryCodePointHasRectanglesAndShadesUseTheirAlpha) {
    for (std::uint32_t cp = 0x2580; cp <= 0x259F; ++cp) {
        EXPECT_FALSE(blockElementRects(cp).empty()) << std::hex << cp;
    }
    EXPECT_TRUE(blockElementRects(0x25A0).empty());
    // An assertion that stops the test, since the next line indexes element 0.
    ASSERT_EQ(blockElementRects(0x2591).size(), 1u);
    EXPECT_EQ(blockElementRects(0x2591)[0].alpha, BlockAlpha::light);
    EXPECT_DOUBLE_EQ(blockAlphaValue(BlockAlpha::light), 0.25);
    EXPECT_EQ(blockElementRects(0x2599).size(), 3u);
}

TEST(Powerline, OnlyTheFourSolidSeparatorsAreShapes) {
    EXPECT_EQ(powerlineSeparatorShape(0xE0B0), 1);
    EXPECT_EQ(powerlineSeparatorShape(0xE0B2), 0);
    EXPECT_EQ(powerlineSeparatorShape(0xE0B4), 257);
    EXPECT_EQ(powerlineSeparatorShape(0xE0B6), 256);
    // These code points lie between the four shapes or far from them; 2 is the answer for a
    // character that is not one of them.
    for (std::uint32_t cp : {0xE0B1u, 0xE0B3u, 0xE0B5u, 0x41u}) {
        EXPECT_EQ(powerlineSeparatorShape(cp), 2);
    }
}

// Every box-drawing and block character tiled 3x3 at a device scale.
class Tiling : public ::testing::TestWithParam<double> {
protected:
    // Cell sizes are rounded to whole device pixels: at 1.25 the width 11.25 becomes 11 and the
    // height 22.5 becomes 23.
    int pw() const { return static_cast<int>(std::lround(9 * GetParam())); }
    int ph() const { return static_cast<int>(std::lround(18 * GetParam())); }

    QImage tiled(std::uint32_t cp, const QColor& color) const {
        const double scale = GetParam();
        QImage image(3 * pw(), 3 * ph(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.scale(scale, scale);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Dividing by the scale cancels the painter's own scaling, so cells start on whole
                // device pixels: at 1.25 the second column is at 11 / 1.25 = 8.8, which maps back
                // to 11.
                const double x = pw() * c / scale, y = ph() * r / scale;
                if (cp >= 0x2580) {
                    drawBlockElement(blockElementRects(cp), painter, color, x, y, pw() / scale,
                                     ph() / scale);
                } else {
                    drawBoxDrawingGlyph(cp, painter, color, 1, x, y, pw() / scale, ph() / scale,
                                        scale);
                }
            }
        }
        return image;
    }
};

// A stroke that leaves the middle cell on one side and enters it with the same weight on the
// other continues across the shared edge with exactly the same pixels.
TEST_P(Tiling, StraightStrokesMeetAcrossCellEdges) {
    testing::ensureGuiApplication();
    for (std::uint32_t cp = 0x2500; cp <= 0x257F; ++cp) {
        const auto arms = boxArmsOf(cp);
        if (!arms) {
            continue;
        }
        const QImage image = tiled(cp, Qt::white);
        auto on = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 0; };
        // Tiles repeat the same character, so the right arm here meets the left arm of the next
        // cell. Arms of different weight differ in thickness and cannot be compared row by row.
        if (arms->left == arms->right && arms->left != 0) {
            for (int y = ph(); y < 2 * ph(); ++y) {
                // Compares the last column of the middle cell with the first of its neighbour, 17
                // and 18 at scale 1. Blank rows are compared too, so a stroke that widens at the
                // edge fails.
                ASSERT_EQ(on(2 * pw() - 1, y), on(2 * pw(), y))
                    << std::hex << cp << std::dec << " row " << y;
            }
        }
        if (arms->up == arms->down && arms->up != 0) {
            for (int x = pw(); x < 2 * pw(); ++x) {
                ASSERT_EQ(on(x, 2 * ph() - 1), on(x, 2 * ph()))
                    << std::hex << cp << std::dec << " col " << x;
            }
        }
    }
}

// Block elements at fractional scales: neighbouring cells neither overlap nor leave a gap.
TEST_P(Tiling, BlocksNeitherOverlapNorLeaveGaps) {
    testing::ensureGuiApplication();
    // Half-opaque paint: a pixel painted twice shows more than half coverage.
    const QColor half(255, 255, 255, 128);
    for (std::uint32_t cp = 0x2580; cp <= 0x259F; ++cp) {
        const QImage image = tiled(cp, half);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // One coat gives about 128 and a second would give about 192; the limit of 129
                // leaves room for rounding.
                ASSERT_LE(qAlpha(image.pixel(x, y)), 129)
                    << std::hex << cp << std::dec << " " << x << "," << y;
            }
        }
        // The full block is the one that must paint every pixel of its cell, so an unpainted pixel
        // here is a gap between cells.
        if (cp == 0x2588) {
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    ASSERT_GT(qAlpha(image.pixel(x, y)), 120) << "gap at " << x << "," << y;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, Tiling, ::testing::Values(1.0, 1.25, 1.5, 2.0),
                         [](const auto& info) {
                             // Test names cannot contain a dot, so 1.25 becomes Scale125.
                             return "Scale" + std::to_string(static_cast<int>(info.param * 100));
                         });

} // namespace
} // namespace brisel

namespace brisel {
namespace {

// A sheet of every shape, 16 to a row, at scale 2: each one covers some of its cell. The sheet
// is written to the test's scratch folder for a look.
TEST(Sheet, EveryShapeDrawsInItsCell) {
    testing::ensureGuiApplication();
    const int scale = 2, cw = 9, ch = 18, perRow = 16;
    // 160 characters from 0x2500 to 0x259F plus four separators make 164 shapes, which round up to
    // 11 rows of 16.
    const int count = 0xA0 + 4;
    QImage sheet(perRow * cw * scale, ((count + perRow - 1) / perRow) * ch * scale,
                 QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::black);
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.scale(scale, scale);
    const std::uint32_t powerline[] = {0xE0B0, 0xE0B2, 0xE0B4, 0xE0B6};
    for (int i = 0; i < count; ++i) {
        const std::uint32_t cp =
            i < 0xA0 ? 0x2500 + static_cast<std::uint32_t>(i) : powerline[i - 0xA0];
        const int row = i / perRow; // whole rows of tiles
        const double x = (i % perRow) * cw, y = row * ch;
        // The highest range is tested first, because separators would also pass the 0x2580 check.
        if (cp >= 0xE000) {
            drawPowerlineSeparator(cp, painter, Qt::white, x, y, cw, ch);
        } else if (cp >= 0x2580) {
            drawBlockElement(blockElementRects(cp), painter, Qt::white, x, y, cw, ch);
        } else {
            drawBoxDrawingGlyph(cp, painter, Qt::white, 1, x, y, cw, ch, scale);
        }
    }
    painter.end();
    sheet.save(QString::fromStdString(::testing::TempDir() + "custom_glyph_sheet.png"));
    for (int i = 0; i < count; ++i) {
        // Back in device pixels, as the painter's scale does not apply to reads: shape 17 starts
        // at (18, 36).
        const int x0 = (i % perRow) * cw * scale, y0 = (i / perRow) * ch * scale;
        int lit = 0;
        for (int y = y0; y < y0 + ch * scale; ++y) {
            for (int x = x0; x < x0 + cw * scale; ++x) {
                // The sheet is opaque black, so ink shows as grey above zero and alpha would tell
                // nothing.
                lit += qGray(sheet.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        EXPECT_GT(lit, 0) << "shape " << i;
    }
}

} // namespace
} // namespace brisel
