#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include <core/platform/one_shot_continuation.h>
#include <nerim_quic.h>

namespace nerim::vessa {

// One result of the library, its bytes copied out of the callback.
struct VessaResult {
    std::uint64_t value = 0;
    std::string data;
    bool eof = false;
};

using Completion = OneShotContinuation<VessaResult>;

// The error of a library result code (not 0 or 1), with the library's text.
[[nodiscard]] std::exception_ptr errorOf(std::int32_t code, std::string_view text);

// The callback of every operation whose context is a heap-held reference to a Completion.
void vessaCallback(void* context, std::int32_t code, std::uint64_t value, const std::uint8_t* data,
                   std::size_t length);

// The context for one call: an extra reference the callback gives back.
[[nodiscard]] inline void* contextFor(const std::shared_ptr<Completion>& completion) {
    return std::make_unique<std::shared_ptr<Completion>>(completion).release();
}

// One library operation: start(context, callback) calls the library; the wait ends at once
// with CancellationError when the task is cancelled, and then onCancel runs. The library's
// later result is dropped.
asio::awaitable<VessaResult> operation(std::function<void(void*, NerimQuicCallback)> start,
                                       std::function<void()> onCancel);

} // namespace nerim::vessa
