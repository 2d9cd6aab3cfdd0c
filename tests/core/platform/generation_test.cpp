/*
 * Checks that a generation counter changes with an advance and wraps to zero at the top of its
 * range, so that a copy taken earlier no longer compares equal.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include <core/platform/generation.h>

namespace nerim {
namespace {

struct LineTag;
struct ConnectionTag;

TEST(GenerationTest, WrapsAtTheTopOfItsRange) {
    Generation<LineTag, std::uint8_t> small(255);
    // next gives the successor and leaves small at 255, which is why the advance after it also
    // gives 0, not 1.
    EXPECT_EQ(small.next().value(), 0);
    EXPECT_EQ(small.advance().value(), 0);
    using SmallGeneration = Generation<LineTag, std::uint8_t>;
    EXPECT_EQ(small, SmallGeneration(0));

    Generation<ConnectionTag> large(std::numeric_limits<std::uint64_t>::max());
    const auto started = large;
    large.advance();
    EXPECT_EQ(large.value(), 0u);
    EXPECT_NE(large, started) << "work started before the wrap is stale";
}

TEST(GenerationTest, EveryAdvanceMakesOlderWorkStale) {
    Generation<ConnectionTag> current;
    const auto first = current;
    current.advance();
    const auto second = current;
    EXPECT_NE(first, current);
    EXPECT_EQ(second, current);
    EXPECT_EQ(current.next(), Generation<ConnectionTag>(2));
}

} // namespace
} // namespace nerim
