// The store: eviction by bytes and by count, aliases, the generation, the complete clear.
#include <numeric>

#include <gtest/gtest.h>

#include "kitty_harness.h"

namespace brisel {

// Sets the id counter directly, so that a test can start at the top of the 32-bit range without
// storing billions of images.
struct KittyGraphicsStateTestAccess {
    static void setNextImageId(TerminalInlineImages& images, std::uint32_t id) {
        images.state_.nextImageId_ = id;
    }
};

namespace testing {
namespace {

constexpr std::int64_t mebibyte = 1 << 20;

// The bytes are all zero and only labelled as PNG: these tests measure sizes and never decode the
// payload.
KittyGraphicsPayload bytesOfSize(std::int64_t size) {
    return KittyGraphicsPayload::png(Bytes(static_cast<std::size_t>(size)));
}

KittyHarness withLimit(std::int64_t limit,
                       std::size_t maximumImages = TerminalInlineImages::defaultMaximumImages) {
    TerminalOptions options;
    options.kittyImageCacheLimitBytes = limit;
    return KittyHarness({}, options, maximumImages);
}

std::vector<std::uint32_t> storedIds(const KittyHarness& h) {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, image] : h.state().imagesById()) {
        ids.push_back(id);
    }
    // Sorted so that the expectations do not depend on the map's iteration order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Recomputes the total from the stored images, which catches a running total that drifts when
// images are replaced or evicted.
void expectTotalIsTheSum(const KittyHarness& h) {
    std::int64_t sum = 0;
    for (const auto& [id, image] : h.state().imagesById()) {
        sum += image.byteSize;
    }
    EXPECT_EQ(h.state().totalImageBytes(), sum);
}

void place(KittyHarness& h, std::uint32_t imageId) {
    KittyPlacementRecord record;
    record.imageId = imageId;
    // With the placement id fixed at 1, the record's key is {imageId, 1}, and placing the same
    // image twice addresses the same key.
    record.placementId = 1;
    h.images->storePlacementRecord(record);
}

TEST(ImageStore, TheDefaultLimitEvictsTheOldestUnplacedImage) {
    KittyHarness h;
    h.images->storeKittyImage(*h.terminal, bytesOfSize(200 * mebibyte), 1, std::nullopt);
    h.images->storeKittyImage(*h.terminal, bytesOfSize(100 * mebibyte), 2, std::nullopt);
    EXPECT_EQ(storedIds(h), (std::vector<std::uint32_t>{1, 2}));
    // 200 + 100 MiB fitted, but 350 MiB does not. Dropping image 1 alone brings the total to 150
    // MiB, so image 2 stays.
    h.images->storeKittyImage(*h.terminal, bytesOfSize(50 * mebibyte), 3, std::nullopt);
    EXPECT_EQ(storedIds(h), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(h.state().totalImageBytes(), 150 * mebibyte);
}

TEST(ImageStore, PlacedImagesGoLastThenTheLeastRecentlyUsed) {
    KittyHarness h = withLimit(300);
    Terminal& t = *h.terminal;
    h.images->storeKittyImage(t, bytesOfSize(100), 1, std::nullopt);
    place(h, 1);
    h.images->storeKittyImage(t, bytesOfSize(100), 2, std::nullopt);
    h.images->storeKittyImage(t, bytesOfSize(100), 3, std::nullopt);
    // This would make 400 bytes against a limit of 300. Image 1 is older than 2 but has a
    // placement, so 2 goes.
    h.images->storeKittyImage(t, bytesOfSize(100), 4, std::nullopt);
    EXPECT_EQ(storedIds(h), (std::vector<std::uint32_t>{1, 3, 4})) << "2 is the oldest unplaced";
    place(h, 3);
    place(h, 4);
    // Only placed images remain: a use of 1 makes 3 the least recently used.
    EXPECT_TRUE(h.images->touchKittyImage(1).has_value());
    place(h, 5); // a record may name an image before it is stored
    // All four candidates are placed now, the new one included, so only the order of use decides:
    // 3, 4, 1, 5 from oldest to newest, and 3 goes.
    h.images->storeKittyImage(t, bytesOfSize(100), 5, std::nullopt);
    EXPECT_EQ(storedIds(h), (std::vector<std::uint32_t>{1, 4, 5}));
    expectTotalIsTheSum(h);
    // The evicted image's placement stays (it keeps showing).
    EXPECT_TRUE(h.state().placementsByKey().contains({3, 1}));
}

TEST(ImageStore, StoringAgainUnderAnIdReplacesAndRaisesTheGeneration) {
    KittyHarness h;
    h.images->storeKittyImage(*h.terminal, bytesOfSize(100), 7, std::nullopt);
    const auto before = h.images->stamp();
    const auto firstGeneration = h.images->storedPayload(7)->generation;
    // The total must become 60, not 160: the replaced image's bytes are subtracted. The image
    // count and the next id stay the same, so they cannot tell a renderer about the change.
    h.images->storeKittyImage(*h.terminal, bytesOfSize(60), 7, std::nullopt);
    EXPECT_EQ(h.state().totalImageBytes(), 60);
    const auto after = h.images->stamp();
    EXPECT_EQ(after.imagesCount, before.imagesCount);
    EXPECT_EQ(after.nextImageId, before.nextImageId);
    EXPECT_NE(after, before) << "a renderer keyed on the stamp must see the new pixels";
    EXPECT_GT(h.images->storedPayload(7)->generation, firstGeneration);
}

TEST(ImageStore, ALimitOfZeroOrBelowEvictsEverything) {
    for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{-5}}) {
        KittyHarness h = withLimit(limit);
        // One RGB pixel is 3 bytes. The transmission itself succeeds and is answered OK, although
        // the image does not stay in the store.
        h.command("i=1,f=24,s=1,v=1", base64(ramp(3)));
        EXPECT_EQ(h.takeReplies(), "Gi=1;OK") << limit;
        EXPECT_TRUE(h.state().imagesById().empty()) << limit;
        EXPECT_EQ(h.state().totalImageBytes(), 0);
    }
}

TEST(ImageStore, ANumberNamesTheNewerImageAndTheOlderIsFreedLater) {
    KittyHarness h;
    h.command("I=9,f=24,s=1,v=1", base64(ramp(3)));
    // The second image takes over number 9 but leaves image 1 stored, now without a name or a
    // placement.
    h.command("I=9,f=24,s=1,v=1", base64(ramp(3)));
    EXPECT_EQ(h.takeReplies(), "Gi=1,I=9;OK|Gi=2,I=9;OK");
    EXPECT_EQ(storedIds(h), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(h.state().imageNumbers().at(9), 2u);
    place(h, 2);
    // Image 1 has neither an alias nor a placement and is freed. Image 2 has both.
    h.images->freeUnreferencedKittyImages(*h.terminal);
    EXPECT_EQ(storedIds(h), (std::vector<std::uint32_t>{2}));
}

TEST(ImageStore, ImageIdsByNumberWrapThroughZero) {
    KittyHarness h;
    // The first image gets 4294967295 and the unsigned counter wraps to 0, which is handed out as
    // an ordinary id before the counter moves on to 1.
    KittyGraphicsStateTestAccess::setNextImageId(*h.images, 4294967295u);
    h.command("I=1,f=24,s=1,v=1", base64(ramp(3)));
    h.command("I=2,f=24,s=1,v=1", base64(ramp(3)));
    EXPECT_EQ(h.takeReplies(), "Gi=4294967295,I=1;OK|Gi=0,I=2;OK");
    EXPECT_EQ(h.state().nextImageId(), 1u);
}

TEST(ImageStore, TheCountIsBoundedLikeTheBytes) {
    // The byte limit is as large as it can be, so only the count of 4 can evict. Six images get
    // ids 1 to 6, and 1 and 2 go.
    KittyHarness h = withLimit(TerminalInlineImages::largestCacheLimit, 4);
    for (int i = 0; i < 6; ++i) {
        // q=1 suppresses the OK replies, which this test does not read.
        h.command("I=" + std::to_string(i + 1) + ",q=1,f=24,s=1,v=1", base64(ramp(3)));
    }
    EXPECT_EQ(storedIds(h), (std::vector<std::uint32_t>{3, 4, 5, 6}));
    EXPECT_FALSE(h.state().imageNumbers().contains(1)) << "an evicted image takes its alias";
    expectTotalIsTheSum(h);
}

TEST(ImageStore, OnePixelTransmissionsByNumberStopAtTheDefaultCount) {
    KittyHarness h;
    const std::string payload = base64(ramp(3));
    // The loop runs once more than the maximum. Reusing number 1 does not replace anything: each
    // transmission gets an id of its own, so the count really grows to the bound.
    for (std::size_t i = 0; i <= TerminalInlineImages::defaultMaximumImages; ++i) {
        h.command("I=1,q=1,f=24,s=1,v=1", payload);
    }
    EXPECT_EQ(h.state().imagesById().size(), TerminalInlineImages::defaultMaximumImages);
    EXPECT_FALSE(h.state().imagesById().contains(1)) << "the oldest went";
    expectTotalIsTheSum(h);
}

TEST(ImageStore, EraseOfTheDisplayAndFullResetEmptyTheStoreButKeepTheCounters) {
    // The second literal is split because a hex escape takes in every hex digit that follows, and
    // c is one.
    for (const std::string_view clear : {"\x1b[2J", "\x1b"
                                                    "c"}) {
        KittyHarness h;
        h.command("I=5,f=24,s=1,v=1", base64(ramp(3)));
        place(h, 1);
        // m=1 announces more chunks, so this transfer is still pending when the clear arrives.
        h.command("i=3,s=1,v=1,m=1", "AA");
        h.terminal->feed(clear);
        EXPECT_TRUE(h.state().imagesById().empty());
        EXPECT_TRUE(h.state().imageNumbers().empty());
        EXPECT_TRUE(h.state().placementsByKey().empty());
        EXPECT_EQ(h.state().totalImageBytes(), 0);
        EXPECT_EQ(h.state().nextImageAccessTick(), 1u);
        // The first command used id 1. The clear does not rewind the counter, so the next image
        // sent by number does not get id 1 again.
        EXPECT_EQ(h.state().nextImageId(), 2u);
        EXPECT_TRUE(h.state().pending().has_value()) << "a transfer goes on";
    }
}

} // namespace
} // namespace testing
} // namespace brisel
