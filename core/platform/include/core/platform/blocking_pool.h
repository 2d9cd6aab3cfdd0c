#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <core/platform/core_context.h>
#include <core/platform/one_shot_continuation.h>

namespace nerim {

// Threads for calls that block (libsecret over D-Bus, polkit, file I/O of large files), so that
// they never block the GUI thread or a strand. Destroying the pool waits for the calls in flight.
// Thread safety: run() may be awaited from any executor.
class BlockingPool {
public:
    explicit BlockingPool(ThreadCount threads = ThreadCount{4}) : pool_(threads.value) {}
    ~BlockingPool() { pool_.join(); }
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs call() on a pool thread and resumes the awaiting coroutine on its own executor with
    // the result or the exception. A blocking call cannot be interrupted, so the awaiter waits
    // for it even when its task is cancelled meanwhile (what call() refers to stays valid); it
    // checks for cancellation afterwards if it cares.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> run(F call) {
        using R = std::invoke_result_t<F&>;
        auto done = OneShotContinuation<R>::make();
        asio::post(pool_, [done, call = std::move(call)]() mutable {
            // The handler ends before the exception is handed over: the awaiter's thread then
            // holds its only reference and is the one that frees it.
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<R>) {
                    call();
                    done->resume();
                } else {
                    done->resume(call());
                }
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                done->fail(std::move(error));
            }
        });
        return awaitResult(std::move(done));
    }

private:
    template <class R>
    static asio::awaitable<R> awaitResult(std::shared_ptr<OneShotContinuation<R>> done) {
        std::function<void()> nothing;
        auto outcome = co_await done->awaitOutcome(AwaiterCancellation::ignore, nothing);
        co_return std::move(outcome).take();
    }

    asio::thread_pool pool_;
};

} // namespace nerim
