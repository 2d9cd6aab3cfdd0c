// The ring of lines: push, recycle, move, splice, capacity changes and lazy slots.

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <terminal/model/circular_buffer_line_list.h>
#include <terminal/model/circular_list.h>

namespace brisel {
namespace {

// Exercises a ring of shared line pointers by filling it with one-cell lines that each carry a
// letter, then reading the ring back as a string and comparing letters, counts and notifications.
// Indices count from the oldest line, whatever slot it sits in. Two reads matter here: peekLine
// shows a slot as it is, possibly null, while getLine fills an empty slot through makeEmpty and
// remembers the line it found. The parameterized part checks that this remembered line never
// outlives a change of the ring.
BufferLinePtr named(char c) {
    CharData cell;
    cell.setValue(c, 1);
    return std::make_shared<BufferLine>(1, cell);
}

char nameOf(const BufferLinePtr& line) {
    return line ? static_cast<char>(line->cell(0).code) : '_';
}

std::string contents(CircularBufferLineList& ring) {
    std::string out;
    for (std::int64_t i = 0; i < ring.count(); ++i) {
        // Peeking keeps this helper from creating lines, so an empty slot shows up as '_' in the
        // expected strings.
        out += nameOf(ring.peekLine(i));
    }
    return out;
}

CircularBufferLineList ringOf(std::string_view names, std::int64_t maxLength) {
    CircularBufferLineList ring(maxLength);
    // A line made on demand would read '?', which tells it apart from the pushed letters and from
    // '_' for an untouched slot.
    ring.makeEmpty = [](std::int64_t) { return named('?'); };
    for (char c : names) {
        ring.push(named(c));
    }
    return ring;
}

TEST(LineRing, PushIntoAFullRingDropsTheOldest) {
    auto ring = ringOf("ABC", 3);
    // A weak pointer lets the test see the line being freed; a shared one would itself keep A
    // alive.
    std::weak_ptr<BufferLine> a = ring.getLinePtr(0);
    int recycled = 0;
    int attached = 0;
    std::vector<bool> pushed;
    ring.onLineRecycled = [&](bool) { ++recycled; };
    ring.onLineAttached = [&](BufferLine&) { ++attached; };
    ring.onLinePushed = [&](bool images) { pushed.push_back(images); };
    auto d = named('D');
    // A default-constructed list is enough for the line to be reported as having images.
    d->setImages(TerminalImageList{});
    ring.push(d);
    EXPECT_EQ(contents(ring), "BCD");
    EXPECT_EQ(ring.count(), 3);
    EXPECT_TRUE(a.expired());
    EXPECT_EQ(recycled, 0);
    EXPECT_EQ(attached, 1);
    EXPECT_EQ(pushed, std::vector<bool>{true});
}

// Unlike a push, recycling reuses the oldest line object: the serial stays, the generation goes up
// to 1, and the content, marks, continuation group and wrap flag set here must all be gone.
TEST(LineRing, RecycleOldestBlanksItAsTheNewest) {
    auto ring = ringOf("ABC", 3);
    BufferLine& a = ring.getLine(0);
    a.setImages(TerminalImageList{});
    a.setSemanticMark(SemanticPromptKind::initial, 0, 1);
    a.setSemanticHardContinuationGroup(2);
    a.setIsWrapped(true);
    const auto serial = a.serial();
    std::vector<bool> recycled;
    ring.onLineRecycled = [&](bool images) { recycled.push_back(images); };
    Attribute blue;
    blue.bg = Attribute::Color::ansi256(4);
    ring.recycleOldest(blue);

    // The newest line now has code 0, so only the two letters before it are compared as text.
    EXPECT_EQ(contents(ring).substr(0, 2), "BC");
    BufferLine& newest = ring.getLine(2);
    EXPECT_EQ(newest.serial(), serial);
    EXPECT_EQ(newest.cell(0).code, 0);
    EXPECT_EQ(newest.cell(0).attribute, blue);
    EXPECT_TRUE(newest.semanticMarks().empty());
    EXPECT_EQ(newest.semanticHardContinuationGroup(), std::nullopt);
    EXPECT_FALSE(newest.isWrapped());
    EXPECT_EQ(newest.recycleGeneration(), 1u);
    // The flag tells whether the line had images before it was blanked, so it has to be read
    // before the clearing.
    EXPECT_EQ(recycled, std::vector<bool>{true});
}

TEST(LineRing, MoveLinesRejectsBadArgumentsWithOneLine) {
    auto ring = ringOf("ABCDE", 5);
    struct Case {
        std::int64_t start, count, offset;
        const char* line;
    };
    // Each case breaks one rule, so its message is unambiguous. A start of -1 is paired with
    // offset 3 because the target is then 2, which passes the start+offset check. The first case
    // shows that index 0 is refused as a target when moving up: 1 - 1 = 0.
    const Case cases[] = {
        {1, 2, -1, "Assertion at start=1 count=2 offset=-1: start+offset <= 0\n"},
        {0, -1, 1, "Assertion at start=0 count=-1 offset=1: count < 0\n"},
        {-1, 1, 3, "Assertion at start=-1 count=1 offset=3: start < 0\n"},
        {5, 1, 1, "Assertion at start=5 count=1 offset=1: start >= self.count\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ring.moveLines(c.start, c.count, c.offset));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(contents(ring), "ABCDE");
    }
}

// C and D go to indices 1 and 2, and index 3 is not cleared. It still holds D, so two slots share
// one line object, and a write through either would show in both.
TEST(LineRing, MoveLinesUpLeavesTheSourceInPlace) {
    auto ring = ringOf("ABCDE", 5);
    EXPECT_TRUE(ring.moveLines(2, 2, -1));
    EXPECT_EQ(contents(ring), "ACDDE");
    EXPECT_EQ(ring.peekLine(2), ring.peekLine(3));
}

TEST(LineRing, MoveLinesDownGrowsCountThenDropsTheOldest) {
    auto ring = ringOf("ABC", 5);
    // B and C at 1 and 2 are stored again at 3 and 4, so the count must grow from 3 to 5 to
    // include them.
    EXPECT_TRUE(ring.moveLines(1, 2, 2));
    EXPECT_EQ(ring.count(), 5);
    EXPECT_EQ(contents(ring), "ABCBC");

    auto full = ringOf("ABCD", 4);
    EXPECT_TRUE(full.moveLines(2, 2, 1));
    EXPECT_EQ(full.count(), 4);
    // Lines at 2, 3 went to 3, 4; index 4 did not fit, so the oldest fell out.
    EXPECT_EQ(contents(full), "BCCD");
}

TEST(LineRing, SpliceDeleteMovesLaterLinesUp) {
    auto ring = ringOf("0123456789", 10);
    std::vector<std::int64_t> changed;
    auto record = [&](std::int64_t i) { changed.push_back(i); };
    ring.splice(5, 1, {}, record);
    EXPECT_EQ(contents(ring), "012346789");
    // Lines shift up from the front, so the notifications rise. Old index 9 is now outside the
    // count and is not reported.
    EXPECT_EQ(changed, (std::vector<std::int64_t>{5, 6, 7, 8}));
    EXPECT_EQ(ring.count(), 9);
}

TEST(LineRing, SpliceInsertMovesLinesDownAndStoresTheItem) {
    auto ring = ringOf("0123456789", 10);
    // Frees one place first, so the insertion below fits without dropping the oldest line.
    ring.splice(5, 1, {}, {});
    std::vector<std::int64_t> changed;
    int attached = 0;
    ring.onLineAttached = [&](BufferLine&) { ++attached; };
    const std::vector<BufferLinePtr> items{named('x')};
    ring.splice(2, 0, items, [&](std::int64_t i) { changed.push_back(i); });
    EXPECT_EQ(contents(ring), "01x2346789");
    EXPECT_EQ(ring.count(), 10);
    // Lines shift down from the end, so that none is overwritten before it has moved: 9 down to 3
    // are the moved lines, and 2 is the inserted one. The moved lines are not attached again,
    // hence a single attach call.
    EXPECT_EQ(changed, (std::vector<std::int64_t>{9, 8, 7, 6, 5, 4, 3, 2}));
    EXPECT_EQ(attached, 1);
}

// Inserting before D makes five lines, A B C x D, for four places. A falls out, so x ends at index
// 2 although it was inserted at 3.
TEST(LineRing, SpliceIntoAFullRingDropsTheOldest) {
    auto ring = ringOf("ABCD", 4);
    const std::vector<BufferLinePtr> items{named('x')};
    ring.splice(3, 0, items, {});
    EXPECT_EQ(ring.count(), 4);
    EXPECT_EQ(contents(ring), "BCxD");
}

TEST(LineRing, ShrinkTheWayTheBufferDoesKeepsTheNewest) {
    auto ring = ringOf("ABCDEFGHIJ", 10);
    // Stepping the start past the four oldest lines and lowering the count to 6 comes before the
    // capacity change, so that E to J are the lines carried over. The new storage begins at slot 0
    // again.
    ring.setStartIndex(ring.startIndex() + 4);
    ring.setCount(6);
    ring.setMaxLength(6);
    EXPECT_EQ(ring.startIndex(), 0);
    EXPECT_EQ(ring.slotCount(), 6);
    EXPECT_EQ(contents(ring), "EFGHIJ");
    ring.setMaxLength(8);
    EXPECT_EQ(contents(ring), "EFGHIJ");
    ring.push(named('K'));
    EXPECT_EQ(contents(ring), "EFGHIJK");
}

// The count hides lines without releasing them, so raising it again brings C and D back.
TEST(LineRing, LoweringCountKeepsLinesForLater) {
    auto ring = ringOf("ABCD", 4);
    ring.setCount(2);
    EXPECT_EQ(contents(ring), "AB");
    ring.setCount(4);
    EXPECT_EQ(contents(ring), "ABCD");
}

TEST(LineRing, EmptySlotsAreMadeOnFirstReadWithoutAttaching) {
    CircularBufferLineList ring(4);
    std::vector<std::int64_t> made;
    int attached = 0;
    // The callback gets a slot number, which equals the index here because the start is still 0.
    ring.makeEmpty = [&](std::int64_t slot) {
        made.push_back(slot);
        return named('e');
    };
    ring.onLineAttached = [&](BufferLine&) { ++attached; };
    ring.setCount(3);
    EXPECT_EQ(ring.peekLine(1), nullptr);
    EXPECT_EQ(ring.getLine(1).cell(0).code, 'e');
    // The second read must return the line made by the first; one entry in `made` confirms that
    // the slot was filled once.
    EXPECT_EQ(&ring.getLine(1), &ring.getLine(1));
    EXPECT_EQ(made, std::vector<std::int64_t>{1});
    EXPECT_EQ(attached, 0);
}

TEST(LineRing, HugeCapacityAllocatesOnlyWhatIsUsed) {
    // Unlimited scrollback: 2^31 - 1 slots would be 32 GiB of slots if made at once.
    const std::int64_t huge = std::numeric_limits<std::int32_t>::max();
    std::vector<CircularBufferLineList> rings;
    for (int i = 0; i < 64; ++i) {
        // With full allocation, 64 rings at 32 GiB each would need 2 TiB. The vector also moves
        // the rings as it grows, so their lines must survive a move.
        rings.emplace_back(huge);
        rings.back().push(named('a'));
    }
    EXPECT_EQ(rings.back().count(), 1);
    EXPECT_EQ(rings.back().maxLength(), huge);
    rings.back().setMaxLength(huge - 1);
    EXPECT_EQ(contents(rings.back()), "a");
}

// getLine keeps the line it found last: after any change of the ring, every index must give
// the line now in its slot, never the kept one (which may be gone).
struct RingChange {
    const char* name;
    void (*change)(CircularBufferLineList& ring);
    friend void PrintTo(const RingChange& c, std::ostream* out) { *out << c.name; }
};

class KeptLineFollowsTheRing : public ::testing::TestWithParam<RingChange> {};

// Each index takes a turn as the remembered one, on a fresh ring, because a change may affect some
// indices and leave others alone. Addresses are compared rather than letters, so a stale pointer
// shows even if the text happens to match.
TEST_P(KeptLineFollowsTheRing, AfterEveryChange) {
    for (std::int64_t kept = 0; kept < 4; ++kept) {
        auto ring = ringOf("ABCD", 4);
        ring.getLine(kept);
        GetParam().change(ring);
        // The kept index first: any other lookup would replace what is kept.
        if (const BufferLinePtr& slot = ring.peekLine(kept); slot && kept < ring.count()) {
            EXPECT_EQ(&ring.getLine(kept), slot.get()) << "kept " << kept;
        }
        for (std::int64_t i = 0; i < ring.count(); ++i) {
            // A slot may be empty after a change; it is skipped, since getLine would fill it and
            // there is no earlier line to compare with.
            if (const BufferLinePtr& slot = ring.peekLine(i)) {
                EXPECT_EQ(&ring.getLine(i), slot.get()) << "index " << i << " kept " << kept;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    LineRing, KeptLineFollowsTheRing,
    ::testing::Values(
        RingChange{"push", [](CircularBufferLineList& r) { r.push(named('E')); }},
        RingChange{"recycle_oldest",
                   [](CircularBufferLineList& r) { r.recycleOldest(Attribute{}); }},
        RingChange{"set_line", [](CircularBufferLineList& r) { r.setLine(1, named('E')); }},
        RingChange{"take_and_store",
                   [](CircularBufferLineList& r) {
                       // Holding the taken line keeps C alive, so the new line cannot land at the
                       // same address and hide a stale pointer.
                       auto line = r.takeLine(2);
                       r.storeLine(2, named('E'));
                   }},
        RingChange{"move_lines_down", [](CircularBufferLineList& r) { r.moveLines(0, 2, 1); }},
        RingChange{"move_lines_up", [](CircularBufferLineList& r) { r.moveLines(2, 2, -1); }},
        RingChange{"splice_delete", [](CircularBufferLineList& r) { r.splice(1, 1, {}, nullptr); }},
        RingChange{"splice_insert",
                   [](CircularBufferLineList& r) {
                       const std::vector<BufferLinePtr> items{named('E')};
                       r.splice(1, 0, items, nullptr);
                   }},
        RingChange{"start_index", [](CircularBufferLineList& r) { r.setStartIndex(1); }},
        RingChange{"max_length", [](CircularBufferLineList& r) { r.setMaxLength(6); }},
        RingChange{"lookups_inside_a_splice",
                   [](CircularBufferLineList& r) {
                       // A notification that reads lines while the slots move.
                       const std::vector<BufferLinePtr> items{named('E'), named('F')};
                       // Replacing A with two lines makes five for four places, so this case
                       // covers an overflow as well as reads made halfway through the shifting.
                       r.splice(0, 1, items, [&r](std::int64_t i) { r.getLine(i); });
                   }}),
    [](const ::testing::TestParamInfo<RingChange>& info) { return info.param.name; });

// Pushing 1 to 5 into three places leaves 3, 4, 5, with the oldest at index 0.
TEST(GenericRing, PushWrapsAroundTheOldest) {
    CircularList<std::int64_t> ring(3);
    for (int i = 1; i <= 5; ++i) {
        ring.push(i);
    }
    EXPECT_EQ(ring.count(), 3);
    EXPECT_EQ(ring.get(0), 3);
    EXPECT_EQ(ring.get(2), 5);
}

} // namespace
} // namespace brisel
