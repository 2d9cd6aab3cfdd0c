/*
 * Times one child process by turning the Qt event loop on the calling thread until the terminal's
 * exit callback sets a flag.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>

#include <terminal/process/headless_terminal.h>
#include <terminal/view/qt_event_loop_executor.h>

#include "cat_runs.h"

namespace nerim::bench {

double headlessCatSeconds(const std::string& path) {
    auto executor = std::make_shared<brisel::QtEventLoopExecutor>();
    bool ended = false;
    brisel::TerminalOptions options = brisel::TerminalOptions::defaultOptions();
    options.cols = 80;
    options.rows = 25;
    QElapsedTimer clock;
    clock.start();
    // The clock already runs, so the result includes creating the terminal.
    auto headless = brisel::HeadlessTerminal::create(
        executor, options, [&](const brisel::ProcessExit&) { ended = true; });
    headless->process().startProcess("/bin/cat", {path});
    // Gives up after 600'000 ms (ten minutes); the time so far is then returned like a normal end.
    while (!ended && clock.elapsed() < 600'000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace nerim::bench
