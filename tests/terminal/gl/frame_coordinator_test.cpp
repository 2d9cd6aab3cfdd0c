// The frame coordinator on a scripted clock and scheduler.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <terminal/render/gl/gl_frame_coordinator.h>

#include "recovery_clock.h"

namespace brisel {
namespace {

using testing::TestRecoveryClock;
using testing::TestRecoveryScheduler;
using Status = GlTrackedCommandBufferStatus;
using Reason = GlFrameRefusalReason;

// Runs the frame coordinator against a scripted clock and scheduler and records what it asks of
// its owner. A frame is admitted, then either gets a command buffer and completes or is abandoned;
// advancing the scheduler moves the shared clock and fires the retries, the watchdog and the
// report of a lasting failure. The callbacks append to one event list, so a test can check their
// order across kinds, and the eligible flag stands for a view that can present.
class FrameCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        GlFrameCoordinatorCallbacks c;
        c.isRetryEligible = [this] { return eligible; };
        c.requestDraw = [this](Reason reason) {
            draws.push_back(reason);
            drawTimes.push_back(clock->time);
            events.push_back("draw");
        };
        c.requestRecovery = [this](const GlRendererRecoveryReport& report) {
            reports.push_back(report);
            events.push_back("recovery");
        };
        c.becameIdle = [this] { events.push_back("idle"); };
        coordinator = GlFrameCoordinator::make(clock, scheduler, std::move(c));
    }

    // A refusal fails the test but still returns an empty token: googletest's fatal assertions
    // cannot be used in a function that returns a value.
    GlFrameCoordinator::Token admit() {
        const auto token = coordinator->beginFrame();
        EXPECT_TRUE(token.has_value());
        return token.value_or(GlFrameCoordinator::Token{});
    }
    // Both probes read the fixture's fields when called, so a second attach also changes what an
    // earlier frame's probes would return. They answer the watchdog; completeFrame() is given its
    // status separately.
    void attach(GlFrameCoordinator::Token token, Status status = Status::committed,
                std::optional<std::string> error = std::nullopt) {
        probeStatus = status;
        probeError = std::move(error);
        coordinator->attachCommandBuffer(
            token, [this] { return probeStatus; }, [this] { return probeError; });
    }

    std::shared_ptr<TestRecoveryClock> clock = std::make_shared<TestRecoveryClock>();
    std::shared_ptr<TestRecoveryScheduler> scheduler =
        std::make_shared<TestRecoveryScheduler>(clock);
    std::shared_ptr<GlFrameCoordinator> coordinator;
    bool eligible = true;
    Status probeStatus = Status::committed;
    std::optional<std::string> probeError;
    std::vector<Reason> draws;
    std::vector<double> drawTimes;
    std::vector<GlRendererRecoveryReport> reports;
    std::vector<std::string> events;
};

TEST_F(FrameCoordinatorTest, TokensStartAtOneAndCountUp) {
    for (std::uint64_t expected = 1; expected <= 3; ++expected) {
        const auto token = admit();
        EXPECT_EQ(token.value, expected);
        attach(token);
        coordinator->completeFrame(token, Status::completed, std::nullopt);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(FrameCoordinatorTest, ARefusedFrameRedrawsOnceAfterTheFrameInFlightCompletes) {
    const auto token = admit();
    attach(token);
    EXPECT_FALSE(coordinator->beginFrame().has_value());
    EXPECT_FALSE(coordinator->beginFrame().has_value());
    EXPECT_FALSE(coordinator->isIdle());
    events.clear();
    coordinator->completeFrame(token, Status::completed, std::nullopt);
    // Two refusals collapse into one draw, and it comes after idle, when a new frame can be
    // admitted.
    EXPECT_EQ(events, (std::vector<std::string>{"idle", "draw"}));
    EXPECT_EQ(draws, std::vector<Reason>{Reason::activeFrame});
    EXPECT_TRUE(coordinator->isIdle());
}

TEST_F(FrameCoordinatorTest, AStaleCompletionChangesNothing) {
    const auto token = admit();
    attach(token);
    // No frame has this token, so its error must neither free the active frame nor reach recovery.
    coordinator->completeFrame(GlFrameCoordinator::Token{token.value + 7}, Status::error, "late");
    EXPECT_FALSE(coordinator->isIdle());
    EXPECT_TRUE(events.empty());
    coordinator->completeFrame(token, Status::completed, std::nullopt);
    coordinator->completeFrame(token, Status::error, "again");
    EXPECT_EQ(events, std::vector<std::string>{"idle"});
}

TEST_F(FrameCoordinatorTest, AFailedCommandBufferReportsOnceWithoutARedraw) {
    const auto token = admit();
    attach(token);
    EXPECT_FALSE(coordinator->beginFrame().has_value()); // pending redraw
    clock->time += 0.25;
    coordinator->completeFrame(token, Status::error, "The OpenGL context was reset.");
    ASSERT_EQ(reports.size(), 1u);
    // Admission and attachment share one clock time, so the report's duration is the 0.25 s the
    // clock has moved since.
    EXPECT_EQ(reports[0], (GlRendererRecoveryReport{Reason::activeFrame, 0.25, Status::error,
                                                    "The OpenGL context was reset."}));
    // The refusal above left a redraw pending; the failure drops it and asks for recovery instead.
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"idle", "recovery"}));
}

TEST_F(FrameCoordinatorTest, AbandonedFramesRetryWithTheBackOffUntilACommandBufferAttaches) {
    coordinator->abandonFrame(admit(), Reason::missingDrawable);
    // Each retry draws; the view's draws keep failing until the fifth.
    for (int i = 0; i < 7; ++i) {
        const std::size_t before = draws.size();
        // The retries continue even when no draw admits a frame: the first 0.3 s alone holds four,
        // at 0.016, 0.049, 0.115 and 0.240 s. Abandoning another frame meanwhile does not restart
        // the delays.
        scheduler->advance(0.3);
        ASSERT_GT(draws.size(), before);
        if (i < 2) {
            coordinator->abandonFrame(admit(), Reason::missingDrawable);
        }
    }
    std::vector<double> gaps;
    // The scripted clock starts at 100, so the first gap is measured from the first abandoned
    // frame.
    double last = 100;
    for (double t : drawTimes) {
        gaps.push_back(t - last);
        last = t;
    }
    const std::vector<double> expected{0.016, 0.033, 0.066, 0.125, 0.25, 0.25, 0.25};
    ASSERT_GE(gaps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(gaps[i], expected[i], 1e-9) << "retry " << i;
    }
    // A frame that reaches its command buffer ends the chain; the next failure starts over.
    const auto token = admit();
    attach(token);
    EXPECT_EQ(scheduler->pendingDelays(), std::vector<double>{1.0}); // only its watchdog
    coordinator->completeFrame(token, Status::completed, std::nullopt);
    coordinator->abandonFrame(admit(), Reason::missingCommandBuffer);
    EXPECT_EQ(scheduler->pendingDelays(), (std::vector<double>{1.0, 0.016}));
}

TEST_F(FrameCoordinatorTest, AFailureEpisodeReportsOnceAfterASecond) {
    coordinator->abandonFrame(admit(), Reason::missingDrawable);
    scheduler->advance(0.5);
    coordinator->abandonFrame(admit(), Reason::missingRenderPassDescriptor);
    scheduler->advance(0.6);
    // The second failure does not restart the timer: at 0.5 + 0.6 = 1.1 s after the first, the
    // report is out, with the latest reason but a duration counted from the first failure.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reason, Reason::missingRenderPassDescriptor);
    EXPECT_GE(reports[0].failureDuration, 1.0);
    EXPECT_FALSE(reports[0].commandBufferStatus.has_value());
    EXPECT_FALSE(reports[0].commandBufferError.has_value());
    for (int i = 0; i < 5; ++i) {
        coordinator->abandonFrame(admit(), Reason::missingDrawable);
        scheduler->advance(1.5);
    }
    EXPECT_EQ(reports.size(), 1u);
    // An attached command buffer closes the episode; the next one may report again.
    const auto token = admit();
    attach(token);
    coordinator->completeFrame(token, Status::completed, std::nullopt);
    coordinator->abandonFrame(admit(), Reason::missingDrawable);
    scheduler->advance(1.1);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(FrameCoordinatorTest, RefusalsForAFrameInFlightOpenNoEpisode) {
    const auto token = admit();
    // The refusals take 0.5 s, under the one-second limit of the watchdog, and the 2 s after the
    // completion would bring out a report if a refusal had opened an episode.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(coordinator->beginFrame().has_value());
        scheduler->advance(0.1);
    }
    attach(token);
    coordinator->completeFrame(token, Status::completed, std::nullopt);
    scheduler->advance(2);
    EXPECT_TRUE(reports.empty());
}

TEST_F(FrameCoordinatorTest, AStuckFrameAsksForRecoveryOnceAndStaysActive) {
    const auto token = admit();
    attach(token, Status::scheduled, "busy");
    scheduler->advance(1.0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              (GlRendererRecoveryReport{Reason::activeFrame, 1.0, Status::scheduled, "busy"}));
    // The probe still shows unfinished work, so the frame keeps its place and new ones are
    // refused; three more seconds bring no second report.
    EXPECT_FALSE(coordinator->isIdle());
    EXPECT_FALSE(coordinator->beginFrame().has_value());
    scheduler->advance(3);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(FrameCoordinatorTest, TheWatchdogEndsAFrameWhoseCompletionWasNotDelivered) {
    // The watchdog reads the probe at its deadline: a completed status frees the frame quietly, an
    // error frees it with one report.
    struct Case {
        Status probe;
        std::size_t reports;
    };
    for (const Case c : {Case{Status::completed, 0}, Case{Status::error, 1}}) {
        SCOPED_TRACE(std::string(rawValue(c.probe)));
        reports.clear();
        const auto token = admit();
        attach(token, c.probe,
               c.probe == Status::error ? std::optional<std::string>("oom") : std::nullopt);
        scheduler->advance(1.0);
        EXPECT_TRUE(coordinator->isIdle());
        EXPECT_EQ(reports.size(), c.reports);
        // The real completion arriving afterwards is stale.
        coordinator->completeFrame(token, Status::error, "late");
        EXPECT_EQ(reports.size(), c.reports);
    }
}

TEST_F(FrameCoordinatorTest, NothingIsArmedWhileTheViewCannotPresent) {
    eligible = false;
    const auto token = admit();
    // Being unable to present does not stop admission; it stops the redraw, the retries and the
    // report timer from being scheduled.
    EXPECT_EQ(token.value, 1u);
    EXPECT_FALSE(coordinator->beginFrame().has_value());
    coordinator->abandonFrame(token, Reason::missingDrawable);
    coordinator->abandonFrame(admit(), Reason::missingDrawable);
    EXPECT_EQ(scheduler->pending(), 0);
    scheduler->advance(5);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(draws.empty());
}

TEST_F(FrameCoordinatorTest, AnEpisodeIsDroppedWhenTheViewStopsPresenting) {
    coordinator->abandonFrame(admit(), Reason::missingDrawable);
    eligible = false;
    // Two seconds pass both the first retry and the one-second report; the open episode ends in
    // that time without a report.
    scheduler->advance(2);
    EXPECT_TRUE(reports.empty());
    eligible = true;
    coordinator->abandonFrame(admit(), Reason::missingDrawable);
    // A full second for the report and the first back-off step for the retry show a new episode,
    // not the rest of the old one.
    EXPECT_EQ(scheduler->pendingDelays(), (std::vector<double>{1.0, 0.016}));
}

TEST_F(FrameCoordinatorTest, InvalidationFreesAnAdmittedFrameAtOnce) {
    admit();
    // No command buffer is attached yet, so nothing has to finish before the frame is released.
    coordinator->invalidate();
    EXPECT_EQ(events, std::vector<std::string>{"idle"});
    EXPECT_TRUE(coordinator->isIdle());
    EXPECT_FALSE(coordinator->beginFrame().has_value());
    EXPECT_EQ(scheduler->pending(), 0);
}

TEST_F(FrameCoordinatorTest, InvalidationWaitsForAFrameInFlightAndReportsNothing) {
    const auto token = admit();
    attach(token);
    // The command buffer may still be running, so the idle call is held back until its completion;
    // an error at that point asks for no recovery.
    coordinator->invalidate();
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(coordinator->isIdle());
    coordinator->completeFrame(token, Status::error, "lost");
    EXPECT_EQ(events, std::vector<std::string>{"idle"});
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(coordinator->beginFrame().has_value());
}

TEST_F(FrameCoordinatorTest, ScheduledActionsOfAGoneCoordinatorDoNothing) {
    coordinator->abandonFrame(admit(), Reason::missingDrawable);
    // Drops the fixture's reference while the retry and the report timer are still queued;
    // advancing past both must reach no callback.
    coordinator.reset();
    scheduler->advance(2);
    EXPECT_TRUE(draws.empty());
    EXPECT_TRUE(reports.empty());
}

} // namespace
} // namespace brisel
