// Placement records and the strips on lines: delete sweeps, screen switches, parent chains
// and the re-sync after scrolling.
#include <gtest/gtest.h>

#include "display_harness.h"

namespace brisel::testing {
namespace {

const std::string pixel = base64(solid(1, 1, 9, 9, 9));

/// Image `id` stored with one pixel.
void store(DisplayHarness& h, std::uint32_t id) {
    // With q=2 the terminal sends no reply, so a later takeReplies() returns only what the
    // commands under test produced.
    h.command("a=t,q=2,s=1,v=1,i=" + std::to_string(id), pixel);
}

// Row comes first and both numbers count from 1, so cup(3, 5) puts the cursor on zero-based row 2,
// column 4.
std::string cup(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

TEST(PlacementRecords, APlacementHalfInTheScrollbackGoesWholeWithDeleteA) {
    DisplayHarness h;
    store(h, 1);
    h.feed(cup(22, 1)).command("a=p,i=1,p=1,c=2,r=4,q=2");
    ASSERT_EQ(h.strips().size(), 4u);
    const auto& buffer = h.terminal->normalBuffer();
    // Feeds one line at a time until yBase is two past the top strip's line. Of the four strips,
    // two then lie above the visible rows and two on them, which is the split the delete has to
    // cope with.
    while (buffer.yBase() < h.strips().front().line + 2) {
        h.feed("\n");
    }
    ASSERT_LT(h.strips().front().line, buffer.yBase()) << "the top strips are in the scrollback";
    ASSERT_GE(h.strips().back().line, buffer.yBase());
    for (const auto& strip : h.strips()) {
        // The strips lie on four successive lines, yet each carries the top line in kittyRow
        // rather than its own.
        EXPECT_EQ(strip.kittyRow, h.strips().front().line) << "every strip names the top line";
    }

    h.command("a=d");
    EXPECT_TRUE(h.strips().empty());
    EXPECT_EQ(h.records(), 0u);
    EXPECT_EQ(h.state().imagesById().size(), 1u) << "a lower-case delete keeps the image";
    EXPECT_EQ(buffer.linesWithImagesCount(), 0);
}

TEST(PlacementRecords, ScrollingMovesTheRecordWithItsStripsWhenTheRingIsFull) {
    TerminalOptions options;
    // A small scrollback, so that the forty line feeds below fill the ring. From then on each
    // scrolled line drops the oldest one, and ring rows shift down by one.
    options.scrollback = 5;
    DisplayHarness h({{10, 20}}, options);
    store(h, 1);
    h.feed(std::string(40, '\n')).feed(cup(10, 3)).command("a=p,i=1,p=1,c=1,r=2,q=2");
    const auto& records = h.state().placementsByKey();
    // A copy of the number, while `records` is a reference and shows the current state: the later
    // checks compare the row now with the row then.
    const std::int64_t shown = records.at({1, 1}).row;
    // The cursor goes to the bottom row first, so that each of the three line feeds scrolls
    // instead of just moving down.
    h.feed(cup(25, 1)).feed("\n\n\n");
    EXPECT_EQ(records.at({1, 1}).row, h.strips().front().line);
    EXPECT_EQ(records.at({1, 1}).row, shown - 3) << "the full ring dropped three lines";
    EXPECT_EQ(records.at({1, 1}).col, 2);
}

TEST(PlacementRecords, DeleteAAlsoTakesRecordsOfTheOtherScreenOnTheVisibleRows) {
    DisplayHarness h;
    h.feed("\x1b[?47h"); // entering frees what nothing shows: store afterwards
    store(h, 1);
    // U=1 makes a virtual placement, which has a record but no strips on lines. The delete below
    // must therefore find it through the record alone.
    h.command("a=p,i=1,p=3,U=1,c=2,r=2,q=2");
    // The record belongs to the alternate screen, while the delete that takes it is sent from the
    // normal one.
    ASSERT_TRUE(h.state().placementsByKey().at({1, 3}).isAlternateBuffer);
    h.feed("\x1b[?47l").command("a=d");
    EXPECT_EQ(h.records(), 0u);
}

TEST(PlacementRecords, StripsWithoutPlacementIdHaveNoRecordAndGoByImage) {
    DisplayHarness h;
    store(h, 4);
    // No p key, so nothing is recorded and the strip itself is the only trace of the placement.
    h.command("a=p,i=4,q=2");
    EXPECT_EQ(h.records(), 0u);
    ASSERT_EQ(h.strips().size(), 1u);
    h.command("a=d,d=i,i=4,p=5");
    EXPECT_EQ(h.strips().size(), 1u) << "with p only that placement's strips match";
    h.command("a=d,d=i,i=4");
    EXPECT_TRUE(h.strips().empty());
}

struct SweepCase {
    std::string name;
    std::string keys;
    std::size_t remaining; // of the two placements: (1,1) at 1;1 z=-1 and (2,1) at 5;10 z=3
};

void PrintTo(const SweepCase& c, std::ostream* out) {
    *out << c.name;
}

class DeleteSweep : public ::testing::TestWithParam<SweepCase> {};

// Placement (1,1) covers rows 1 to 2 and columns 1 to 2; placement (2,1) covers row 5, columns 10
// to 12. Each case sends one delete command and expects the same number of survivors among records
// and among strips.
TEST_P(DeleteSweep, RemovesStripsAndRecordsThatMatch) {
    DisplayHarness h;
    store(h, 1);
    store(h, 2);
    h.feed(cup(1, 1)).command("a=p,i=1,p=1,c=2,r=2,z=-1,q=2");
    h.feed(cup(5, 10)).command("a=p,i=2,p=1,c=3,r=1,z=3,q=2");
    ASSERT_EQ(h.records(), 2u);
    // Cell 2;2 is the bottom right cell of the first placement, so the delete at the cursor must
    // match its whole area and not just its top left cell.
    h.feed(cup(2, 2)).command(GetParam().keys);
    EXPECT_EQ(h.records(), GetParam().remaining);
    // A set of image ids, because the first placement has one strip per row. As each placement
    // shows its own image, the size of the set is the number of placements that still have strips.
    std::set<std::uint32_t> withStrips;
    for (const auto& strip : h.strips()) {
        withStrips.insert(*strip.imageId);
    }
    EXPECT_EQ(withStrips.size(), GetParam().remaining) << "strips go with their records";
    EXPECT_TRUE(h.countsAgree());
}

// Cell x=12 is the last column of the second placement (10 + 3 - 1), and z=2 there matches nothing
// because its z is 3. The id range 2 to 9 takes only image 2; the range 9 to 1 still takes both,
// and so does one whose upper end does not fit in 32 bits. Image 2 has no placement 7, so that
// case leaves both.
INSTANTIATE_TEST_SUITE_P(
    Modes, DeleteSweep,
    ::testing::Values(
        SweepCase{"AtTheCursor", "a=d,d=c", 1}, SweepCase{"AtACell", "a=d,d=p,x=12,y=5", 1},
        SweepCase{"AtACellWithOtherZ", "a=d,d=q,x=12,y=5,z=2", 2},
        SweepCase{"AtACellWithItsZ", "a=d,d=q,x=12,y=5,z=3", 1},
        SweepCase{"InAColumn", "a=d,d=x,x=2", 1}, SweepCase{"InARow", "a=d,d=y,y=5", 1},
        SweepCase{"WithAZIndex", "a=d,d=z,z=-1", 1}, SweepCase{"InAnIdRange", "a=d,d=r,x=2,y=9", 1},
        SweepCase{"InAnIdRangeUpsideDown", "a=d,d=r,x=9,y=1", 0},
        SweepCase{"InAHugeIdRange", "a=d,d=r,x=1,y=99999999999", 0},
        SweepCase{"OfAnImage", "a=d,d=i,i=2", 1},
        SweepCase{"OfAnImageAndPlacement", "a=d,d=i,i=2,p=7", 2}),
    [](const auto& info) { return info.param.name; });

TEST(PlacementRecords, EnteringTheAlternateScreenClearsItsPlacementsAndFreesImages) {
    DisplayHarness h;
    store(h, 1);
    h.command("a=p,i=1,p=1,q=2");
    h.feed("\x1b[?1049h");
    store(h, 2);
    h.command("a=p,i=2,p=1,q=2").command("a=p,i=2,p=2,U=1,q=2");
    ASSERT_EQ(h.strips(true).size(), 1u);
    // One record from the normal screen and two from the alternate one. The virtual placement adds
    // a record but no strip, which is why there is only one strip above.
    ASSERT_EQ(h.records(), 3u);

    h.feed("\x1b[?1049l");
    EXPECT_TRUE(h.strips(true).empty());
    // Both alternate-screen records are gone, including the virtual one that had no strip to be
    // found by.
    EXPECT_EQ(h.records(), 1u);
    EXPECT_TRUE(h.state().placementsByKey().contains({1, 1}));
    EXPECT_EQ(h.strips().size(), 1u) << "the normal screen keeps its image";
    EXPECT_TRUE(h.state().imagesById().contains(1));
    EXPECT_FALSE(h.state().imagesById().contains(2)) << "nothing refers to image 2";
    EXPECT_TRUE(h.countsAgree());
}

// H counts columns and V counts rows. C ends on row 2 + 3 + 1 = 6 and column 4 + 2 + 1 = 7, with
// yBase added to the row because records hold buffer rows and not screen rows.
TEST(ParentChain, ResolvesThroughEveryOffset) {
    DisplayHarness h;
    store(h, 1);
    h.feed(cup(3, 5)).command("a=p,i=1,p=1,c=1,r=1,q=2"); // A at (2, 4)
    h.command("a=p,i=1,p=2,P=1,Q=1,H=2,V=3,c=1,r=1,q=2"); // B = A + (3, 2)
    h.command("a=p,i=1,p=3,P=1,Q=2,H=1,V=1,c=1,r=1,q=2"); // C = B + (1, 1)
    const auto& records = h.state().placementsByKey();
    const std::int64_t top = h.terminal->normalBuffer().yBase();
    EXPECT_EQ(records.at({1, 3}).row, top + 2 + 3 + 1);
    EXPECT_EQ(records.at({1, 3}).col, 4 + 2 + 1);
    EXPECT_EQ(h.cursor(), (std::pair{5, 3})) << "A moved it, the relative ones leave it";
}

TEST(ParentChain, ACycleIsUnresolvableAndTheResyncLeavesItAlone) {
    DisplayHarness h;
    store(h, 1);
    h.command("a=p,i=1,p=1,c=1,r=1,q=2");
    h.command("a=p,i=1,p=2,P=1,Q=1,V=1,c=1,r=1,q=2");
    h.command("a=p,i=1,p=3,P=1,Q=2,V=1,c=1,r=1,q=2");
    ASSERT_EQ(h.takeReplies(), "");
    // A becomes relative to C (resolved while A was still the root): a cycle.
    h.command("a=p,i=1,p=1,P=1,Q=3,c=1,r=1");
    EXPECT_EQ(h.takeReplies(), "Gi=1,p=1;OK");
    // A copy, not a reference, so the rows from before the scrolling stay available for the
    // comparison below.
    const auto before = h.state().placementsByKey();
    // Placement 4 hangs from C, whose chain now runs C, B, A and back to C without reaching a
    // root. The command is refused and adds no record.
    h.command("a=p,i=1,p=4,P=1,Q=3");
    EXPECT_EQ(h.takeReplies(), "Gi=1;ENOPARENT: parent placement not found");
    h.feed("\x1b[25;1H").feed("\n\n");
    for (const auto& [key, record] : before) {
        // at() throws if the record is missing, so this also shows that the cycle's records were
        // not dropped.
        EXPECT_EQ(h.state().placementsByKey().at(key).row, record.row) << "left in place";
    }
    EXPECT_TRUE(h.countsAgree());
}

// The two records go straight into the store, without place commands, so no parent has been
// resolved before the first command below meets them.
TEST(ParentChain, RecordsThatPointAtEachOtherAreACycle) {
    DisplayHarness h;
    KittyPlacementRecord a;
    a.imageId = 1;
    a.placementId = 1;
    a.parentImageId = 1;
    a.parentPlacementId = 2;
    // Copied from `a` to share the image ids; only the placement id and the parent's placement id
    // are swapped, so 1 points to 2 and 2 points to 1.
    KittyPlacementRecord b = a;
    b.placementId = 2;
    b.parentPlacementId = 1;
    h.images->storePlacementRecord(a);
    h.images->storePlacementRecord(b);
    h.command("a=T,i=5,p=1,P=1,Q=1,s=1,v=1", pixel);
    EXPECT_EQ(h.takeReplies(), "Gi=5;ENOPARENT: parent placement not found");
    // Enters the same cycle at its other record, this time with an image that is already stored,
    // and must end with the same error.
    h.command("a=p,i=5,p=2,P=1,Q=2");
    EXPECT_EQ(h.takeReplies(), "Gi=5;ENOPARENT: parent placement not found");
}

// The parent does exist, so the error differs from the one for a missing or unresolvable parent:
// it names the buffer as the reason.
TEST(ParentChain, AParentOfTheOtherScreenIsNotInTheCurrentBuffer) {
    DisplayHarness h;
    store(h, 1);
    h.command("a=p,i=1,p=1,q=2").feed("\x1b[?47h");
    h.command("a=p,i=1,p=2,P=1,Q=1");
    EXPECT_EQ(h.takeReplies(), "Gi=1;ENOPARENT: parent placement not in current buffer");
}

TEST(ParentChain, AChainLongerThanTheBoundIsUnresolvableWithoutRecursingDeep) {
    DisplayHarness h;
    store(h, 1);
    h.command("a=p,i=1,p=1,c=1,r=1,q=2");
    for (int p = 2; p <= 100; ++p) {
        // q=1 silences OK replies but lets errors through, so `replies` holds only the failures.
        // Placement 66 is refused for its length, and those after it because their parent was
        // never recorded.
        h.command("a=p,i=1,c=1,r=1,q=1,P=1,Q=" + std::to_string(p - 1) + ",p=" + std::to_string(p));
    }
    const std::string replies = h.takeReplies();
    // Placement 65 is 64 links below the root: the last one that resolves.
    EXPECT_EQ(h.records(), static_cast<std::size_t>(TerminalInlineImages::maximumParentChain + 1));
    EXPECT_TRUE(h.state().placementsByKey().contains({1, 65}));
    EXPECT_FALSE(h.state().placementsByKey().contains({1, 66}));
    EXPECT_NE(replies.find("Gi=1;ENOPARENT: parent placement not found"), std::string::npos);
    h.feed(std::string(30, '\n')); // the re-sync walks the chains too
    EXPECT_TRUE(h.countsAgree());
}

} // namespace
} // namespace brisel::testing
