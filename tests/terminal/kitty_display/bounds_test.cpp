// What a program cannot grow without end, and a query that loads through its medium.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <support/temporary_folder.h>
#include <terminal/images/kitty_limits.h>

#include "display_harness.h"

namespace brisel::testing {
namespace {

namespace fs = std::filesystem;

TEST(Bounds, AChunkedTransferStopsHoldingAtTheBoundAndFailsAtItsEnd) {
    DisplayHarness h;
    // Zero bytes as base64 ("AAAA" is three of them), 3 MiB of decoded bytes per chunk.
    const std::string chunk(4 * 1024 * 1024, 'A');
    const std::int64_t perChunk = 3 * 1024 * 1024;
    h.command("a=t,i=1,f=100,m=1", chunk);
    std::int64_t sent = perChunk;
    std::size_t largest = 0;
    // The loop ends only when more than the bound plus one chunk has been sent, so the last chunk
    // arrives at a transfer that is already past the bound.
    while (sent <= kitty::maximumPayloadBytes + perChunk) {
        h.command("m=1", chunk);
        sent += perChunk;
        // The transfer stays pending even after it has failed, so that later chunks still belong
        // to it and the closing one can report the error.
        ASSERT_TRUE(h.state().pending());
        largest = std::max(largest, h.state().pending()->decoder->heldBytes());
    }
    ASSERT_TRUE(h.state().pending()->decoder->failed());
    EXPECT_EQ(h.state().pending()->decoder->heldBytes(), 0u) << "dropped past the bound";
    EXPECT_LE(largest, static_cast<std::size_t>(2 * kitty::maximumPayloadBytes));
    h.command("m=0", "AAAA");
    // These are the first replies taken, so the comparison also shows that no earlier chunk was
    // answered.
    EXPECT_EQ(h.takeReplies(), "Gi=1;EINVAL: bad payload");
    EXPECT_FALSE(h.state().pending());
}

TEST(Bounds, VirtualPlacementsStopAtTheRecordBoundOldestFirst) {
    DisplayHarness h;
    h.command(rgbaKeys("a=t,i=1,q=2", 1, 1), base64(solid(1, 1, 1, 1, 1)));
    for (int i = 0; i < 5000; ++i) {
        // Without p each put takes a fresh placement id, so the loop makes ids 1 to 5000 instead
        // of replacing one record. 5000 - 904 leaves the 4096 newest.
        h.command("a=p,i=1,U=1,q=2");
    }
    const auto& records = h.state().placementsByKey();
    EXPECT_EQ(records.size(), TerminalInlineImages::defaultMaximumPlacements);
    EXPECT_FALSE(records.contains({1, 904})) << "the first 904 went";
    EXPECT_TRUE(records.contains({1, 905}));
    EXPECT_TRUE(records.contains({1, 5000}));
}

TEST(Bounds, TheOldestRealPlacementGoesWithItsStrips) {
    DisplayHarness h;
    h.command(rgbaKeys("a=t,i=1,q=2", 1, 1), base64(solid(1, 1, 1, 1, 1)));
    h.command("a=p,i=1,p=1,q=2");
    // Ids start at 2 so that none replaces placement 1. The bound's worth of virtual records plus
    // the real one is one too many, and the real one is the oldest.
    for (int i = 0; i < static_cast<int>(TerminalInlineImages::defaultMaximumPlacements); ++i) {
        h.command("a=p,i=1,U=1,p=" + std::to_string(i + 2) + ",q=2");
    }
    EXPECT_FALSE(h.state().placementsByKey().contains({1, 1}));
    EXPECT_TRUE(h.strips().empty()) << "its strips went with the record";
    EXPECT_TRUE(h.countsAgree());
}

class QueryMedium : public ::testing::Test {
protected:
    fs::path write(const std::string& name, std::size_t bytes) {
        fs::path path = folder.path() / name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a command names it.
        std::ofstream(path, std::ios::binary) << std::string(bytes, '\x01');
        return path;
    }
    KittyMediaPolicy localMedia() const { return {KittyLocalMedia::on, folder.path().string()}; }

    nerim::test::TemporaryFolder folder;
};

TEST_F(QueryMedium, AFileProbeLoadsThroughItsMediumAndStoresNothing) {
    DisplayHarness h({{10, 20}}, {}, localMedia());
    const fs::path file = write("probe.rgba", 4);
    // The payload is the file's path, not pixels. Four bytes in the file are exactly the one RGBA
    // pixel that s=1,v=1 announces.
    h.command("a=q,i=31,s=1,v=1,t=f", base64(file.string()));
    EXPECT_EQ(h.takeReplies(), "Gi=31;OK");
    EXPECT_TRUE(fs::exists(file)) << "a plain file stays";
    EXPECT_TRUE(h.state().imagesById().empty());
}

TEST_F(QueryMedium, ATemporaryFileProbeIsDeleted) {
    DisplayHarness h({{10, 20}}, {}, localMedia());
    // The protocol has a t=t file deleted only if its path contains tty-graphics-protocol, hence
    // the name.
    const fs::path file = write("tty-graphics-protocol-probe.rgba", 4);
    h.command("a=q,i=32,s=1,v=1,t=t", base64(file.string()));
    EXPECT_EQ(h.takeReplies(), "Gi=32;OK");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(QueryMedium, WithLocalMediaOffTheProbeFailsAndTouchesNothing) {
    // The default policy is the one difference that matters from the test above: medium and kind
    // of name are the same, so the surviving file shows that the refusal comes before the
    // deletion.
    DisplayHarness h;
    const fs::path file = write("tty-graphics-protocol-off.rgba", 4);
    h.command("a=q,i=33,s=1,v=1,t=t", base64(file.string()));
    EXPECT_EQ(h.takeReplies(), "Gi=33;ENOTSUP: unsupported transmission");
    EXPECT_TRUE(fs::exists(file));
}

} // namespace
} // namespace brisel::testing
