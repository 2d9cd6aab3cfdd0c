/*
 * Builds terminal states for the streaming tests and runs coroutines for them from ordinary
 * blocking code. The state helpers nest: `makeState` fills both screens with rows from `makeRow`
 * and takes an epoch such as `epochOf` makes, and tests then alter the result to get the case they
 * need. The runner owns an io_context and the thread that drives it; `run` spawns a body there and
 * hands the task to `wait`, which brings its value or exception back to the calling thread.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <nerim/terminal/v2/state.pb.h>

#include <core/platform/task.h>
#include <protocol/sha256.h>

namespace nerim::testing {

namespace v2 = nerim::terminal::v2;

// An epoch is 16 bytes long here, and two epochs differ when their fill characters do.
inline std::string epochOf(char fill) {
    return std::string(16, fill);
}

// Makes one cell of width 1 from each byte, so the text must be plain ASCII. An empty text gives a
// row without cells, which also serves as the metadata of a row patch.
inline v2::Row makeRow(std::uint64_t line, std::string_view text, std::uint64_t version = 1) {
    v2::Row row;
    row.mutable_start()->set_logical_line_id(line);
    row.set_row_version(version);
    std::uint32_t column = 0;
    for (char c : text) {
        auto* cell = row.add_cells();
        cell->set_grapheme(std::string(1, c));
        cell->set_width(1);
        cell->set_column(column++);
    }
    return row;
}

// A state that passes the validator: `included` primary rows starting at logical line
// `firstLine`, the viewport being the last `rows` of them, and an alternate screen of one
// viewport.
inline v2::State makeState(std::uint32_t rows, std::uint32_t cols, std::uint64_t generation,
                           std::string epoch = epochOf('e'), std::uint32_t included = 0,
                           std::uint64_t firstLine = 1) {
    // The viewport start below is `included - rows` in unsigned arithmetic, so fewer included rows
    // than the viewport has would wrap around. With 3 rows and the default 0, `included` becomes 3
    // and the viewport starts at 0.
    if (included < rows) {
        included = rows;
    }
    v2::State state;
    state.set_schema_version(2);
    state.set_epoch(std::move(epoch));
    state.set_generation(generation);
    state.set_rows(rows);
    state.set_cols(cols);
    auto* primary = state.mutable_primary();
    for (std::uint32_t i = 0; i < included; ++i) {
        *primary->add_included_rows() =
            makeRow(firstLine + i, "row " + std::to_string(firstLine + i));
    }
    primary->set_viewport_start(included - rows);
    primary->mutable_included_start()->set_logical_line_id(firstLine);
    primary->mutable_included_end()->set_logical_line_id(firstLine + included);
    primary->mutable_oldest_available()->set_logical_line_id(firstLine);
    primary->mutable_newest_available()->set_logical_line_id(firstLine + included - 1);
    auto* alternate = state.mutable_alternate();
    for (std::uint32_t i = 0; i < rows; ++i) {
        *alternate->add_included_rows() = makeRow(i + 1, "");
    }
    auto* palette = state.mutable_palette();
    for (int i = 0; i < 256; ++i) {
        palette->add_indexed_rgb(static_cast<std::uint32_t>(i));
    }
    return state;
}

// Runs coroutines on a private io_context with one thread; a hang fails the test.
class CoroutineRunner {
public:
    // The work guard keeps `run()` from returning while no coroutine is pending. The thread is the
    // last member, so the context and the guard exist before it starts.
    CoroutineRunner()
        : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
    // Stopping the context abandons coroutines that are still suspended, so one that hung cannot
    // hold up the join. The join has to come before the context is destroyed.
    ~CoroutineRunner() {
        work_.reset();
        context_.stop();
        thread_.join();
    }

    asio::any_io_executor executor() { return context_.get_executor(); }

    // The result type is read from the awaitable that `body` would return, without calling it.
    template <class F>
    auto run(F body, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        using T = typename decltype(std::declval<F&>()())::value_type;
        auto task = Task<T>::spawn(executor(), std::move(body));
        return wait(task, timeout);
    }

    // Blocks the caller, so it must not be called on the runner's own thread, which would then be
    // unable to finish the task.
    template <class T>
    ResultValue<T> wait(const Task<T>& task,
                        std::chrono::seconds timeout = std::chrono::seconds(20)) {
        // Shared with the coroutine because a timeout leaves this function while the coroutine may
        // still be running and set the promise later.
        auto promise = std::make_shared<std::promise<ResultValue<T>>>();
        auto future = promise->get_future();
        Task<void>::spawn(executor(), [task, promise]() -> asio::awaitable<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await task.value();
                    promise->set_value(std::monostate{});
                } else {
                    promise->set_value(co_await task.value());
                }
            } catch (...) {
                // Carries the failure over to the waiting thread, where `future.get()` throws it
                // again.
                promise->set_exception(std::current_exception());
            }
        });
        if (future.wait_for(timeout) != std::future_status::ready) {
            throw std::runtime_error("coroutine did not finish in time");
        }
        return future.get();
    }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

} // namespace nerim::testing
