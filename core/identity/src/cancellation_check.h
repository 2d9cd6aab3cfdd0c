#pragma once

#include <asio/cancellation_state.hpp>
#include <asio/this_coro.hpp>

#include <core/platform/cancellation.h>

namespace nerim::identity_detail {

// Use as `throwIfCancelled(co_await asio::this_coro::cancellation_state);`. The platform's
// checkCancellation() coroutine corrupts its frame when awaited from this library under
// GCC 12.2; reading the state in the awaiting coroutine itself does not nest a coroutine.
inline void throwIfCancelled(const asio::cancellation_state& state) {
    if (state.cancelled() != asio::cancellation_type::none) {
        throw CancellationError();
    }
}

} // namespace nerim::identity_detail
