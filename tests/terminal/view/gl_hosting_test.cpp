// Switching the GPU path on and off in a real window, the published status, replacement and
// fall-back after recovery requests, moves to another window and a window that cannot
// present. A real context loss cannot be provoked with the software rasterizer: where a frame
// must fail, its GL work's state is scripted, and the test says so.
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include <support/paint_counter.h>

#include "../gl/recovery_clock.h"
#include "gl_fixture.h"

namespace brisel::testing {
namespace {

using nerim::test::PaintCounter;
using State = GlRendererStatus::State;

class GlHostingInView : public GlViewFixture {
protected:
    TerminalView& makeHostedView() {
        TerminalView& view = makeGlView(30, 5);
        view.glHostingOptions.policyClock = policyClock;
        view.glHostingOptions.log = [this](const std::string& line) { logLines.push_back(line); };
        QObject::connect(&view, &TerminalView::glRendererStatusChanged,
                         [this, &view] { states.push_back(view.glRendererStatus().state); });
        return view;
    }
    /// A hosted view on the GPU path that has shown `text` and gone quiet: the last frame's
    /// fence read and more than one screen refresh since Qt last composed the window (within
    /// one, Qt turns a repaint of a composed window into an update of its own).
    TerminalView& settledGlView(const std::string& text) {
        TerminalView& view = makeHostedView();
        show(text);
        view.setUseGlRenderer(true);
        EXPECT_TRUE(waitForFrames(1));
        EXPECT_TRUE(waitForNextFrame());
        GlTerminalRenderer* renderer = view.glRenderer();
        EXPECT_TRUE(QTest::qWaitFor([&] { return renderer->frameCoordinator().isIdle(); }, 5'000));
        QTest::qWait(40);
        return view;
    }
    /// A recovery request of the current renderer, as its coordinator makes one.
    void requestRecovery(TerminalView& view) {
        view.handleGlRecoveryRequest(
            view.glRenderer(),
            GlRendererRecoveryReport{GlFrameRefusalReason::activeFrame, 1.25,
                                     GlTrackedCommandBufferStatus::error, "reset"});
    }

    std::shared_ptr<TestRecoveryClock> policyClock = std::make_shared<TestRecoveryClock>();
    std::vector<std::string> logLines;
    std::vector<State> states;
};

TEST_F(GlHostingInView, SwitchingOnAndOffMovesThroughTheStatusTable) {
    TerminalView& view = makeHostedView();
    show("\x1b[?25lhello");
    EXPECT_EQ(view.glRendererStatus(), GlRendererStatus{});
    EXPECT_FALSE(view.useGlRenderer());
    EXPECT_EQ(view.glView(), nullptr);

    view.setUseGlRenderer(true);
    EXPECT_TRUE(view.useGlRenderer());
    ASSERT_NE(view.glView(), nullptr);
    EXPECT_TRUE(view.caretView().isHidden()); // the renderer draws the cursor
    EXPECT_EQ(states.front(), State::waitingForFirstFrame);
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(waitForNextFrame());
    const GlRendererStatus on = view.glRendererStatus();
    EXPECT_EQ(on.state, State::healthy);
    EXPECT_TRUE(on.lastFramePresentedAt.has_value());
    // One notification per set: each presented frame sets the status.
    EXPECT_EQ(states.size(), 1 + on.presentedFrameCount);

    view.setUseGlRenderer(true); // no change
    view.setUseGlRenderer(false);
    EXPECT_EQ(view.glRendererStatus(),
              (GlRendererStatus{State::disabled, on.presentedFrameCount, on.lastFramePresentedAt}));
    EXPECT_EQ(view.glView(), nullptr);
    EXPECT_FALSE(view.caretView().isHidden());
}

TEST_F(GlHostingInView, TheCaretHiddenUnderTheGpuPathDoesNotBlink) {
    TerminalView& view = makeHostedView();
    view.caretView().tracksFocus = false;
    view.cursorStyleChanged(CursorStyle::blinkBlock);
    show("hello");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.caretView().isVisible(); }, 5'000));
    ASSERT_NE(view.caretView().blinkAnimation(), nullptr);

    view.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_TRUE(view.caretView().isHidden());
    EXPECT_EQ(view.caretView().blinkAnimation(), nullptr);
    // What would restart it while hidden: a style change, a cursor move.
    view.cursorStyleChanged(CursorStyle::blinkBar);
    show(" world");
    EXPECT_EQ(view.caretView().blinkAnimation(), nullptr);

    view.setUseGlRenderer(false);
    EXPECT_FALSE(view.caretView().isHidden());
    EXPECT_NE(view.caretView().blinkAnimation(), nullptr);
}

TEST_F(GlHostingInView, ADisplayPassPresentsItsFrameBeforeItReturns) {
    // Qt's update() would leave the frame to the window's update timer, 5 ms later.
    // As between two passes of a flood.
    TerminalView& view = settledGlView("\x1b[?25lhello");
    const std::uint64_t before = view.glRendererStatus().presentedFrameCount;
    const std::string more = " world";
    view.feedWithoutDisplay(
        ByteSpan(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()));

    view.displayNow();

    EXPECT_EQ(view.glRendererStatus().presentedFrameCount, before + 1);
}

TEST_F(GlHostingInView, APassWhoseFrameQtDefersEndsWhenTheFrameIsOnScreen) {
    // Within a screen refresh of the window's last composition Qt turns the pass's repaint
    // into an update request of its own, and the frame comes after the pass returned. Output
    // that comes once the frame is on screen is due on the pass's cadence, as after any pass
    // that drew for longer than the delay: not a whole delay later, as after a pause.
    TerminalView& view = settledGlView("\x1b[?25lhello");
    bool deferred = false;
    for (int attempt = 0; attempt < 5 && !deferred; ++attempt) {
        QTest::qWait(40);
        show(" a"); // composes the window now
        const std::uint64_t before = view.glRendererStatus().presentedFrameCount;
        feed(" b");
        timing_->advance(std::chrono::milliseconds(20)); // the next pass, at once in wall time
        deferred = view.glRendererStatus().presentedFrameCount == before &&
                   view.glView()->frameRequested();
        // The frame takes long to reach the screen.
        timing_->elapse(std::chrono::milliseconds(20));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view.glRendererStatus().presentedFrameCount > before; }, 5'000));
    }
    ASSERT_TRUE(deferred) << "Qt drew every pass's frame inside the pass";
    feed(" c");
    EXPECT_TRUE(view.pendingDisplay());
    timing_->advance(std::chrono::nanoseconds(1));
    EXPECT_FALSE(view.pendingDisplay());
}

TEST_F(GlHostingInView, ADisplayPassWithTheCursorShownPresentsOneFrameAndPaintsNoRasterPart) {
    // The frame draws the cursor. A caret shown over the GPU view would have Qt repaint the
    // window's backing store under it at every move and blink step, upload it and compose the
    // window again, and the view's paint under the GPU view asks for a second frame.
    TerminalView& view = settledGlView("\x1b[2 qhello"); // a steady block: no blink frames
    const PaintCounter paints(view);
    const std::uint64_t before = view.glRendererStatus().presentedFrameCount;

    show(" world"); // the cursor moves
    QTest::qWait(200);

    EXPECT_TRUE(view.caretView().isHidden());
    EXPECT_EQ(paints.count(), 0);
    EXPECT_EQ(view.glRendererStatus().presentedFrameCount, before + 1);
    view.setUseGlRenderer(false);
    EXPECT_FALSE(view.caretView().isHidden());
}

TEST_F(GlHostingInView, ADisplayPassThatMovesTheScrollerPresentsOneFrame) {
    // The scroller repaints with the frame, and Qt paints the view under the GPU view with it:
    // that paint must not ask for a second frame, which would compose the window again.
    TerminalView& view = settledGlView("\x1b[?25lhello");
    const PaintCounter paints(view);
    const std::uint64_t before = view.glRendererStatus().presentedFrameCount;

    show("\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7"); // scrolls: the scroller's range grows
    QTest::qWait(200);

    EXPECT_GT(paints.count(), 0); // what brings the view's paint along
    EXPECT_EQ(view.glRendererStatus().presentedFrameCount, before + 1);
}

TEST_F(GlHostingInView, ASecondRecoveryWithin30SecondsFallsBackToThePainter) {
    TerminalView& view = makeHostedView();
    view.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames(1));
    const GlView* first = view.glView();
    states.clear();
    requestRecovery(view);
    // Recovering until the replacement presents (it is asked to draw at once).
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), State::recovering);
    EXPECT_NE(view.glView(), first);
    ASSERT_TRUE(waitForFrames(2)); // the replacement presents: healthy again
    policyClock->time += 10;
    requestRecovery(view);
    EXPECT_EQ(view.glRendererStatus().state, State::fellBackToPainter);
    EXPECT_FALSE(view.useGlRenderer());
    EXPECT_EQ(view.glView(), nullptr);
    EXPECT_FALSE(view.caretView().isHidden());
    const std::vector<std::string> expected{
        "Brisel GPU recovery reason=activeFrame duration=1.250 status=error error=reset "
        "action=replace-gl",
        "Brisel GPU recovery reason=activeFrame duration=1.250 status=error error=reset "
        "action=painter",
        "Brisel: GPU renderer rebind failed; falling back to the painter: The GPU renderer "
        "failed twice within 30 seconds."};
    EXPECT_EQ(logLines, expected);
    // The painter draws from now on.
    show("after");
    EXPECT_GT(owner_->drawPasses, 0);
}

TEST_F(GlHostingInView, RecoveriesMoreThan30SecondsApartBothReplace) {
    TerminalView& view = makeHostedView();
    view.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames(1));
    requestRecovery(view);
    ASSERT_TRUE(waitForFrames(2));
    policyClock->time += 31;
    states.clear();
    requestRecovery(view);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), State::recovering);
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_TRUE(view.useGlRenderer());
    ASSERT_EQ(logLines.size(), 2u);
    EXPECT_TRUE(logLines[1].ends_with("action=replace-gl"));
}

TEST_F(GlHostingInView, SwitchingOnAfterAFallBackAllowsAReplacementAtOnce) {
    TerminalView& view = makeHostedView();
    view.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames(1));
    requestRecovery(view);
    requestRecovery(view);
    ASSERT_EQ(view.glRendererStatus().state, State::fellBackToPainter);
    const std::uint64_t count = view.glRendererStatus().presentedFrameCount;
    view.setUseGlRenderer(false);
    EXPECT_EQ(view.glRendererStatus().state, State::disabled);
    EXPECT_EQ(view.glRendererStatus().presentedFrameCount, count);
    view.setUseGlRenderer(true);
    EXPECT_EQ(view.glRendererStatus(),
              (GlRendererStatus{State::waitingForFirstFrame, 0, std::nullopt}));
    ASSERT_TRUE(waitForFrames(1));
    requestRecovery(view); // the same clock time as the earlier replacement
    EXPECT_TRUE(view.useGlRenderer());
    EXPECT_TRUE(logLines.back().ends_with("action=replace-gl"));
}

TEST_F(GlHostingInView, RequestsOfARetiredRendererAreIgnored) {
    TerminalView& view = makeHostedView();
    view.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames(1));
    const GlTerminalRenderer* old = view.glRenderer();
    requestRecovery(view);
    const GlRendererStatus replaced = view.glRendererStatus();
    view.handleGlRecoveryRequest(old, GlRendererRecoveryReport{});
    view.glFramePresented(old, std::chrono::system_clock::now());
    EXPECT_TRUE(view.useGlRenderer());
    EXPECT_EQ(view.glRendererStatus(), replaced);
    EXPECT_EQ(logLines.size(), 1u);
}

TEST_F(GlHostingInView, AFailedFrameReachesTheViewThroughTheCoordinator) {
    // Scripted: the frame's GL work reports a context reset.
    TerminalView& view = makeHostedView();
    view.glHostingOptions.renderer.scriptedCommandBuffer = [] {
        return std::pair{GlTrackedCommandBufferStatus::error,
                         std::optional<std::string>("The OpenGL context was reset (guilty).")};
    };
    view.setUseGlRenderer(true);
    // Every renderer's frames fail: one replacement, then the fall-back.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.glRendererStatus().state == State::fellBackToPainter; }, 20'000));
    ASSERT_GE(logLines.size(), 3u);
    EXPECT_TRUE(logLines[0].starts_with("Brisel GPU recovery reason=activeFrame duration="))
        << logLines[0];
    EXPECT_TRUE(logLines[0].ends_with(
        " status=error error=The OpenGL context was reset (guilty). action=replace-gl"))
        << logLines[0];
    EXPECT_TRUE(logLines[1].ends_with("action=painter"));
}

TEST_F(GlHostingInView, MovingToAnotherWindowRebuildsTheRendererAndRecovers) {
    TerminalView& view = makeHostedView();
    view.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames(1));
    const int initializations = view.glView()->initializations();
    QWidget other;
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): owned by the window
    auto* layout = new QVBoxLayout(&other);
    layout->setContentsMargins(0, 0, 0, 0);
    other.resize(window_->size());
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    states.clear();
    layout->addWidget(&view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !states.empty(); }, 20'000));
    EXPECT_EQ(states.front(), State::recovering);
    EXPECT_EQ(view.glView()->initializations(), initializations + 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view.glRendererStatus().state == State::healthy; }, 20'000));
    EXPECT_TRUE(logLines.empty());       // a rebind is no recovery request
    window_->layout()->addWidget(&view); // back, before the window goes
}

TEST_F(GlHostingInView, AMinimizedWindowArmsNothing) {
    TerminalView& view = makeHostedView();
    auto clock = std::make_shared<TestRecoveryClock>();
    auto scheduler = std::make_shared<TestRecoveryScheduler>(clock);
    view.glHostingOptions.renderer.clock = clock;
    view.glHostingOptions.renderer.scheduler = scheduler;
    view.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_TRUE(view.canPresentGlFrames());
    window_->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.canPresentGlFrames(); }, 20'000));
    // Frames that cannot be drawn while minimized arm no watchdog, retry or report.
    GlFrameCoordinator& coordinator = view.glRenderer()->frameCoordinator();
    QTest::qWait(50);
    const int before = scheduler->pending();
    for (int i = 0; i < 3; ++i) {
        if (auto token = coordinator.beginFrame()) {
            coordinator.abandonFrame(*token, GlFrameRefusalReason::missingDrawable);
        }
    }
    EXPECT_EQ(scheduler->pending(), before);
    scheduler->advance(5);
    QCoreApplication::processEvents();
    EXPECT_TRUE(logLines.empty());
    EXPECT_TRUE(view.useGlRenderer());
}

TEST_F(GlHostingInView, ANewForegroundWithAFullScrollbackRedrawsEveryRow) {
    // Lines dropped off a full scrollback move every line's index in the list; the rows a
    // colour change marks must still be the rows on screen.
    TerminalView& view = settledGlView("\x1b[?25lstart");
    view.emulator().changeScrollback(4);
    std::string lines;
    for (int i = 0; i < 30; ++i) {
        lines += "\r\nline " + std::to_string(i);
    }
    show(lines);
    ASSERT_TRUE(waitForNextFrame());
    ASSERT_GT(view.emulator().buffer().linesTop(), 0);
    view.setNativeForegroundColor(QColor(250, 120, 0));
    timing_->advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(waitForNextFrame());
    const std::vector<CellMismatch> mismatches = compareWithCpuPath(view);
    EXPECT_TRUE(mismatches.empty()) << describe(mismatches);
}

TEST_F(GlHostingInView, AWindowWithAGpuViewAndACpuViewDrawsBoth) {
    TerminalView& gpu = makeHostedView();
    TerminalViewEnvironment environment;
    environment.timing = timing_;
    auto* cpu = new TerminalView(nullptr, dejaVuMono(13), TerminalOptions::defaultOptions(),
                                 environment); // owned by the window
    window_->layout()->addWidget(cpu);
    window_->resize(window_->width(), window_->height() * 2);
    QTest::qWait(0);
    cpu->setNativeBackgroundColor(Qt::black);
    cpu->setNativeForegroundColor(QColor(200, 200, 200));
    gpu.receiveText("\x1b[?25lgpu side \x1b[44mblue\x1b[0m");
    cpu->receiveText("\x1b[?25lcpu side \x1b[41mred\x1b[0m");
    timing_->advance(std::chrono::milliseconds(20));
    gpu.setUseGlRenderer(true);
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(waitForNextFrame());
    // The CPU view in the GL-composed window: its pixels are its painter's.
    const QImage grabbed = cpu->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QImage painted(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
    painted.setDevicePixelRatio(grabbed.devicePixelRatio());
    {
        QPainter painter(&painted);
        cpu->drawWithPainter(painter, cpu->emulator().screen().topRow(), cpu->rect());
    }
    const QImage expected = painted.convertToFormat(QImage::Format_ARGB32);
    const double s = ratio();
    const auto mismatches = compareCells(
        expected, grabbed, cpu->cellDimension()->width * s, cpu->cellDimension()->height * s,
        cpu->emulator().cols(), cpu->emulator().rows(), [](int, int) { return CellTolerance{}; });
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " cells differ";
    // And the GPU view's frame matches its CPU drawing.
    const auto gpuMismatches = compareCells(cpuImage(), gpuImage(), gpu.cellDimension()->width * s,
                                            gpu.cellDimension()->height * s, gpu.emulator().cols(),
                                            gpu.emulator().rows(), [](int, int) {
                                                return CellTolerance{2, 0};
                                            });
    EXPECT_TRUE(gpuMismatches.empty()) << gpuMismatches.size() << " cells differ";
    saveShots("gpu-and-cpu-views", true);
}

} // namespace
} // namespace brisel::testing
