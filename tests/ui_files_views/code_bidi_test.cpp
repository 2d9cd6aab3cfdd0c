#include <gtest/gtest.h>

#include <support/case_names.h>

#include "../../ui/files/views/src/code_bidi.h"

namespace nerim::code_view {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): prints cases by name

struct OrderCase {
    const char* name;
    const char* line; // UTF-8
    // The logical start of each cluster, left to right as shown.
    std::vector<std::size_t> shown;
};

class VisualOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VisualOrder, PlacesClustersLeftToRightOnTheirColumns) {
    const auto& example = GetParam();
    EXPECT_TRUE(needsVisualOrder(example.line));
    const auto clusters = visualClusters(example.line);
    std::vector<std::size_t> starts;
    std::uint64_t column = 0;
    for (const auto& cluster : clusters) {
        starts.push_back(cluster.byte);
        EXPECT_EQ(cluster.column, column) << cluster.byte;
        column += cluster.width;
    }
    EXPECT_EQ(starts, example.shown);
}

// Hebrew letters are two bytes each; the digits in a right-to-left line keep their own order.
INSTANTIATE_TEST_SUITE_P(
    Lines, VisualOrder,
    ::testing::Values(
        OrderCase{"HebrewWordReversed", "\u05D0\u05D1\u05D2", {4, 2, 0}},
        OrderCase{"HebrewInsideEnglish", "ab \u05D0\u05D1\u05D2 cd", {0, 1, 2, 7, 5, 3, 9, 10, 11}},
        OrderCase{"NumberInsideHebrew", "\u05D0\u05D1 12", {5, 6, 4, 2, 0}},
        OrderCase{"ArabicWordReversed", "\u0645\u0644\u0641", {4, 2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VisualOrder, LeftToRightLinesNeedNone) {
    EXPECT_FALSE(needsVisualOrder("int x = 1; // caf\u00E9 \u6F22\u5B57"));
    EXPECT_FALSE(needsVisualOrder(""));
    EXPECT_TRUE(needsVisualOrder("a\u202Eb"));
}

} // namespace
} // namespace nerim::code_view
