// Which bands a frame draws over the picture of the frame before, from the two frames' keys.
#include <array>
#include <memory>

#include <gtest/gtest.h>

#include <terminal/render/gl/retained_frame.h>

namespace brisel {
namespace {

// Stand-ins for row buffers, compared by identity only.
const std::array<int, 8> objects{};

/// A handle that owns nothing and compares by the stand-in's address.
std::shared_ptr<const void> id(std::size_t n) {
    return std::shared_ptr<const void>(std::shared_ptr<const void>(), &objects.at(n));
}

RetainedRow row(std::shared_ptr<const void> object, float offset, float bottom, float top) {
    return RetainedRow{{object}, offset, VerticalExtent{bottom, top}};
}

RetainedFrameKey frame(std::vector<RetainedRow> rows) {
    RetainedFrameKey key;
    key.drawable = QSize(100, 64);
    key.rows = std::move(rows);
    return key;
}

TEST(RetainedFramePlanTest, BandsFollowWhatChangedAndWhereTheMoveLeavesNothing) {
    // Four rows of 16 pixels, top first (y up: the top row spans 48 to 64).
    const RetainedFrameKey before = frame({row(id(0), 0, 48, 64), row(id(1), 0, 32, 48),
                                           row(id(2), 0, 16, 32), row(id(3), 0, 0, 16)});
    struct Case {
        const char* name;
        RetainedFrameKey now;
        int shift;
        std::vector<PixelBand> bands;
    };
    const VerticalExtent tall{10, 40};
    RetainedFrameKey cursorMoved = before;
    cursorMoved.cursorColor = {{{5, 20}, {}}, {{9, 30}, {}}};
    const Case cases[] = {
        {"unchanged", before, 0, {}},
        {"one row new",
         frame({row(id(0), 0, 48, 64), row(id(1), 0, 32, 48), row(id(6), 0, 16, 32),
                row(id(3), 0, 0, 16)}),
         0,
         {{16, 32}}},
        // Up one row: the top row left, a new one at the bottom.
        {"scrolled up",
         frame({row(id(1), 16, 48, 64), row(id(2), 16, 32, 48), row(id(3), 16, 16, 32),
                row(id(4), 0, 0, 16)}),
         16,
         {{0, 16}}},
        // Down one row: the strip at the top has nothing kept.
        {"scrolled down",
         frame({row(id(4), 0, 48, 64), row(id(0), -16, 32, 48), row(id(1), -16, 16, 32),
                row(id(2), -16, 0, 16)}),
         -16,
         {{48, 64}}},
        // A new row's drawing reaching into its neighbours draws them too, fractions rounded
        // out.
        {"tall marks",
         frame({row(id(0), 0, 48, 64), row(id(1), 0, 32, 48),
                RetainedRow{{id(6)}, 0, VerticalExtent{tall.bottom + 0.5F, tall.top - 0.5F}},
                row(id(3), 0, 0, 16)}),
         0,
         {{10, 40}}},
        // Half the rows kept in place, half new: nothing moves.
        {"half new",
         frame({row(id(0), 0, 48, 64), row(id(1), 0, 32, 48), row(id(5), 0, 16, 32),
                row(id(6), 0, 0, 16)}),
         0,
         {{0, 32}}},
        {"the cursor moved", cursorMoved, 0, {{20, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = planRetainedFrame(before, c.now);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->shift, c.shift);
        EXPECT_EQ(plan->bands, c.bands);
    }
}

TEST(RetainedFramePlanTest, AFrameIsDrawnWholeWhenTheKeptPictureCannotServe) {
    const RetainedFrameKey before = frame({row(id(0), 0, 48, 64), row(id(1), 0, 32, 48),
                                           row(id(2), 0, 16, 32), row(id(3), 0, 0, 16)});
    RetainedFrameKey resized = before;
    resized.drawable = QSize(100, 80);
    RetainedFrameKey recoloured = before;
    recoloured.clear = {1, 0, 0, 1};
    RetainedFrameKey otherAtlas = before;
    otherAtlas.atlases = {7, 0};
    const RetainedFrameKey mostlyNew = frame({row(id(4), 0, 48, 64), row(id(5), 0, 32, 48),
                                              row(id(6), 0, 16, 32), row(id(3), 0, 0, 16)});
    for (const RetainedFrameKey* now :
         std::array<const RetainedFrameKey*, 3>{&resized, &recoloured, &otherAtlas}) {
        EXPECT_FALSE(planRetainedFrame(before, *now).has_value());
    }
    // Three rows of four to draw: over the picture up to that share, whole past it.
    EXPECT_TRUE(planRetainedFrame(before, mostlyNew, 0.75).has_value());
    EXPECT_FALSE(planRetainedFrame(before, mostlyNew, 0.7).has_value());
}

} // namespace
} // namespace brisel
