#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include <terminal/process/executor.h>

namespace brisel {

// An executor for programs without a GUI thread (tools, tests, benchmarks): posted work runs
// only inside the run calls, on the thread that makes them.
//
// Threads: `post` from any thread; the run calls on the one thread that owns the objects served.
class RunLoopExecutor : public Executor {
public:
    void post(std::function<void()> work) override;

    // Runs posted work until `done` holds or `timeout` passes; returns `done()`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs posted work for `duration`.
    void runFor(std::chrono::milliseconds duration);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
};

} // namespace brisel
