// The column arithmetic the code view lays long lines out with, through its private header:
// seeking from a checkpoint finds what a scan from the line's start finds, for lines whose
// columns run ahead of their bytes (tabs) or behind them (wide and combining characters).
#include <string>

#include <gtest/gtest.h>

#include <support/case_names.h>

#include "code_columns.h"

namespace nerim::code_view {
namespace {

using nerim::test::PrintTo; // NOLINT(misc-unused-using-decls): prints cases by name

struct LongLineCase {
    const char* name;
    std::string unit; // repeated past several checkpoints
    std::uint64_t unitColumns;
};

std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string line;
    while (line.size() < bytes) {
        line += unit;
    }
    return line;
}

class LongLineColumns : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongLineColumns, CheckpointsAgreeWithAScanFromTheStart) {
    const auto& c = GetParam();
    const auto line = repeated(c.unit, 5 * checkpointSpacing);
    std::uint64_t width = 0;
    const auto points = lineCheckpoints(line, width);
    ASSERT_GE(points.size(), 5u);
    EXPECT_EQ(width, line.size() / c.unit.size() * c.unitColumns);
    for (std::uint64_t column = 0; column <= width + 3; column += 7) {
        const auto fast = seekColumn(line, &points, column);
        const auto slow = seekColumn(line, nullptr, column);
        ASSERT_EQ(fast.byte, slow.byte) << "column " << column;
        ASSERT_EQ(fast.column, slow.column) << "column " << column;
        EXPECT_LE(fast.column, column);
        EXPECT_EQ(columnAtByte(line, &points, fast.byte), fast.column);
    }
    // Unit starts lie on whole units of columns.
    const auto unitStart = (line.size() / c.unit.size() / 2) * c.unit.size();
    EXPECT_EQ(columnAtByte(line, &points, unitStart), unitStart / c.unit.size() * c.unitColumns);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongLineColumns,
    ::testing::Values(LongLineCase{"Ascii", "abcd", 4},
                      // A tab after three columns takes one more: columns run ahead of bytes.
                      LongLineCase{"TabsAheadOfBytes", "\tab\t", 8},
                      LongLineCase{"WideBehindBytes",
                                   "\xe4\xb8\xad"
                                   "a"
                                   "\xf0\x9f\x98\x80"
                                   "b",
                                   6},
                      LongLineCase{"CombiningMarks", "e\xcc\x81x", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodeColumns, SeekLandsOnTheCharacterThatCoversTheColumn) {
    const std::string line = "a\xe4\xb8\xad"
                             "b\tc";
    // a=0, 中=1..2, b=3, tab=4..7, c=8
    EXPECT_EQ(seekColumn(line, nullptr, 2).byte, 1u);
    EXPECT_EQ(seekColumn(line, nullptr, 3).byte, 4u);
    EXPECT_EQ(seekColumn(line, nullptr, 6).byte, 5u);
    EXPECT_EQ(seekColumn(line, nullptr, 8).byte, 6u);
    EXPECT_EQ(seekColumn(line, nullptr, 40).byte, line.size());
    EXPECT_EQ(nextCluster("e\xcc\x81x", 0), 3u);
    // An invalid byte is one replacement character of one column.
    EXPECT_EQ(columnAtByte("\xff\xfe"
                           "a",
                           nullptr, 3),
              3u);
}

} // namespace
} // namespace nerim::code_view
