// Typing into a remote terminal shown in a window, against the test server's real shells on
// loopback. Three figures:
// - a key event in the real view to its bytes at the server (goal: median under 1 ms, p99
//   under 3 ms);
// - a key event to the painted frame that shows the shell's echo of it, for a byte-stream and a
//   semantic attachment (goal: median under 16.7 ms, p99 under 33 ms); the semantic server here
//   exports a state once its own screen shows the echo, as a server exporting on change would;
// - a paste of 1 MiB: bytes per second at the server, beside the same bytes sent through the
//   attachment directly in the same run (goal: at least 0.9 of it).
// Run it under tools/test-env.
#include <QClipboard>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <support/paint_counter.h>
#include <terminal/emulator/screen_reader.h>

#include "../bridge_peers.h"

namespace nerim::bench {
namespace {

constexpr int samples = 200;
constexpr int lineLength = 40;

std::size_t inputBytesIn(const std::vector<v1::TerminalCommand>& commands);

// The input bytes the server has received on an attachment.
std::size_t inputBytes(test::NerimTestServer& server, const std::string& attachmentID) {
    return inputBytesIn(server.terminalCommands(attachmentID));
}

std::size_t inputBytesIn(const std::vector<v1::TerminalCommand>& commands) {
    std::size_t bytes = 0;
    for (const auto& command : commands) {
        if (command.has_input()) {
            bytes += command.input().size();
        }
    }
    return bytes;
}

using Clock = std::chrono::steady_clock;
using test::PaintCounter;

template <class T>
bool isReady(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// When the server has received `bytes` input bytes in all on the attachment. A thread of its
// own waits on the server's records, so that neither copying them nor the wait holds up the
// GUI thread, which sends.
std::future<Clock::time_point> whenInputReaches(test::NerimTestServer& server,
                                                const std::string& attachmentID,
                                                std::size_t bytes) {
    return std::async(std::launch::async, [&server, attachmentID, bytes] {
        server.waitForTerminalCommands(
            attachmentID,
            [bytes](const std::vector<v1::TerminalCommand>& all) {
                return inputBytesIn(all) >= bytes;
            },
            std::chrono::seconds(30));
        const Clock::time_point arrived = Clock::now();
        // Wakes the GUI thread, which waits for events rather than spinning against the
        // sending threads on a busy machine.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        return arrived;
    });
}

// Runs the GUI thread's events until the arrival is known.
double millisecondsUntil(std::future<Clock::time_point>& arrived, Clock::time_point start) {
    while (!isReady(arrived)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return std::chrono::duration<double, std::milli>(arrived.get() - start).count();
}

// Processes events without sleeping until the condition holds; false after 10 s.
template <class Condition>
bool spinUntil(Condition condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (clock.elapsed() > 10'000) {
            return false;
        }
    }
    return true;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void report(benchmark::State& state, const std::vector<double>& milliseconds, double medianGoal,
            double p99Goal) {
    state.counters["samples"] = static_cast<double>(milliseconds.size());
    if (milliseconds.empty()) {
        state.SkipWithError("no sample completed");
        return;
    }
    state.counters["median_ms"] = percentile(milliseconds, 0.5);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
    state.counters["goal_median_ms"] = medianGoal;
    state.counters["goal_p99_ms"] = p99Goal;
}

std::shared_ptr<NerimTerminalBridge> shownTerminal(BridgePeers& peers) {
    auto bridge = peers.addTerminal();
    peers.surface().showBridge(bridge);
    peers.showWindow();
    peers.window().activateWindow();
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&peers.window());
    spinUntil([&] { return QApplication::focusWidget() == &bridge->terminalView(); });
    return bridge;
}

char sampleKey(int i) {
    return static_cast<char>('a' + i % 26);
}

void BM_KeyToServer(benchmark::State& state) {
    BridgePeers peers;
    auto bridge = shownTerminal(peers);
    const std::string id = bridge->attachment()->attachmentID();
    std::vector<double> milliseconds;
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) {
            auto arrived = whenInputReaches(peers.server(), id, inputBytes(peers.server(), id) + 1);
            const Clock::time_point start = Clock::now();
            QTest::keyClick(peers.window().windowHandle(), sampleKey(i));
            milliseconds.push_back(millisecondsUntil(arrived, start));
            if (i % lineLength == lineLength - 1) {
                QTest::keyClick(peers.window().windowHandle(), Qt::Key_U, Qt::ControlModifier);
            }
        }
    }
    report(state, milliseconds, 1.0, 3.0);
}

bool screenShows(brisel::TerminalView& view, const std::string& text) {
    const brisel::ScreenReader screen = view.emulator().screen();
    for (int row = 0; row < screen.rows(); ++row) {
        if (screen.screenRow(row).line.text(brisel::TrimRight::yes).find(text) !=
            std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string trimmedRight(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// The shell's prompt, "$ ", on the cursor's row and nothing after it.
constexpr std::string_view prompt = "$";

bool promptShown(brisel::TerminalView& view) {
    const brisel::ScreenReader screen = view.emulator().screen();
    return trimmedRight(
               screen.screenRow(view.emulator().buffer().y()).line.text(brisel::TrimRight::yes)) ==
           prompt;
}

// The semantic server's export on change: once its own screen has a row that `matches`, a
// state goes to the attachment. On a thread of its own, so that the GUI thread keeps sending
// and drawing.
std::future<void> exportWhen(BridgePeers& peers, const std::string& terminal,
                             const std::string& attachmentID,
                             std::function<bool(const std::string&)> matches) {
    return std::async(std::launch::async, [&peers, terminal, attachmentID, matches] {
        peers.server().waitForScreen(terminal, [&](const std::vector<std::string>& rows) {
            return std::any_of(rows.begin(), rows.end(), matches);
        });
        peers.server().pushState(attachmentID);
    });
}

std::future<void> exportWhenShown(BridgePeers& peers, const std::string& terminal,
                                  const std::string& attachmentID, const std::string& text) {
    return exportWhen(peers, terminal, attachmentID, [text](const std::string& row) {
        return row.find(text) != std::string::npos;
    });
}

void keyToPixels(benchmark::State& state, bool semantic) {
    BridgePeers peers(semantic);
    auto bridge = shownTerminal(peers);
    NerimNativeTerminalView& view = bridge->terminalView();
    const std::string id = bridge->attachment()->attachmentID();
    const std::string terminal = bridge->attachment()->terminal().id;
    PaintCounter paints(view);
    if (semantic) {
        exportWhen(peers, terminal, id, [](const std::string& row) {
            return trimmedRight(row) == prompt;
        }).wait();
    }
    spinUntil([&] { return promptShown(view); });
    std::vector<double> milliseconds;
    for (auto _ : state) {
        std::string line;
        for (int i = 0; i < samples; ++i) {
            if (line.empty()) {
                // A comment, so that Return runs nothing; each line is told apart by its number.
                line = "#" + std::to_string(i) + ":";
                for (const char key : line) {
                    QTest::keyClick(peers.window().windowHandle(), key);
                }
                std::future<void> exported;
                if (semantic) {
                    exported = exportWhenShown(peers, terminal, id, line);
                }
                spinUntil([&] { return screenShows(view, line); });
                if (exported.valid()) {
                    exported.wait();
                }
            }
            line += sampleKey(i);
            // The semantic server's export on change, on a thread of its own.
            std::future<void> exported;
            if (semantic) {
                exported = exportWhenShown(peers, terminal, id, line);
            }
            QElapsedTimer clock;
            clock.start();
            QTest::keyClick(peers.window().windowHandle(), line.back());
            int paintsAtEcho = -1;
            const bool shown = spinUntil([&] {
                if (paintsAtEcho < 0 && screenShows(view, line)) {
                    paintsAtEcho = paints.count();
                }
                return paintsAtEcho >= 0 && paints.count() > paintsAtEcho;
            });
            if (shown) {
                milliseconds.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
            } else {
                std::fprintf(stderr, "no frame showed \"%s\" (echo seen: %s, disconnected: %s)\n",
                             line.c_str(), paintsAtEcho >= 0 ? "yes" : "no",
                             bridge->disconnectReported() ? "yes" : "no");
            }
            if (exported.valid()) {
                exported.wait();
            }
            if (line.size() >= static_cast<std::size_t>(lineLength)) {
                std::future<void> prompted;
                if (semantic) {
                    prompted = exportWhen(peers, terminal, id, [](const std::string& row) {
                        return trimmedRight(row) == prompt;
                    });
                }
                QTest::keyClick(peers.window().windowHandle(), Qt::Key_Return);
                line.clear();
                // Keys typed ahead of the next prompt are echoed by the terminal driver before
                // it, and the line would never read as typed.
                spinUntil([&] { return promptShown(view); });
                if (prompted.valid()) {
                    prompted.wait();
                }
            }
        }
    }
    report(state, milliseconds, 16.7, 33.0);
}

void BM_KeyToPixelsByteStream(benchmark::State& state) {
    keyToPixels(state, false);
}

void BM_KeyToPixelsSemantic(benchmark::State& state) {
    keyToPixels(state, true);
}

std::string pasteBytes() {
    constexpr std::size_t total = 1 << 20;
    std::string text;
    text.reserve(total);
    while (text.size() < total) {
        for (int i = 0; i < 99 && text.size() < total - 1; ++i) {
            text += static_cast<char>('a' + (text.size() % 26));
        }
        text += '\r';
    }
    return text;
}

void BM_Paste(benchmark::State& state) {
    BridgePeers peers;
    auto bridge = shownTerminal(peers);
    const std::string id = bridge->attachment()->attachmentID();
    const std::string terminal = bridge->attachment()->terminal().id;
    // A reader that drains everything without echo, so that the pty never holds the writer up.
    peers.server().writeToTerminal(terminal, "stty -echo; exec cat > /dev/null\n");
    peers.server().waitForScreen(terminal, [](const std::vector<std::string>& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
            return row.find("exec cat") != std::string::npos;
        });
    });
    const std::string bytes = pasteBytes();
    QGuiApplication::clipboard()->setText(QString::fromStdString(bytes));
    const auto secondsUntilReceived = [&](auto send) {
        auto arrived =
            whenInputReaches(peers.server(), id, inputBytes(peers.server(), id) + bytes.size());
        const Clock::time_point start = Clock::now();
        send();
        return millisecondsUntil(arrived, start) / 1e3;
    };
    double pasted = 1e9;
    double viewPart = 1e9;
    double direct = 1e9;
    const auto pasteOnce = [&] {
        const double seconds = secondsUntilReceived([&] {
            // The view's own part: reading the clipboard, handing one send over.
            const Clock::time_point start = Clock::now();
            bridge->terminalView().paste();
            viewPart =
                std::min(viewPart, std::chrono::duration<double>(Clock::now() - start).count());
        });
        pasted = std::min(pasted, seconds);
        return seconds;
    };
    const auto sendOnce = [&] {
        direct =
            std::min(direct, secondsUntilReceived([&] {
                         auto attachment = bridge->attachment();
                         peers.runOnCore([attachment, &bytes] { return attachment->send(bytes); });
                     }));
    };
    for (auto _ : state) {
        // The order alternates, so that neither side always runs second on a warmed path; the
        // best round of each counts, so that a loaded machine slows neither alone.
        double seconds = 0;
        if (state.iterations() % 2 == 0) {
            seconds = pasteOnce();
            sendOnce();
        } else {
            sendOnce();
            seconds = pasteOnce();
        }
        state.SetIterationTime(seconds);
    }
    const double mebibytes = static_cast<double>(bytes.size()) / (1 << 20);
    state.counters["paste_MiB/s"] = mebibytes / pasted;
    state.counters["paste_call_ms"] = viewPart * 1e3;
    state.counters["direct_MiB/s"] = mebibytes / direct;
    state.counters["ratio"] = direct / pasted;
    state.counters["goal_ratio"] = 0.9;
}

BENCHMARK(BM_KeyToServer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyToPixelsByteStream)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyToPixelsSemantic)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paste)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nerim::bench
