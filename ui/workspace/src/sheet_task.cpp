/*
 * Launches an action as a detached coroutine whose wrapper absorbs anything derived from
 * std::exception.
 */
#include "sheet_task.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace nerim::sheet {
namespace {

// Taken by value so the action lives in the coroutine frame across suspensions.
asio::awaitable<void> run(NerimSheetAction action) {
    try {
        co_await action();
    } catch (const std::exception&) {
    }
}

} // namespace

void startTask(GuiExecutor gui, NerimSheetAction action) {
    asio::co_spawn(asio::any_io_executor(gui), run(std::move(action)), asio::detached);
}

} // namespace nerim::sheet
