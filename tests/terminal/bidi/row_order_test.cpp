// The fill-in of cells the algorithm gave no place: only a line ICU refuses reaches it.
#include <gtest/gtest.h>

#include "row_order.h"

namespace brisel::bidi {
namespace {

constexpr auto L = BidiDirection::leftToRight;
constexpr auto R = BidiDirection::rightToLeft;

TEST(RowOrderFillIn, NothingPlacedFollowsTheBaseDirection) {
    EXPECT_EQ(completeVisualOrder({}, 4, R), (RowOrder{{3, 2, 1, 0}, {R, R, R, R}}));
    EXPECT_EQ(completeVisualOrder({}, 3, L), (RowOrder{{0, 1, 2}, {L, L, L}}));
    EXPECT_EQ(completeVisualOrder({}, 0, L), (RowOrder{}));
}

TEST(RowOrderFillIn, UnplacedCellsGoBesideTheirNeighbourInItsDirection) {
    // Cells 0 and 3 placed right to left; 1 takes 0's direction and goes left of it, 2 takes
    // 1's (the nearest on the left) and goes left of 1.
    const std::vector<PlacedCell> placed{{0, 3, R}, {5, 0, R}};
    EXPECT_EQ(completeVisualOrder(placed, 4, L), (RowOrder{{3, 2, 1, 0}, {R, R, R, R}}));
    // Cell 0 missing: its right neighbour decides, and it goes after it when left to right.
    const std::vector<PlacedCell> ltr{{0, 1, L}, {1, 2, L}};
    EXPECT_EQ(completeVisualOrder(ltr, 3, R), (RowOrder{{0, 1, 2}, {L, L, L}}));
}

TEST(RowOrderFillIn, PlacesSortByPositionThenIndexAndKeepTheFirst) {
    const std::vector<PlacedCell> placed{{2, 0, L}, {1, 1, L}, {1, 2, L}, {3, 1, L}};
    EXPECT_EQ(completeVisualOrder(placed, 3, L)->order, (std::vector<std::size_t>{1, 2, 0}));
}

TEST(RowOrderFillIn, ICUPlacesEveryCellOfALine) {
    // "ab" then three Hebrew letters, base left to right.
    const auto order = ParagraphOrder::make(u"ab\u05D0\u05D1\u05D2", L);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->rowOrder(0, 5), (RowOrder{{0, 1, 4, 3, 2}, {L, L, R, R, R}}));
    EXPECT_EQ(order->rowOrder(2, 4), (RowOrder{{1, 0}, {R, R}}));
    // A range past the text is refused by ICU and falls back to the base direction.
    EXPECT_EQ(order->rowOrder(4, 7), (RowOrder{{0, 1, 2}, {L, L, L}}));
}

} // namespace
} // namespace brisel::bidi
