/*
 * Closures posted from any thread queue up here and run in order on the thread that calls
 * `runUntil` or `runFor`.
 */
#include <terminal/process/run_loop_executor.h>

namespace brisel {

void RunLoopExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
}

bool RunLoopExecutor::runUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            // Queued work satisfies this wait even past the deadline, so the timeout counts only
            // once the queue is empty.
            if (!ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
                return done();
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs unlocked, so the closure may itself call `post`.
        work();
    }
    return true;
}

void RunLoopExecutor::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

} // namespace brisel
