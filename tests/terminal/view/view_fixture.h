#pragma once
// A real TerminalView in a real window under the test display (tools/test-env's Xvfb) with the
// pinned fonts, stepped timers and a recording owner. QT_SCALE_FACTOR is set before each
// test's QApplication, so a test chooses its device-pixel ratio.
#include <QApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <support/temporary_folder.h>
#include <support/test_application.h>
#include <terminal/view/terminal_view.h>

namespace brisel::testing {

/// Timers that run only when the test advances the clock.
class ManualTiming : public ViewTiming {
public:
    std::unique_ptr<ViewTimer> makeTimer(Repeat repeat) override;
    std::uint64_t uptimeNs() const override { return state_->now; }

    /// Runs every timer due up to now + `step`, in deadline order, then sets the clock there.
    void advance(std::chrono::nanoseconds step);
    /// Moves the clock on without running timers: work that takes that long.
    void elapse(std::chrono::nanoseconds step) {
        state_->now += static_cast<std::uint64_t>(step.count());
    }
    /// Timers currently armed.
    int activeTimers() const;

    struct Entry {
        std::uint64_t due = 0;
        std::uint64_t interval = 0;
        bool repeat = false;
        bool active = false;
        std::function<void()> action;
    };
    struct State {
        std::uint64_t now = 1'000'000'000;
        std::vector<Entry*> entries;
    };

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// Records what the view tells its owner.
class RecordingOwner : public TerminalViewDelegate {
public:
    std::vector<Bytes> sends;
    std::vector<std::pair<int, int>> sizes;
    std::vector<double> scrolls;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::vector<std::string> titles;
    int bells = 0;
    int drawPasses = 0;

    void send(TerminalView&, ByteSpan bytes) override {
        sends.emplace_back(bytes.begin(), bytes.end());
    }
    void sizeChanged(TerminalView&, int cols, int rows) override { sizes.emplace_back(cols, rows); }
    void scrolled(TerminalView&, double position) override { scrolls.push_back(position); }
    void rangeChanged(TerminalView&, std::int64_t start, std::int64_t end) override {
        ranges.emplace_back(start, end);
    }
    void titleChanged(TerminalView&, const std::string& title) override { titles.push_back(title); }
    void ringBell(TerminalView&) override { ++bells; }
    void drawPass(TerminalView&, bool completed) override { drawPasses += completed ? 1 : 0; }
    std::string sentText() const;
};

QFont dejaVuMono(int pixels);

class ViewFixture : public ::testing::Test {
protected:
    /// Device-pixel ratio of the test's application (QT_SCALE_FACTOR).
    virtual double scaleFactor() const { return 1.0; }

    void SetUp() override;
    void TearDown() override;

    /// A view of `size` alone in a shown window, its owner the recorder.
    TerminalView& makeView(QSize size, int fontPixels = 13,
                           TerminalOptions options = TerminalOptions::defaultOptions());
    /// A view of `cols` x `rows` cells filling its window, black background, grey text, display
    /// passes done.
    TerminalView& makeGridView(int cols, int rows, int fontPixels = 13);
    void feed(std::string_view bytes) { view_->receiveText(bytes); }
    /// Saves the window at device-pixel ratios 1 and 2 under NERIM_VIEW_SHOTS (else the test's
    /// folder) as <name>-<look>@<ratio>x.png.
    void saveShots(const std::string& name, bool dark);

    nerim::test::TemporaryFolder folder_;
    std::shared_ptr<ManualTiming> timing_ = std::make_shared<ManualTiming>();
    std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
    std::unique_ptr<nerim::test::TestApplication> application_;
    std::unique_ptr<QWidget> window_;
    TerminalView* view_ = nullptr; // child of window_
};

} // namespace brisel::testing
