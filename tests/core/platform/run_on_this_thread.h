#pragma once

#include <utility>

#include <asio/io_context.hpp>

#include <core/platform/task.h>

namespace nerim::testing {

// Runs a coroutine as a task on `context`, which no other thread runs, turning it on this thread
// until the task ends: for a benchmark's or test's main context that has no thread of its own.
template <class F>
void runOnThisThread(asio::io_context& context, F body) {
    auto task = Task<void>::spawn(context.get_executor(), std::move(body));
    context.restart();
    while (!task.isFinished()) {
        context.run_one();
    }
}

} // namespace nerim::testing
