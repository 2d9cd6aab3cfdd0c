// Feeding and display scheduling on stepped timers: the interactive window, coalescing,
// synchronized output and the GPU dirty range.
#include <QScrollBar>
#include <ostream>

#include "view_fixture.h"

namespace brisel::testing {
namespace {

using namespace std::chrono_literals;

// Feeds output and steps the clock by exact amounts to find out when a display pass comes. Output
// soon after input is shown within the feed itself; other output waits for a pass, which takes in
// what has gathered since, clears the emulator's dirty range and tells the owner. The tests count
// what the owner has recorded in ranges, scrolls and sends, so these are often cleared first to
// drop entries from the set-up. The control code table at the end needs no view.
class DisplayScheduling : public ViewFixture {};

TEST_F(DisplayScheduling, OutputWithinTheInteractiveWindowIsShownInTheSameTurn) {
    TerminalView& view = makeView({640, 400});
    // With this on, a pass reports its rows to the owner, which is how the tests count passes.
    view.notifyUpdateChanges = true;
    view.sendInput(std::string_view("a"));
    // Exactly 150 ms after the input still lies inside the window; the next test goes one
    // nanosecond further and falls outside.
    timing_->advance(150ms);
    owner_->ranges.clear();
    feed("hello");
    EXPECT_FALSE(view.pendingDisplay());
    EXPECT_EQ(owner_->ranges.size(), 1u);
    // The pass inside the feed has already used up the dirty range, so nothing is left for a later
    // one.
    EXPECT_FALSE(view.emulator().dirtyRange().has_value());
}

TEST_F(DisplayScheduling, OutputJustAfterTheWindowWaitsOneDisplayDelay) {
    TerminalView& view = makeView({640, 400});
    view.notifyUpdateChanges = true;
    view.sendInput(std::string_view("a"));
    timing_->advance(150ms + 1ns);
    owner_->ranges.clear();
    feed("hello");
    EXPECT_TRUE(view.pendingDisplay());
    EXPECT_TRUE(owner_->ranges.empty());
    // One nanosecond short of the delay of 16,670,000 ns. The step after the check completes it,
    // which pins the delay exactly.
    timing_->advance(16'669'999ns);
    EXPECT_TRUE(owner_->ranges.empty());
    timing_->advance(1ns);
    EXPECT_EQ(owner_->ranges.size(), 1u);
    EXPECT_FALSE(view.pendingDisplay());
}

TEST_F(DisplayScheduling, WithoutInputOutputIsAlwaysScheduled) {
    TerminalView& view = makeView({640, 400});
    // No input has been sent yet, so there is no window for the output to fall into.
    EXPECT_FALSE(view.isInInteractiveInputWindow());
    feed("hello");
    EXPECT_TRUE(view.pendingDisplay());
    timing_->advance(17ms);
    EXPECT_FALSE(view.pendingDisplay());
}

TEST_F(DisplayScheduling, TwoFeedsWithinTheDelayMakeOnePass) {
    TerminalView& view = makeView({640, 400});
    view.notifyUpdateChanges = true;
    owner_->ranges.clear();
    feed("one\r\n");
    timing_->advance(10ms);
    feed("two\r\n");
    // The pass is due 16.67 ms after the first feed, and 20 ms have now gone by. Had the second
    // feed restarted the delay, it would be due at 26.67 ms and no range would be there yet.
    timing_->advance(10ms);
    ASSERT_EQ(owner_->ranges.size(), 1u);
    // One range covers both feeds: "one" on row 0 and "two" on row 1.
    EXPECT_EQ(owner_->ranges[0], (std::pair<std::int64_t, std::int64_t>{0, 1}));
}

// A stream keeps the first pass's cadence; output after a pause waits the whole delay again.
TEST_F(DisplayScheduling, OutputThatKeepsComingIsShownOnTheFirstPassesCadence) {
    TerminalView& view = makeView({640, 400});
    view.notifyUpdateChanges = true;
    timing_->advance(20ms); // past the set-up pass's cadence
    owner_->ranges.clear();
    feed("one\r\n");
    timing_->advance(16'669'999ns);
    EXPECT_TRUE(owner_->ranges.empty());
    timing_->advance(1ns);
    ASSERT_EQ(owner_->ranges.size(), 1u);
    timing_->advance(500us);
    feed("two\r\n");
    // The 500 us before the feed count too: 500,000 + 16,169,999 + 1 = 16,670,000 ns from the
    // first pass, not from the feed.
    timing_->advance(16'169'999ns);
    EXPECT_EQ(owner_->ranges.size(), 1u);
    timing_->advance(1ns);
    EXPECT_EQ(owner_->ranges.size(), 2u);

    // This pause is longer than the delay, so the cadence has lapsed and the next output waits the
    // full 16.67 ms from its own feed.
    timing_->advance(20ms);
    feed("three\r\n");
    timing_->advance(16'669'999ns);
    EXPECT_EQ(owner_->ranges.size(), 2u);
    timing_->advance(1ns);
    EXPECT_EQ(owner_->ranges.size(), 3u);
    EXPECT_FALSE(view.pendingDisplay());
}

// A pass that draws for longer than the delay: output right after it is due at once (its
// cadence slot is past), not a whole delay later, and every pass is drawn inside its own turn.
TEST_F(DisplayScheduling, OutputAfterASlowPassIsShownAtTheNextSlotNotAFullDelayLater) {
    TerminalView& view = makeView({640, 400});
    view.notifyUpdateChanges = true;
    struct SlowOwner : RecordingOwner {
        ManualTiming* timing = nullptr;
        std::chrono::nanoseconds drawing{0};
        void drawPass(TerminalView& v, bool completed) override {
            RecordingOwner::drawPass(v, completed);
            if (completed) {
                // Time passes on the stepped clock while the pass is still under way, as it would
                // during slow drawing.
                timing->elapse(drawing);
            }
        }
    };
    auto slow = std::make_shared<SlowOwner>();
    slow->timing = timing_.get();
    view.setTerminalDelegate(slow);
    timing_->advance(20ms);
    struct Step {
        std::chrono::nanoseconds drawing;
        /// How long after the output the next pass comes.
        std::chrono::nanoseconds next;
    };
    // Drawing within the delay keeps the cadence; longer, the next slot is now.
    for (const Step step : {Step{5ms, 16'670'000ns - 5ms}, Step{20ms, 1ns}}) {
        SCOPED_TRACE(step.drawing.count());
        slow->drawing = step.drawing;
        // The first step's drawing takes 5 ms of 16.67, which leaves 11.67 ms until the next slot.
        // The second's takes 20 ms, so the slot is already past and the next pass comes with the
        // smallest step of the clock.
        feed("one\r\n");
        timing_->advance(16'670'000ns);
        const int passes = slow->drawPasses;
        ASSERT_GT(passes, 0);
        // The pass drew in its own turn, and the output just after it waits for the slot.
        feed("two\r\n");
        // When the pass is due at once there is no earlier moment at which to check that it has
        // not come yet.
        if (step.next > 1ns) {
            timing_->advance(step.next - 1ns);
            EXPECT_EQ(slow->drawPasses, passes);
        }
        timing_->advance(1ns);
        EXPECT_EQ(slow->drawPasses, passes + 1);
        // Lets the cadence run out, so that the next step's first feed waits a full delay again.
        timing_->advance(100ms);
    }
}

TEST_F(DisplayScheduling, SynchronizedOutputHoldsPassesBackUntilItEnds) {
    TerminalView& view = makeView({640, 400});
    view.notifyUpdateChanges = true;
    // The input opens the interactive window on purpose: synchronized output has to override it,
    // or "frame" would be shown at once.
    view.sendInput(std::string_view("a"));
    owner_->ranges.clear();
    owner_->scrolls.clear();
    feed("\x1b[?2026h");
    feed("frame");
    EXPECT_FALSE(view.isInInteractiveInputWindow());
    // While output is held back a pass is not even scheduled, so the 100 ms below cannot set one
    // off.
    EXPECT_FALSE(view.pendingDisplay());
    timing_->advance(100ms);
    EXPECT_TRUE(owner_->ranges.empty());
    // Ending the mode reports the scroll position at once, while the rows held back follow with
    // one pass after the usual delay.
    feed("\x1b[?2026l");
    EXPECT_EQ(owner_->scrolls.size(), 1u);
    timing_->advance(17ms);
    EXPECT_EQ(owner_->ranges.size(), 1u);
}

TEST_F(DisplayScheduling, OutputThatScrollsManyLinesIsReportedOnceWithWhereItEnded) {
    TerminalView& view = makeView({640, 200});
    owner_->scrolls.clear();
    std::string lines;
    for (int i = 0; i < 60; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
    }
    feed(lines);
    // Sixty lines in one feed give one report, carrying the position reached at the end.
    ASSERT_EQ(owner_->scrolls.size(), 1u);
    EXPECT_DOUBLE_EQ(owner_->scrolls[0], view.scrollPosition());
    EXPECT_TRUE(view.scroller().isEnabled());
    EXPECT_EQ(view.scroller().value(), view.scroller().maximum());
    EXPECT_GT(view.scroller().maximum(), 0);
    feed("no scrolling");
    EXPECT_EQ(owner_->scrolls.size(), 1u);
    // Lines scrolled in the same feed as the end of synchronized output come first.
    feed("\x1b[?2026h");
    owner_->scrolls.clear();
    // Two reports: one for the lines that scrolled while the mode was still on, and one for its
    // end.
    feed(lines + "\x1b[?2026l");
    EXPECT_EQ(owner_->scrolls.size(), 2u);
    feed("\x1b[?2026h");
    owner_->scrolls.clear();
    // The same with the order turned round. The end of the mode and the lines after it are still
    // reported separately.
    feed("\x1b[?2026l" + lines);
    EXPECT_EQ(owner_->scrolls.size(), 2u);
}

TEST_F(DisplayScheduling, TwoPassesBeforeOneGpuBuildLeaveTheUnionOfTheirRows) {
    TerminalView& view = makeView({640, 400});
    (void)view.takeGlDirtyRange();
    view.emulator().markRowDirty(3);
    view.scheduleDisplay();
    timing_->advance(17ms);
    view.emulator().markRowDirty(7);
    view.scheduleDisplay();
    timing_->advance(17ms);
    // Overwriting would leave 7...7 and row 3 would never be built.
    EXPECT_EQ(view.takeGlDirtyRange(),
              (std::optional<std::pair<BufferRow, BufferRow>>{{BufferRow(3), BufferRow(7)}}));
    // Taking the range also empties it, so the next build does not repeat these rows.
    EXPECT_FALSE(view.glDirtyRange().has_value());
}

TEST_F(DisplayScheduling, TheLastRowInvalidatesDownToTheBottomEdge) {
    TerminalView& view = makeView({640, 405});
    const double cell = view.cellDimension()->height;
    const auto rows = view.emulator().rows();
    view.emulator().markRowDirty(rows - 1);
    view.scheduleDisplay();
    timing_->advance(17ms);
    EXPECT_EQ(view.lastInvalidatedRect().top(), static_cast<int>((rows - 1) * cell));
    // QRect's bottom is the last row of pixels inside it, hence height - 1. Stopping at the last
    // text row would leave the strip below it unpainted.
    EXPECT_EQ(view.lastInvalidatedRect().bottom(), view.height() - 1); // the leftover strip
    view.emulator().markRowDirty(1);
    view.scheduleDisplay();
    timing_->advance(17ms);
    // Row 1 and one row more below it.
    EXPECT_EQ(view.lastInvalidatedRect().top(), static_cast<int>(cell));
    EXPECT_EQ(view.lastInvalidatedRect().height(), static_cast<int>(2 * cell));
}

TEST_F(DisplayScheduling, ScrollingBackPlacesTheCaretAndFollowsTheScroller) {
    TerminalView& view = makeView({640, 200});
    std::string lines;
    for (int i = 0; i < 40; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
    }
    feed(lines);
    timing_->advance(17ms);
    EXPECT_TRUE(view.canScroll());
    EXPECT_TRUE(view.scroller().isEnabled());
    // 1.0 is the very bottom; scrolling up makes the position smaller.
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 1.0);
    view.scrollUp(5);
    EXPECT_LT(view.scrollPosition(), 1.0);
    EXPECT_FALSE(owner_->scrolls.empty());
    // Input brings the view back to the bottom and is still sent on to the program.
    view.sendInput(std::string_view("x"));
    EXPECT_DOUBLE_EQ(view.scrollPosition(), 1.0);
    EXPECT_EQ(owner_->sentText(), "x");
}

TEST_F(DisplayScheduling, TheAlternateScreenSendsPageKeysAndDisablesTheScroller) {
    TerminalView& view = makeView({640, 200});
    feed("\x1b[?1049h");
    timing_->advance(17ms);
    EXPECT_FALSE(view.canScroll());
    EXPECT_EQ(view.scrollerKnobProportion(), 0.0);
    // The alternate screen has nothing to scroll back to, so paging sends the program its page
    // keys, ESC [ 5 ~ and ESC [ 6 ~, instead of moving the view.
    view.pageUp();
    view.pageDown();
    EXPECT_EQ(owner_->sentText(), "\x1b[5~\x1b[6~");
}

TEST_F(DisplayScheduling, WheelOutputGoesOutInChunksOf16384) {
    TerminalView& view = makeView({640, 200});
    view.beginWheelOutput();
    const Bytes bytes(40'000, 'x');
    // Between begin and flush full chunks go out at once and the remainder waits: 40,000 = 2 *
    // 16,384 + 7,232, so the last 7,232 bytes come only with the flush.
    view.send(bytes);
    ASSERT_EQ(owner_->sends.size(), 2u);
    EXPECT_EQ(owner_->sends[0].size(), 16'384u);
    EXPECT_EQ(owner_->sends[1].size(), 16'384u);
    view.flushWheelOutput();
    ASSERT_EQ(owner_->sends.size(), 3u);
    EXPECT_EQ(owner_->sends[2].size(), 7'232u);
    view.beginWheelOutput();
    // With nothing gathered the flush must not send an empty chunk.
    view.flushWheelOutput();
    EXPECT_EQ(owner_->sends.size(), 3u);
}

struct ControlCodeCase {
    const char* name;
    std::string text;
    Bytes expected;
    // GoogleTest finds this overload by argument-dependent lookup and prints the case's name
    // instead of its raw contents.
    friend void PrintTo(const ControlCodeCase& c, std::ostream* out) { *out << c.name; }
};

class ControlCodes : public ::testing::TestWithParam<ControlCodeCase> {};

TEST_P(ControlCodes, MapTheCharacterToItsControlByte) {
    EXPECT_EQ(TerminalView::controlCode(GetParam().text), GetParam().expected);
}

// An empty result means that there is no control byte, which differs from the single zero byte a
// space gives. Letters map without regard to case, a to 1 and Z to 26. The bracket is 0x5b, whose
// low five bits are 27. Text of more than one byte gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlCodes,
    ::testing::Values(ControlCodeCase{"at_sign", "@", {}}, ControlCodeCase{"lower_a", "a", {1}},
                      ControlCodeCase{"upper_z", "Z", {26}}, ControlCodeCase{"question", "?", {}},
                      ControlCodeCase{"bracket", "[", {27}}, ControlCodeCase{"six", "6", {30}},
                      ControlCodeCase{"space", " ", {0}}, ControlCodeCase{"two_bytes", "ab", {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace brisel::testing
