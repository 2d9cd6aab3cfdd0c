// Strips on lines: attaching keeps the line counter and the buffer's count; the drawing order
// both paths share.
#include <gtest/gtest.h>

#include <terminal/images/kitty_placement_image.h>
#include <terminal/images/kitty_strip_order.h>
#include <terminal/model/buffer.h>

namespace brisel::testing {
namespace {

// Only the z-index, the image id and the kitty flag differ between strips; the other constructor
// arguments are fixed, so the order checked below can come from nothing else.
std::shared_ptr<KittyPlacementImage> strip(std::int64_t z, std::optional<std::uint32_t> id,
                                           bool kitty = true) {
    KittyLineImageProperties properties;
    properties.kittyIsKitty = kitty;
    properties.kittyZIndex = z;
    properties.kittyImageId = id;
    return std::make_shared<KittyPlacementImage>(10, 20, 0, properties);
}

TEST(AttachImage, FirstImageMakesAListSecondAppends) {
    Buffer buffer(80, 25, 8, 100);
    buffer.fillViewportRows(Attribute{});
    const auto first = strip(0, 1);
    const auto second = strip(0, 2);
    // Taken before the first attach, because the checks below count generation steps from here:
    // each attached image adds exactly one.
    const std::uint64_t before = buffer.lineAt(3).generation();

    buffer.attachImage(first, 3);
    ASSERT_TRUE(buffer.lineAt(3).images());
    EXPECT_EQ(buffer.lineAt(3).images()->size(), 1u);
    EXPECT_EQ(buffer.lineAt(3).generation(), before + 1);
    EXPECT_EQ(buffer.linesWithImagesCount(), 1);

    buffer.attachImage(second, 3);
    ASSERT_EQ(buffer.lineAt(3).images()->size(), 2u);
    EXPECT_EQ((*buffer.lineAt(3).images())[0], first);
    EXPECT_EQ((*buffer.lineAt(3).images())[1], second);
    EXPECT_EQ(buffer.lineAt(3).generation(), before + 2);
    EXPECT_EQ(buffer.linesWithImagesCount(), 1);

    buffer.replaceLineImages(3, {});
    EXPECT_FALSE(buffer.lineAt(3).images()) << "the last image gone leaves no list";
    EXPECT_EQ(buffer.linesWithImagesCount(), 0);
}

// The strips go in as z -5, 3 (id 9), the non-kitty one, -1 and 3 (id 2), and come out as -5, -1,
// 3 (id 2), 3 (id 9), non-kitty. Equal z falls back to the lower id. The non-kitty strip has z
// -100, which would put it first if its z counted.
TEST(StripOrder, BeneathByZThenAboveByZAndIdOthersApart) {
    const auto minus5 = strip(-5, 4);
    const auto three9 = strip(3, 9);
    const auto minus1 = strip(-1, std::nullopt);
    const auto three2 = strip(3, 2);
    const auto sixel = strip(-100, 1, false);
    const TerminalImageList line{minus5, three9, sixel, minus1, three2};

    const auto ordered = kittyDrawingOrder(line);
    const std::vector<std::shared_ptr<TerminalImage>> expected{minus5, minus1, three2, three9,
                                                               sixel};
    EXPECT_EQ(ordered, expected);
    EXPECT_EQ(kittyStripLayer(*minus1), KittyStripLayer::belowText);
    // Zero is the boundary: z 0 is already above the text, and only negative values go beneath it.
    EXPECT_EQ(kittyStripLayer(*strip(0, 1)), KittyStripLayer::aboveText);
    EXPECT_EQ(kittyStripLayer(*sixel), KittyStripLayer::notKitty);
}

} // namespace
} // namespace brisel::testing
