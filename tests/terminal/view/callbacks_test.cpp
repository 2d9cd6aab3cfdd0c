// The view's answers to the emulator: progress reports, the bell, blinking text, colours, the
// weakly held delegate, and the screenshots of those states.
#include <QFocusEvent>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <thread>

#include <terminal/text/color_conversion.h>
#include <terminal/view/debug_view.h>
#include <terminal/view/progress_bar_view.h>

#include "view_fixture.h"

namespace brisel::testing {
namespace {

using namespace std::chrono_literals;

// Tests build a view through the fixture and feed it escape sequences as a program would send
// them, or call its setters directly. They then read the result back from the view's accessors,
// from its emulator, or from what owner_ has recorded. Expiry and blinking run on the stepped
// clock behind timing_, so a test lands exactly on either side of a limit without waiting. Where a
// worker thread or a real paint is involved, the Qt event loop is run instead.
class Callbacks : public ViewFixture {};

TEST_F(Callbacks, ProgressReportsShowTheirValuesAndExpireAfter15Seconds) {
    TerminalView& view = makeView({640, 300});
    TerminalProgressBarView& bar = view.progressBarView();
    EXPECT_FALSE(bar.isVisible());
    feed("\x1b]9;4;1;40\x07");
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(bar.state(), ProgressReportState::set);
    EXPECT_EQ(bar.progress(), std::optional<std::uint8_t>(40));
    // The bar is a strip two pixels high along the top edge, as wide as the view.
    EXPECT_EQ(bar.geometry(), QRect(0, 0, view.width(), 2));
    feed("\x1b]9;4;2\x07"); // error without a value: the last one
    EXPECT_EQ(bar.state(), ProgressReportState::error);
    EXPECT_EQ(bar.progress(), std::optional<std::uint8_t>(40));
    // The remove also forgets the remembered 40. That is why the pause after it reads 100, while
    // the error above, with no remove before it, still read 40.
    feed("\x1b]9;4;0\x07\x1b]9;4;4\x07"); // remove, then pause without a value
    EXPECT_EQ(bar.state(), ProgressReportState::pause);
    EXPECT_EQ(bar.progress(), std::optional<std::uint8_t>(100));
    feed("\x1b]9;4;3\x07");
    EXPECT_EQ(bar.state(), ProgressReportState::indeterminate);
    EXPECT_FALSE(bar.progress().has_value());
    EXPECT_TRUE(bar.trackShown());
    EXPECT_TRUE(bar.sweeping());
    saveShots("progress-indeterminate", false);
    feed("\x1b]9;4;1;60\x07");
    saveShots("progress-60", false);
    // The two steps add up to 15,000 ms after the report of 60: the bar is still there one
    // millisecond before the limit and gone on reaching it.
    timing_->advance(14'999ms);
    EXPECT_TRUE(bar.isVisible());
    timing_->advance(1ms);
    EXPECT_FALSE(bar.isVisible());
    // Expiry drops the remembered value as well, so a later report without a value cannot bring
    // back the 60.
    EXPECT_FALSE(view.lastProgressValue().has_value());
}

TEST_F(Callbacks, ProgressReportsFromAnotherThreadArriveOnTheGuiThread) {
    TerminalView& view = makeView({640, 300});
    std::thread worker([&view] { view.applyProgressReport({ProgressReportState::set, 30}); });
    worker.join();
    // The report has been made by now, but this thread has not run its event loop since. A bar
    // already visible here would mean the worker had touched the widget itself.
    EXPECT_FALSE(view.progressBarView().isVisible());
    // Waiting runs the event loop, which is what lets the handed-over report arrive. The limit is
    // in real time, not on the stepped clock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.progressBarView().isVisible(); }, 10'000));
    EXPECT_EQ(view.progressBarView().progress(), std::optional<std::uint8_t>(30));
}

TEST_F(Callbacks, BellStylesCallTheOwnerAndFlash) {
    TerminalView& view = makeView({640, 300});
    // With no bell style neither effect may happen, so both the owner's count and the flash are
    // checked.
    view.bellStyle = BellStyle::none;
    feed("\x07");
    EXPECT_EQ(owner_->bells, 0);
    EXPECT_FALSE(view.visualBellShowing());
    view.bellStyle = BellStyle::soundAndVisual;
    feed("\x07");
    EXPECT_EQ(owner_->bells, 1);
    EXPECT_TRUE(view.visualBellShowing());
    // The flash ends on the stepped clock and is over once 200 ms have passed.
    timing_->advance(200ms);
    EXPECT_FALSE(view.visualBellShowing());
}

TEST_F(Callbacks, BlinkingTextBlinksOnlyWhileActiveAndMotionIsNotReduced) {
    TerminalView& view = makeView({640, 300});
    view.setApplicationActive(true);
    feed("\x1b[5mblink\x1b[m");
    // The blink timer is started by the display pass that finds blinking text, not by the feed, so
    // the clock first has to move past the display delay.
    timing_->advance(17ms);
    EXPECT_TRUE(view.textBlinkTimerRunning());
    timing_->advance(700ms);
    EXPECT_FALSE(view.textBlinkVisible());
    // Going inactive has to do two things: stop the timer and put the text back into its visible
    // phase. If it only stopped the timer here, in the hidden phase, the text would stay
    // invisible.
    view.setApplicationActive(false);
    EXPECT_FALSE(view.textBlinkTimerRunning());
    EXPECT_TRUE(view.textBlinkVisible());
    view.setApplicationActive(true);
    EXPECT_TRUE(view.textBlinkTimerRunning());
    view.setReduceMotion(true);
    EXPECT_FALSE(view.textBlinkTimerRunning());
    // Two seconds would span several blink phases. The text staying visible shows that nothing is
    // still toggling it.
    timing_->advance(2s);
    EXPECT_TRUE(view.textBlinkVisible());
    view.setReduceMotion(false);
    EXPECT_TRUE(view.textBlinkTimerRunning());
    // Blinking text gone from the screen: the next pass stops the timer.
    feed("\x1b[2J");
    timing_->advance(17ms);
    EXPECT_FALSE(view.textBlinkTimerRunning());
}

TEST_F(Callbacks, ColoursFlowBothWaysWithoutLooping) {
    TerminalView& view = makeView({640, 300});
    EXPECT_EQ(view.nativeForegroundColor(), qColor(Color(0x8a3d, 0x8a3d, 0x8a3d)));
    EXPECT_EQ(view.nativeBackgroundColor(), QColor(Qt::black));
    // From the view to the emulator: the native colour set here must turn up as the emulator's
    // background.
    view.setNativeBackgroundColor(QColor(0x20, 0x30, 0x40));
    EXPECT_EQ(view.emulator().backgroundColor(), terminalColor(QColor(0x20, 0x30, 0x40)));
    // The other direction: the program changes the emulator's colour and the view's native colour
    // follows.
    feed("\x1b]10;rgb:ff/00/00\x07"); // the program's default foreground
    EXPECT_EQ(view.nativeForegroundColor(), QColor(255, 0, 0));
    // Reverse video swaps the effective pair: the background set above becomes the foreground, and
    // the program's red becomes the background.
    feed("\x1b[?5h"); // reverse video
    EXPECT_EQ(view.effectiveForegroundColor(), QColor(0x20, 0x30, 0x40));
    EXPECT_EQ(view.effectiveBackgroundColor(), QColor(255, 0, 0));
}

TEST_F(Callbacks, ABasePaletteOfSixteenReplacesTheBaseColoursAnyOtherCountIsIgnored) {
    TerminalView& view = makeView({640, 300});
    std::vector<Color> theme;
    theme.reserve(16);
    for (int i = 0; i < 16; ++i) {
        // Each entry gets its own red value, so a mixed-up index would show: entry 3 is 0x3000,
        // 0x1111, 0x2222. The largest, 15 * 0x1000 = 0xf000, still fits in 16 bits.
        theme.emplace_back(static_cast<std::uint16_t>(i * 0x1000), 0x1111, 0x2222);
    }
    view.applyBasePalette(theme);
    EXPECT_EQ(view.emulator().screen().paletteColor(3), theme[3]);
    // A new palette can change the look of any cell, so the dirty range has to run from row 0 to
    // the row count.
    EXPECT_EQ(view.emulator().dirtyRange(),
              (std::optional<std::pair<std::int64_t, std::int64_t>>{{0, view.emulator().rows()}}));
    // A list of one colour is dropped whole; entry 3 still holds the theme's value.
    view.applyBasePalette({Color(1, 2, 3)});
    EXPECT_EQ(view.emulator().screen().paletteColor(3), theme[3]);
    view.setDefaultForeground(Color(0xffff, 0xffff, 0));
    EXPECT_EQ(view.nativeForegroundColor(), QColor(255, 255, 0));
    EXPECT_EQ(view.emulator().foregroundColor(), Color(0xffff, 0xffff, 0));
    // The emulator's channels have 16 bits and QColor's accessors give 8, so 0x8000 comes back as
    // 0x80.
    view.setDefaultBackground(Color(0, 0, 0x8000));
    EXPECT_EQ(view.nativeBackgroundColor().blue(), 0x80);
}

TEST_F(Callbacks, AProgramsPaletteChangeReachesTheStyleCaches) {
    TerminalView& view = makeView({640, 300});
    // Two hex digits for a channel are widened by repeating them: 12 becomes 0x1212, not 0x1200.
    feed("\x1b]4;1;rgb:12/34/56\x07");
    EXPECT_EQ(view.emulator().screen().paletteColor(1), Color(0x1212, 0x3434, 0x5656));
    // Text already drawn in colour 1 would keep its old look if the change did not schedule a
    // pass.
    EXPECT_TRUE(view.pendingDisplay());
}

TEST_F(Callbacks, ACallAfterTheViewIsGoneFindsNothing) {
    auto survivor = std::shared_ptr<TerminalDelegate>();
    {
        TerminalView& view = makeView({640, 300});
        // The delegate is held here beyond the view's life, as a late caller might hold it.
        survivor = view.emulator().delegate();
        ASSERT_TRUE(survivor);
        // The view goes with its window, so the reference above must not be used after this line;
        // the block ends its scope right away.
        window_.reset();
    }
    TerminalOptions options = TerminalOptions::defaultOptions();
    // The delegate's calls take a terminal, and the view's own is gone, so another one stands in
    // as the argument.
    Terminal other(survivor, options);
    survivor->titleChanged(other, "late");
    survivor->sendReply(other, Bytes{'x'});
    EXPECT_FALSE(survivor->cellPixelSize(other).has_value());
    EXPECT_TRUE(owner_->titles.empty());
    EXPECT_TRUE(owner_->sends.empty());
}

TEST_F(Callbacks, TitleAndLineFeedDropTheSelectionOnlyWithMouseReporting) {
    TerminalView& view = makeView({640, 300});
    feed("\x1b]2;hello\x07");
    ASSERT_EQ(owner_->titles, std::vector<std::string>{"hello"});
    view.selection().setActive(true);
    // Without mouse reporting a line feed leaves the selection alone.
    feed("\n");
    EXPECT_TRUE(view.selection().active());
    // The mode comes before the line feed in the same feed, so reporting is already on when the
    // line feed is handled.
    feed("\x1b[?1000h\n");
    EXPECT_FALSE(view.selection().active());
}

TEST_F(Callbacks, FocusEventsCarryFocusReportsWhenTheProgramAsks) {
    TerminalView& view = makeView({640, 300});
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason);
    // sendEvent delivers before it returns, so the results can be checked at once and the event
    // objects can live on the stack.
    QApplication::sendEvent(&view, &in);
    EXPECT_TRUE(owner_->sends.empty());
    feed("\x1b[?1004h");
    owner_->sends.clear(); // the emulator answers the mode with the current state
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(&view, &out);
    QApplication::sendEvent(&view, &in);
    // Focus out is reported as ESC [ O and focus in as ESC [ I, in the order in which the events
    // came.
    EXPECT_EQ(owner_->sentText(), "\x1b[O\x1b[I");
    EXPECT_TRUE(view.caretView().focused);
}

TEST_F(Callbacks, PropertiesClampAndTrackTheirDefaults) {
    TerminalView& view = makeView({640, 300});
    // Zero would make scrolling stand still, so it is raised to the lower bound of 0.05; the 2
    // below lies in range and is kept.
    view.setScrollSensitivity(0);
    EXPECT_EQ(view.scrollSensitivity(), 0.05);
    view.setScrollSensitivity(2);
    EXPECT_EQ(view.scrollSensitivity(), 2.0);
    // Opacity is held between 0 and 1: 1.5 becomes 1.0, and -1 becomes 0.0.
    view.setBackgroundOpacity(1.5);
    EXPECT_EQ(view.backgroundOpacity(), 1.0);
    view.setBackgroundOpacity(-1);
    EXPECT_EQ(view.backgroundOpacity(), 0.0);
    view.setCaretTextColor(QColor(Qt::white));
    // An empty value takes the white set just before away again, which leaves no colour of its
    // own.
    view.setCaretTextColor(std::nullopt);
    EXPECT_FALSE(view.caretTextColor().has_value());
    view.setCaretColors(std::nullopt, std::nullopt);
    EXPECT_TRUE(view.cursorColorIsDefault());
    // Without a native window the stored flag alone.
    TerminalViewEnvironment environment;
    environment.timing = timing_;
    TerminalView loose(nullptr, dejaVuMono(13), TerminalOptions::defaultOptions(), environment);
    loose.setHasFocus(true);
    EXPECT_TRUE(loose.hasFocus());
}

TEST_F(Callbacks, TheDebugOverlayListsEverySlotAndMarksTheViewOrigin) {
    TerminalOptions options = TerminalOptions::defaultOptions();
    // Without scrollback the buffer has exactly as many slots as the screen has rows, so the
    // listing's slot numbers match the screen rows. The assertion on maxLength guards this.
    options.scrollback = 0;
    TerminalView& view = makeView({640, 300}, 13, options);
    view.setFont(dejaVuMono(40)); // a few rows only
    feed("abc\r\ndef");
    view.setDebugOverlayShown(true);
    TerminalDebugView* debug = view.debugView();
    ASSERT_NE(debug, nullptr);
    const auto& lines = view.emulator().buffer().lines();
    ASSERT_EQ(lines.maxLength(), view.emulator().rows());
    // The two characters after the bracket are the marker column: filled on the row of the view's
    // origin, blank on the next one.
    EXPECT_TRUE(debug->listingRow(0).startsWith(QStringLiteral("[000:000]DB")));
    EXPECT_TRUE(debug->listingRow(1).startsWith(QStringLiteral("[001:001]  def")));
    // After "abc", a line break and "def" the cursor is at column 3 of row 1, and nothing has
    // scrolled.
    EXPECT_TRUE(debug->statusText().startsWith(QStringLiteral("x: 3 y: 1 yDisp: 0 yBase: 0")));
    EXPECT_TRUE(debug->testAttribute(Qt::WA_TransparentForMouseEvents));
    saveShots("debug-overlay", false);
    view.setDebugOverlayShown(false);
    EXPECT_EQ(view.debugView(), nullptr);
}

TEST_F(Callbacks, ScreenshotsOfTheViewInBothLooks) {
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? QPalette(QColor(0x30, 0x30, 0x30))
                                      : QApplication::style()->standardPalette());
        // The view is built in the first round and kept for the second, so the dark palette has to
        // reach a view that already exists.
        if (view_ == nullptr) {
            makeView({480, 200});
        }
        std::string lines;
        for (int i = 0; i < 30; ++i) {
            lines += "line " + std::to_string(i) + "\r\n";
        }
        feed(lines);
        feed("\x1b]9;4;1;70\x07");
        timing_->advance(300ms);
        // The stepped clock does not run Qt's own events; this short wait lets those already
        // queued be handled before the shot.
        QTest::qWait(1);
        saveShots("view-scrollback-progress", dark);
        // What the shot shows: the last lines above the cursor's empty row, the scroll bar at
        // the bottom of a scrollback, the 70 % bar.
        TerminalView& view = *view_;
        const ScreenReader screen = view.emulator().screen();
        EXPECT_EQ(screen.row(screen.rows() - 2).line.text(TrimRight::yes), "line 29");
        EXPECT_EQ(screen.row(screen.rows() - 1).line.text(TrimRight::yes), "");
        EXPECT_EQ(screen.topRow(), screen.screenTopRow());
        const QScrollBar& scroller = view.scroller();
        EXPECT_TRUE(scroller.isEnabled());
        EXPECT_GT(scroller.maximum(), 0);
        EXPECT_EQ(scroller.value(), scroller.maximum());
        const TerminalProgressBarView& bar = view.progressBarView();
        EXPECT_TRUE(bar.isVisible());
        EXPECT_EQ(bar.progress(), std::optional<std::uint8_t>(70));
        // A report with a value shows no track, unlike the indeterminate state.
        EXPECT_FALSE(bar.trackShown());
    }
}

} // namespace
} // namespace brisel::testing
