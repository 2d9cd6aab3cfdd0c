// Row numbers of different kinds do not mix: a screen row never passes for a line list row
// or a scroll-invariant one, and only the buffer turns one into another.

#include <concepts>
#include <cstdint>

#include <gtest/gtest.h>

#include <terminal/model/buffer.h>
#include <terminal/model/rows.h>

namespace brisel::test {
namespace {

// An expression that does not compile makes such a concept false instead of stopping the build, so
// forbidden mixes can be asserted below.
template <typename A, typename B>
concept Comparable = requires(A a, B b) {
    a < b;
};
template <typename A, typename B>
concept Subtractable = requires(A a, B b) {
    a - b;
};
template <typename Row>
concept BufferHolds = requires(Buffer& b, Row row) {
    b.holds(row);
};
template <typename Row>
concept BufferRowOf = requires(Buffer& b, Row row) {
    b.bufferRow(row);
};

// These four hold only while no kind converts implicitly to another kind or to and from a plain
// integer.
static_assert(!std::convertible_to<ScreenRow, BufferRow>);
static_assert(!std::convertible_to<BufferRow, ScrollInvariantRow>);
static_assert(!std::convertible_to<std::int64_t, ScreenRow>);
static_assert(!std::convertible_to<ScreenRow, std::int64_t>);
static_assert(!Comparable<ScreenRow, BufferRow>);
static_assert(!Subtractable<BufferRow, ScrollInvariantRow>);
// Two rows of one kind subtract to a plain distance, here 3, while a row minus a number stays a
// row.
static_assert(std::same_as<decltype(BufferRow(5) - BufferRow(2)), std::int64_t>);
static_assert(std::same_as<decltype(BufferRow(5) - 2), BufferRow>);
static_assert(BufferHolds<BufferRow> && !BufferHolds<ScreenRow> && !BufferHolds<std::int64_t>);
static_assert(BufferRowOf<ScreenRow> && BufferRowOf<ScrollInvariantRow> && !BufferRowOf<BufferRow>);

TEST(BufferRows, KindsMeetThroughTheBuffer) {
    Buffer b(4, 3, 8, 10);
    b.fillViewportRows();
    // With these two offsets a screen row plus 2 is the buffer row, and that plus 7 is the
    // scroll-invariant row: 0 becomes 2, then 9.
    b.setYBase(2);
    b.setLinesTop(7);
    struct Case {
        std::int64_t screen, buffer, scrollInvariant;
    };
    // Screen row -2 lies above the screen and maps to buffer row 0, so negative screen rows are
    // valid.
    for (const Case c : {Case{0, 2, 9}, Case{2, 4, 11}, Case{-2, 0, 7}}) {
        const BufferRow row = b.bufferRow(ScreenRow(c.screen));
        EXPECT_EQ(row, BufferRow(c.buffer)) << c.screen;
        EXPECT_EQ(b.scrollInvariantRow(row), ScrollInvariantRow(c.scrollInvariant)) << c.screen;
        EXPECT_EQ(b.bufferRow(ScrollInvariantRow(c.scrollInvariant)), row) << c.screen;
        EXPECT_EQ(&b.lineAt(ScreenRow(c.screen)), &b.lineAt(row)) << c.screen;
    }
    EXPECT_TRUE(b.holds(BufferRow(0)));
    EXPECT_FALSE(b.holds(BufferRow(-1)));
    // Valid buffer rows end at count() - 1.
    EXPECT_FALSE(b.holds(BufferRow(b.lines().count())));
}

} // namespace
} // namespace brisel::test
