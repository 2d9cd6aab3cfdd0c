#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <core/platform/task.h>

#include "run_sync.h"

namespace nerim::testing {

// A test's stand-in for the application's main thread: one io_context, run by its own thread
// from start() until stop(), which lets the context run out and joins the thread. Declare it
// before what its executor's work may still hold, so that it goes last.
class TestMainThread {
public:
    TestMainThread() = default;
    ~TestMainThread() { stop(); }
    TestMainThread(const TestMainThread&) = delete;
    TestMainThread& operator=(const TestMainThread&) = delete;

    void start() {
        thread_ = std::thread([this] { context_.run(); });
    }
    void stop() {
        work_.reset();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs the coroutine body() there and waits for it.
    template <class F>
    auto run(F body, std::chrono::seconds timeout) {
        return runSync(executor(), std::move(body), timeout);
    }
    // Runs reader() there and returns its result.
    template <class F>
    auto read(F reader) {
        using T = decltype(reader());
        std::promise<std::conditional_t<std::is_void_v<T>, int, T>> promise;
        asio::post(context_, [&] {
            if constexpr (std::is_void_v<T>) {
                reader();
                promise.set_value(0);
            } else {
                promise.set_value(reader());
            }
        });
        if constexpr (std::is_void_v<T>) {
            promise.get_future().get();
        } else {
            return promise.get_future().get();
        }
    }
    // Starts the coroutine body() there without waiting.
    template <class F>
    void spawn(F body) {
        Task<void>::spawn(executor(), std::move(body));
    }

private:
    asio::io_context context_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
        context_.get_executor()};
    std::thread thread_;
};

} // namespace nerim::testing
