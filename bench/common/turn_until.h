#pragma once
// Turns the GUI event loop until a condition holds, without the pauses QTest::qWaitFor sleeps
// between turns (they would stand in a measured time). Threads: the GUI thread.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>

namespace nerim::bench {

// True when `done` held within `timeoutMs`.
inline bool turnUntil(const std::function<bool()>& done, int timeoutMs = 20'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

} // namespace nerim::bench
