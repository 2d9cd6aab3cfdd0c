// Display of a placement: source crop, pixel offsets, virtual records, the hand-off and the
// cursor afterwards.
#include <gtest/gtest.h>

#include <terminal/images/kitty_png.h>

#include "display_harness.h"

namespace brisel::testing {
namespace {

/// A picture whose pixel (x, y) is (x, y, 7, 255): crops are recognisable.
Bytes coordinates(int width, int height) {
    // Coordinates are stored in a byte each, so they stay distinct up to 255; the 100 x 50 picture
    // of the crop cases is well within that.
    Bytes out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            out.insert(out.end(),
                       {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
        }
    }
    return out;
}

// Keys for one put of the 100 x 50 picture, and the pixels that must reach the delegate.
struct CropCase {
    std::string name;
    std::string keys;
    std::string reply;
    // Left at 0 it means that the command must fail and hand nothing over.
    int width = 0; // of the pixels handed over
    int height = 0;
    int firstX = 0; // source coordinates of the first pixel handed over
    int firstY = 0;
};

void PrintTo(const CropCase& c, std::ostream* out) {
    *out << c.name;
}

class Crop : public ::testing::TestWithParam<CropCase> {};

TEST_P(Crop, CutsTheSourceRectangle) {
    const CropCase& c = GetParam();
    DisplayHarness h;
    h.command(rgbaKeys("a=t,i=1,q=2", 100, 50), base64(coordinates(100, 50)));
    h.command("a=p,i=1," + c.keys);
    EXPECT_EQ(h.takeReplies(), c.reply);
    if (c.width == 0) {
        EXPECT_EQ(h.delegate->insertedImages(), 0);
        return;
    }
    const Bytes& handed = h.delegate->lastPixels();
    // ASSERT, because the lines below index into these pixels.
    ASSERT_EQ(handed.size(), static_cast<std::size_t>(c.width * c.height * 4));
    // Red holds the source column and green the source row, so the first pixel tells where the cut
    // began.
    EXPECT_EQ(handed[0], c.firstX);
    EXPECT_EQ(handed[1], c.firstY);
    // The last pixel of the first row ends the cut's width.
    EXPECT_EQ(handed[static_cast<std::size_t>(c.width - 1) * 4], c.firstX + c.width - 1);
}

// Without w and h the cut runs to the far edges: x=10,y=10 leaves 100 - 10 by 50 - 10, or 90 x 40.
// A width of 500 from column 20 is shortened to 80. Columns are 0 to 99, so x=100 leaves nothing
// to cut and is an error, while x=-5 counts as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Crop,
    ::testing::Values(CropCase{"OffsetCorner", "x=10,y=10", "Gi=1;OK", 90, 40, 10, 10},
                      CropCase{"PastTheRightEdge", "x=100", "Gi=1;EINVAL: bad crop"},
                      CropCase{"NegativeStaysWhole", "x=-5", "Gi=1;OK", 100, 50, 0, 0},
                      CropCase{"WideWidthIsCut", "x=20,w=500", "Gi=1;OK", 80, 50, 20, 0},
                      CropCase{"SmallBox", "x=3,y=4,w=5,h=6", "Gi=1;OK", 5, 6, 3, 4}),
    [](const auto& info) { return info.param.name; });

TEST(Display, APNGWithACropTravelsAsPixelsEvenWhenTheCropIsWhole) {
    DisplayHarness h;
    h.command("a=t,i=2,f=100,q=2", base64(encodePNG(coordinates(8, 4), 8, 4)));
    // w=8 is the full width, yet giving it counts as asking for a crop, so the PNG is decoded: 8 x
    // 4 pixels make 128 bytes.
    h.command("a=p,i=2,w=8,q=2");
    EXPECT_EQ(h.delegate->lastPixels().size(), 8u * 4u * 4u) << "handed over as RGBA";
    // Its header reads, so it is stored; its pixels do not.
    Bytes broken = encodePNG(coordinates(8, 4), 8, 4);
    // The closing IEND chunk is 12 bytes long, so the other 8 come off the checksum and data of
    // the pixels before it. The header at the front is untouched.
    broken.erase(broken.end() - 20, broken.end());
    h.command("a=t,i=4,f=100,q=2", base64(broken));
    ASSERT_TRUE(h.state().imagesById().contains(4));
    h.command("a=p,i=4,x=1");
    EXPECT_EQ(h.takeReplies(), "Gi=4;ENOTSUP: cannot crop png");
}

TEST(Display, StraightAlphaIsPremultipliedAtTheHandOff) {
    DisplayHarness h;
    h.command(rgbaKeys("a=T,i=1,q=2", 1, 1), base64(solid(1, 1, 255, 0, 0, 128)));
    // Red becomes 255 * 128 / 255 = 128 and alpha stays as it is.
    EXPECT_EQ(h.delegate->lastPixels(), (Bytes{128, 0, 0, 128}));
    EXPECT_EQ(h.state().imagesById().at(1).payload->bytes(), (Bytes{255, 0, 0, 128}))
        << "the store keeps the protocol's straight alpha";
}

struct CursorCase {
    std::string name;
    std::string keys;
    // Column first, then row, as cursorLocation gives them.
    std::pair<int, int> cursor; // after placing at column 0, row 0
};

void PrintTo(const CursorCase& c, std::ostream* out) {
    *out << c.name;
}

class CursorAfter : public ::testing::TestWithParam<CursorCase> {};

// 25 x 30 pixels on cells of 10 x 20 round up to 3 columns and 2 rows, and the cursor moves right
// and down by that span.
TEST_P(CursorAfter, MovesByTheSpan) {
    DisplayHarness h; // cells of 10 x 20
    h.command(rgbaKeys("a=t,i=1,q=2", 25, 30), base64(solid(25, 30, 1, 1, 1)));
    h.command("a=p,q=2,i=1," + GetParam().keys);
    EXPECT_EQ(h.cursor(), GetParam().cursor);
}

// X=9 makes 34 pixels, so 4 columns. c=4 scales the width to 40 and the height to 30 * 40 / 25 =
// 48, which takes 3 rows. With both counts given the picture's size plays no part, and C=1 leaves
// the cursor alone. P counts as a parent only together with Q.
INSTANTIATE_TEST_SUITE_P(Cases, CursorAfter,
                         ::testing::Values(CursorCase{"NaturalSize", "p=1", {3, 2}},
                                           CursorCase{"PixelOffsetWidens", "X=9", {4, 2}},
                                           CursorCase{"ColumnsKeepTheRatio", "c=4", {4, 3}},
                                           CursorCase{"BothGiven", "c=5,r=6", {5, 6}},
                                           CursorCase{"PolicyOneStays", "C=1", {0, 0}},
                                           CursorCase{"ParentWithoutQIsOrdinary", "P=1", {3, 2}}),
                         [](const auto& info) { return info.param.name; });

TEST(Display, APixelOffsetIsClampedToTheCell) {
    DisplayHarness h;
    h.command(rgbaKeys("a=T,i=1,p=1,X=50,Y=-3,q=2", 1, 1), base64(solid(1, 1, 1, 1, 1)));
    const auto& record = h.state().placementsByKey().at({1, 1});
    // The offset has to stay inside the first cell: 50 becomes 9, the last pixel column of a cell
    // 10 wide, and -3 becomes 0.
    EXPECT_EQ(record.pixelOffsetX, 9);
    EXPECT_EQ(record.pixelOffsetY, 0);
}

TEST(Display, VirtualPlacementsTakeIdsAndReplaceTheirKey) {
    DisplayHarness h;
    h.command(rgbaKeys("a=t,i=5,q=2", 1, 1), base64(solid(1, 1, 1, 1, 1)));
    h.command("a=p,i=5,U=1");
    EXPECT_EQ(h.takeReplies(), "Gi=5;OK") << "the allocated id is not reported";
    // Again without p, so this takes the next free id, 2, and leaves record {5, 1} in place.
    h.command("a=p,i=5,U=1,q=2");
    EXPECT_TRUE(h.state().placementsByKey().contains({5, 1}));
    EXPECT_TRUE(h.state().placementsByKey().contains({5, 2}));
    // Both puts name p=9 and share one record, which makes three with ids 1 and 2. The second
    // replaces the first completely: it gives no r, so rows is 0 and not the earlier 2.
    h.command("a=p,i=5,U=1,p=9,c=3,r=2,q=2").command("a=p,i=5,U=1,p=9,c=4,q=2");
    EXPECT_EQ(h.records(), 3u);
    const auto& record = h.state().placementsByKey().at({5, 9});
    EXPECT_TRUE(record.isVirtual);
    EXPECT_EQ(record.cols, 4);
    EXPECT_EQ(record.rows, 0);
    EXPECT_EQ(h.delegate->insertedImages(), 0) << "nothing is drawn for a virtual placement";
    EXPECT_EQ(h.cursor(), (std::pair{0, 0}));
    h.command("a=p,i=5,U=1,P=3");
    EXPECT_EQ(h.takeReplies(), "Gi=5;EINVAL: virtual placement cannot refer to parent");
}

TEST(Display, ARelativePlacementOffTheScreenIsOutOfRange) {
    DisplayHarness h;
    h.command(rgbaKeys("a=T,i=1,p=1,c=1,r=1,q=2", 1, 1), base64(solid(1, 1, 1, 1, 1)));
    // The parent sits on row 0, so V=-1 asks for the row above the screen.
    h.command("a=p,i=1,p=2,P=1,Q=1,V=-1");
    EXPECT_EQ(h.takeReplies(), "Gi=1;EINVAL: placement out of range");
    // A refused placement must not leave its context behind for the next image, and the cursor
    // stays where the parent's 1 x 1 span put it.
    EXPECT_FALSE(h.images->placementContext());
    EXPECT_EQ(h.cursor(), (std::pair{1, 1}));
}

TEST(Display, WithoutADelegateAPlacementSucceedsAndMovesOnlyWithBothCounts) {
    // The last argument leaves the terminal without a delegate: nobody can draw, so no record is
    // made, yet the commands count as successful.
    DisplayHarness h({{10, 20}}, {}, {}, false);
    h.command(rgbaKeys("a=T,i=1,p=1,q=2", 3, 3), base64(solid(3, 3, 1, 1, 1)));
    EXPECT_EQ(h.records(), 0u);
    EXPECT_EQ(h.cursor(), (std::pair{0, 0}));
    // The cursor starts on the bottom row, index 24, so each of the three steps down scrolls a
    // line into the history: yBase goes to 3 while the row stays 24. c=2 then moves it to column
    // 2.
    h.feed("\x1b[25;1H").command("a=p,i=1,c=2,r=3,q=2");
    EXPECT_EQ(h.cursor(), (std::pair{2, 24})) << "three index steps scrolled at the bottom";
    EXPECT_EQ(h.terminal->normalBuffer().yBase(), 3);
}

TEST(Display, AZeroCellSizeCountsAsNone) {
    // A width of 0 would be a divisor when pixels are turned into columns, so such a size is
    // treated as if the delegate had given none.
    DisplayHarness h({{0, 20}});
    h.command(rgbaKeys("a=T,i=1,X=5,q=2", 25, 30), base64(solid(25, 30, 1, 1, 1)));
    EXPECT_EQ(h.cursor(), (std::pair{0, 0})) << "no span without a cell size";
    // With both counts given no cell size is needed to know the span, so the cursor moves by 2 and
    // 2.
    h.command("a=p,i=1,c=2,r=2,q=2");
    EXPECT_EQ(h.cursor(), (std::pair{2, 2})) << "both counts: index and move right";
}

TEST(Display, StripsCarryThePlacementOnEveryRow) {
    DisplayHarness h;
    h.feed("\x1b[2;3H");
    // 20 x 60 pixels fill exactly 2 columns and 3 rows, one strip for each row.
    h.command(rgbaKeys("a=T,i=7,p=2,z=4,q=2", 20, 60), base64(solid(20, 60, 1, 1, 1)));
    const auto strips = h.strips();
    ASSERT_EQ(strips.size(), 3u);
    for (std::size_t i = 0; i < strips.size(); ++i) {
        EXPECT_EQ(strips[i].line, 1 + static_cast<std::int64_t>(i));
        // The same on all three strips while line runs from 1 to 3: it tells where the placement
        // starts, not where the strip lies.
        EXPECT_EQ(strips[i].kittyRow, 1);
        EXPECT_EQ(strips[i].col, 2);
        EXPECT_EQ(strips[i].imageId, 7u);
        EXPECT_EQ(strips[i].placementId, 2u);
    }
    const auto& record = h.state().placementsByKey().at({7, 2});
    EXPECT_EQ(record.cols, 2);
    EXPECT_EQ(record.rows, 3);
    EXPECT_EQ(record.zIndex, 4);
    EXPECT_EQ(h.cursor(), (std::pair{4, 4}));
}

} // namespace
} // namespace brisel::testing
