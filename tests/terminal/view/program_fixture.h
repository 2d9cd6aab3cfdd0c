/*
 * Runs a child process against a test view and reads the screen back as text. Output is queued to
 * the Qt event loop, passes through the bridge into the view, and the view's replies and size
 * changes go back through the same bridge to the process. A test needs its view made before
 * calling start, and then has to wait through waitFor, which spins the event loop and moves the
 * fixture's clock.
 */
#pragma once
// Real programs on pseudo-terminals feeding a real view: the local process delivers its output
// batches on the GUI thread, the owner sends input and window sizes back.
#include <QMetaObject>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <terminal/process/local_process.h>
#include <terminal/view/local_process_terminal_view.h>

#include "view_fixture.h"

namespace brisel::testing {

class GuiExecutor final : public Executor {
public:
    void post(std::function<void()> work) override {
        // A queued call runs from the event loop even when posted on the GUI thread, so work never
        // runs inside post itself.
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    }
};

/// Joins a process to the view: output in, input and sizes out.
class ProcessBridge final : public LocalProcessDelegate, public RecordingOwner {
public:
    TerminalView* view = nullptr;
    std::unique_ptr<LocalProcess> process;
    bool ended = false;
    /// Whether the pseudo-terminal is told the cells' pixel size, as a local-process view does.
    bool reportsPixels = false;

    void processTerminated(LocalProcess&, const ProcessExit&) override { ended = true; }
    void dataReceived(std::span<const std::uint8_t> slice) override {
        // The view is null before start and again during teardown; a batch that arrives then is
        // dropped.
        if (view != nullptr) {
            view->receiveBytes(slice);
        }
    }
    WindowSize getWindowSize() override {
        return sizeFor(view->emulator().rows(), view->emulator().cols());
    }
    void send(TerminalView& source, ByteSpan bytes) override {
        RecordingOwner::send(source, bytes);
        process->send(bytes);
    }
    void sizeChanged(TerminalView& source, int cols, int rows) override {
        RecordingOwner::sizeChanged(source, cols, rows);
        // The delegate passes columns first, while sizeFor takes rows first.
        process->setWindowSize(sizeFor(rows, cols));
    }

private:
    WindowSize sizeFor(std::int64_t rows, std::int64_t cols) const {
        return reportsPixels ? LocalProcessTerminalView::windowSizeFor(
                                   rows, cols, view->cellDimension(), view->backingScale())
                             : WindowSize::clamped(rows, cols, 0, 0);
    }
};

inline std::string rowText(TerminalView& view, int row) {
    const ScreenReader screen = view.emulator().screen();
    const BufferLine& line = screen.row(row).line;
    std::string text;
    for (int col = 0; col < screen.cols(); ++col) {
        // A cell with code 0 becomes a space, so columns keep their places: cells a, 0, b read "a
        // b".
        const std::int32_t code = line.cell(col).code;
        const std::u32string cluster = code == 0 ? U" " : screen.characterForCode(code);
        text +=
            QString::fromUcs4(cluster.data(), static_cast<qsizetype>(cluster.size())).toStdString();
    }
    return text;
}

// Each row is searched alone, so text that wraps onto the next row is not found.
inline bool screenShows(TerminalView& view, const std::string& text) {
    for (int row = 0; row < view.emulator().rows(); ++row) {
        if (rowText(view, row).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class ProgramFixture : public ViewFixture {
protected:
    void start(const std::string& executable, const std::vector<std::string>& args) {
        // Set before the process starts, because getWindowSize reads the grid size from the view.
        bridge_->view = view_;
        view_->setTerminalDelegate(bridge_);
        bridge_->process = std::make_unique<LocalProcess>(bridge_, std::make_shared<GuiExecutor>());
        bridge_->process->startProcess(executable, args);
    }
    // Output arrives on real timers: let the display passes run as the clock moves.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20'000) {
        return QTest::qWaitFor(
            [&] {
                // Every poll moves the clock 20 ms, however much real time has passed; timeoutMs
                // counts real time.
                timing_->advance(std::chrono::milliseconds(20));
                return condition();
            },
            timeoutMs);
    }
    void TearDown() override {
        if (bridge_->process) {
            bridge_->process->terminate();
        }
        // Cleared before the base teardown, so output still queued cannot reach the view.
        bridge_->view = nullptr;
        // A tmux server detaches from the client that started it, so ending the client alone would
        // leave it running.
        if (!socket_.empty()) {
            const std::string command =
                "/usr/bin/tmux -S '" + socket_ + "' kill-server 2>/dev/null";
            (void)std::system(command.c_str());
        }
        ViewFixture::TearDown();
    }
    std::shared_ptr<ProcessBridge> bridge_ = std::make_shared<ProcessBridge>();
    std::string socket_;
};

} // namespace brisel::testing
