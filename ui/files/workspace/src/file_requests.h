#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include <core/hosts/nerim_remote_file_error.h>
#include <protocol/nerim_protocol_error.h>
#include <ui/model/nerim_host_workspace.h>

namespace nerim {

// One typed request through the workspace's runner. `send` takes the client and returns the
// request's awaitable; the client stays alive in this frame while it runs.
template <class R, class F>
asio::awaitable<R> runFileRequest(NerimHostWorkspace& workspace, F send,
                                  NerimHostWorkspace::FileRequestAttempts* attempts = nullptr) {
    std::optional<R> result;
    NerimHostWorkspace::FileRequest request =
        [&result, send](std::shared_ptr<NerimClient> client) -> asio::awaitable<void> {
        auto reply = co_await send(client);
        result.emplace(std::move(reply));
    };
    co_await workspace.performFileRequest(std::move(request), attempts);
    co_return std::move(*result);
}

template <class F>
asio::awaitable<void>
runFileOperation(NerimHostWorkspace& workspace, F send,
                 NerimHostWorkspace::FileRequestAttempts* attempts = nullptr) {
    NerimHostWorkspace::FileRequest request =
        [send](std::shared_ptr<NerimClient> client) -> asio::awaitable<void> {
        co_await send(client);
    };
    co_await workspace.performFileRequest(std::move(request), attempts);
}

// Whether `error` is the server's refusal with exactly this code.
bool isServerError(const std::exception_ptr& error, std::string_view code);

} // namespace nerim
