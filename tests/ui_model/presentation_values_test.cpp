/*
 * Pins down when a viewport authority accepts a measurement. update yields a publication with the
 * next generation if the view is mounted and visible and the measurement is valid and new;
 * otherwise it yields nothing and leaves the state alone. isCurrent checks a publication against
 * the authority's owner and generation, and geometryDisposition compares rows and columns with the
 * last accepted measurement. The last test covers lifecycle defaults and owner identity.
 */
#include <limits>
#include <optional>
#include <variant>

#include <gtest/gtest.h>

#include <support/case_names.h>
#include <ui/model/nerim_terminal_presentation_values.h>

namespace nerim {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls): found by GoogleTest

// Both flags must be set, since update refuses an unmounted or hidden view.
NerimTerminalViewportAuthority shownAuthority() {
    NerimTerminalViewportAuthority authority;
    authority.isMounted = true;
    authority.isVisible = true;
    return authority;
}

TEST(ViewportAuthority, FirstMeasurementPublishesOnceThenRepeatsNothing) {
    auto authority = shownAuthority();
    const auto first = authority.update(24, 80, 0, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->generation, 1u);
    EXPECT_EQ(first->owner, authority.owner);
    EXPECT_EQ(first->measurement, (NerimTerminalViewportMeasurement{24, 80, 0, 0}));
    EXPECT_FALSE(authority.update(24, 80, 0, 0));
    EXPECT_EQ(authority.generation, 1u);

    // Rows and columns are unchanged; the pixel width going from 0 to 640 is enough for a new
    // generation.
    const auto wider = authority.update(24, 80, 640, 0);
    ASSERT_TRUE(wider);
    EXPECT_EQ(wider->generation, 2u);
}

struct RefusedCase {
    const char* name;
    bool mounted;
    bool visible;
    std::int64_t rows, columns, pixelWidth, pixelHeight;
};

class RefusedMeasurement : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedMeasurement, ChangesNothing) {
    const RefusedCase& c = GetParam();
    NerimTerminalViewportAuthority authority;
    authority.isMounted = true;
    authority.isVisible = true;
    // An accepted 10 by 10 comes first, so the 24 by 80 of the hidden cases is a new size and
    // cannot be refused as a repeat.
    ASSERT_TRUE(authority.update(10, 10, 0, 0));
    authority.isMounted = c.mounted;
    authority.isVisible = c.visible;
    // Copied after the flags are set, so the comparison shows only what update itself changed.
    const NerimTerminalViewportAuthority before = authority;
    EXPECT_FALSE(authority.update(c.rows, c.columns, c.pixelWidth, c.pixelHeight));
    EXPECT_EQ(authority, before);
}

// Zero rows or columns are refused, while pixel sizes are refused only below zero: 0 by 0 pixels
// is accepted above.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedMeasurement,
                         ::testing::Values(RefusedCase{"unmounted", false, false, 24, 80, 0, 0},
                                           RefusedCase{"mountedHidden", true, false, 24, 80, 0, 0},
                                           RefusedCase{"noRows", true, true, 0, 80, 0, 0},
                                           RefusedCase{"noColumns", true, true, 24, 0, 0, 0},
                                           RefusedCase{"negativeWidth", true, true, 24, 80, -1, 0},
                                           RefusedCase{"negativeHeight", true, true, 24, 80, 0,
                                                       -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ViewportAuthority, GenerationWrapsToZero) {
    auto authority = shownAuthority();
    // Adding one to the largest 64-bit value gives 0, which must count as a generation like any
    // other.
    authority.generation = std::numeric_limits<std::uint64_t>::max();
    const auto publication = authority.update(24, 80, 0, 0);
    ASSERT_TRUE(publication);
    EXPECT_EQ(publication->generation, 0u);
    EXPECT_TRUE(authority.isCurrent(*publication));
}

TEST(ViewportAuthority, GeometryDisposition) {
    auto authority = shownAuthority();
    // Nothing has been measured yet, so there is no viewport to match or restore.
    EXPECT_EQ(authority.geometryDisposition(24, 80),
              NerimTerminalStateGeometryDisposition(NerimTerminalStateGeometry::Bootstrap{}));
    ASSERT_TRUE(authority.update(24, 80, 640, 384));
    // Pixel sizes are not compared.
    EXPECT_EQ(authority.geometryDisposition(24, 80),
              NerimTerminalStateGeometryDisposition(NerimTerminalStateGeometry::MatchesViewport{}));
    const auto restore = authority.geometryDisposition(30, 100);
    const auto* payload = std::get_if<NerimTerminalStateGeometry::RestoreViewport>(&restore);
    ASSERT_NE(payload, nullptr);
    // The payload holds the viewport's own 24 by 80 publication, not the 30 by 100 that was asked
    // about.
    EXPECT_EQ(payload->publication,
              (NerimTerminalViewportPublication{authority.owner, 1, {24, 80, 640, 384}}));
    EXPECT_EQ(authority.generation, 1u); // not advanced by the disposition
}

TEST(ViewportAuthority, PublicationOfAnotherOwnerOrGenerationIsNotCurrent) {
    auto authority = shownAuthority();
    const auto publication = authority.update(24, 80, 0, 0);
    ASSERT_TRUE(publication);
    // Generation 1 and the measurement both match, so the fresh owner alone makes this one stale.
    EXPECT_FALSE(authority.isCurrent({NerimTerminalViewportOwner{}, 1, publication->measurement}));
    // One more row moves the authority to generation 2, while the earlier publication still
    // carries 1.
    ASSERT_TRUE(authority.update(25, 80, 0, 0));
    EXPECT_FALSE(authority.isCurrent(*publication));
}

TEST(PresentationLifecycle, StartsUnmountedAndWritable) {
    const NerimTerminalPresentationLifecycle lifecycle;
    EXPECT_EQ(lifecycle, (NerimTerminalPresentationLifecycle{false, false, false,
                                                             NerimTerminalInputLease::writable}));
    EXPECT_NE(NerimTerminalViewportOwner{}, NerimTerminalViewportOwner{});
}

} // namespace
} // namespace nerim
