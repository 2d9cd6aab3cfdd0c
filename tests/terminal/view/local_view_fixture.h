#pragma once
// The local-process view (its own program on a real pseudo-terminal, which reports the cells'
// pixel size) alone in a shown window, with stepped timers and a recording process owner.
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <terminal/view/local_process_terminal_view.h>

#include "view_fixture.h"

namespace brisel::testing {

// What the view told its owner.
class RecordingProcessOwner final : public LocalProcessTerminalViewDelegate {
public:
    std::vector<std::pair<int, int>> sizes;
    std::vector<ProcessExit> ends;
    void terminalSizeChanged(LocalProcessTerminalView&, int cols, int rows) override {
        sizes.emplace_back(cols, rows);
    }
    void processEnded(LocalProcessTerminalView&, const ProcessExit& exit) override {
        ends.push_back(exit);
    }
};

class LocalViewFixture : public ViewFixture {
protected:
    LocalProcessTerminalView& makeLocalView(QSize size, QThreadPool* mediaReadPool = nullptr) {
        TerminalViewEnvironment environment;
        environment.timing = timing_;
        environment.mediaReadPool = mediaReadPool;
        auto view = std::make_unique<LocalProcessTerminalView>(
            nullptr, dejaVuMono(13), TerminalOptions::defaultOptions(), environment);
        local_ = view.get();
        local_->setProcessDelegate(owner_);
        window_->layout()->addWidget(view.release()); // owned by the window
        window_->resize(size);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        timing_->advance(std::chrono::milliseconds(17));
        return *local_;
    }
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20'000) {
        return QTest::qWaitFor(
            [&] {
                timing_->advance(std::chrono::milliseconds(20));
                return condition();
            },
            timeoutMs);
    }
    // The screen's rows, each right-trimmed, joined by newlines.
    std::string screenText() {
        std::string text;
        const ScreenReader screen = local_->emulator().screen();
        for (int row = 0; row < screen.rows(); ++row) {
            text += screen.screenRow(row).line.text(TrimRight::yes) + "\n";
        }
        return text;
    }
    bool shows(const std::string& text) { return screenText().find(text) != std::string::npos; }
    void TearDown() override {
        if (local_ != nullptr) {
            local_->terminate();
        }
        ViewFixture::TearDown();
    }

    LocalProcessTerminalView* local_ = nullptr;
    std::shared_ptr<RecordingProcessOwner> owner_ = std::make_shared<RecordingProcessOwner>();
};

} // namespace brisel::testing
