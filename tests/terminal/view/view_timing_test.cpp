// The platform timers behind the view's display cadence and blinks, on the real clock and the
// real event loop: never early, replaced by a restart, silent once cancelled, repeating.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <support/test_application.h>
#include <terminal/view/view_timing.h>

namespace brisel::testing {
namespace {

using namespace std::chrono_literals;

class QtViewTimingTest : public ::testing::Test {
protected:
    /// Runs the event loop until `done` holds or 10 s pass.
    template <typename Done>
    bool waitFor(Done done) {
        QElapsedTimer deadline;
        deadline.start();
        while (!done() && deadline.elapsed() < 10'000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        return done();
    }

    nerim::test::TestApplication application_{"terminal_view_tests"};
    std::shared_ptr<ViewTiming> timing_ = makeQtViewTiming();
};

TEST_F(QtViewTimingTest, AOneShotRunsOnceAndNeverBeforeItsDeadline) {
    auto timer = timing_->makeTimer(ViewTiming::Repeat::no);
    std::vector<std::uint64_t> runs;
    const std::uint64_t start = timing_->uptimeNs();
    timer->start(16'670'000ns, [&] { runs.push_back(timing_->uptimeNs()); });
    EXPECT_TRUE(timer->isActive());
    ASSERT_TRUE(waitFor([&] { return !runs.empty(); }));
    EXPECT_GE(runs[0] - start, 16'670'000u);
    EXPECT_FALSE(timer->isActive());
    // Another turn of the loop runs nothing more.
    QTest::qWait(40);
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(QtViewTimingTest, ARestartReplacesThePendingRunAndACancelDropsIt) {
    auto timer = timing_->makeTimer(ViewTiming::Repeat::no);
    int first = 0;
    int second = 0;
    timer->start(1ms, [&] { ++first; });
    const std::uint64_t start = timing_->uptimeNs();
    timer->start(30ms, [&] { ++second; });
    ASSERT_TRUE(waitFor([&] { return second > 0; }));
    EXPECT_GE(timing_->uptimeNs() - start, 30'000'000u);
    EXPECT_EQ(first, 0);

    timer->start(1ms, [&] { ++first; });
    timer->cancel();
    EXPECT_FALSE(timer->isActive());
    QTest::qWait(40);
    EXPECT_EQ(first, 0);
}

TEST_F(QtViewTimingTest, ARepeatingTimerRunsUntilCancelled) {
    auto timer = timing_->makeTimer(ViewTiming::Repeat::yes);
    int runs = 0;
    const std::uint64_t start = timing_->uptimeNs();
    timer->start(5ms, [&] { ++runs; });
    ASSERT_TRUE(waitFor([&] { return runs >= 3; }));
    EXPECT_GE(timing_->uptimeNs() - start, 15'000'000u);
    EXPECT_TRUE(timer->isActive());
    timer->cancel();
    const int seen = runs;
    QTest::qWait(40);
    EXPECT_EQ(runs, seen);
    EXPECT_FALSE(timer->isActive());
}

} // namespace
} // namespace brisel::testing
