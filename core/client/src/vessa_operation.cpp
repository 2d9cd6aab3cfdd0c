/*
 * Bridges the library's C callbacks to coroutines. An operation starts a call with a heap-held
 * reference as its context and waits; the callback takes that reference back and resumes the
 * waiter with a copied result, or fails it with an error mapped from the code.
 */
#include "vessa_operation.h"

#include <core/client/nerim_transport_error.h>
#include <core/client/utf8_lossy.h>
#include <core/platform/cancellation.h>

namespace nerim::vessa {

std::exception_ptr errorOf(std::int32_t code, std::string_view text) {
    switch (code) {
    case NERIM_QUIC_DEADLINE:
        return std::make_exception_ptr(NerimTransportError::timedOut());
    case NERIM_QUIC_REFUSED:
        return std::make_exception_ptr(NerimTransportError::portRefused());
    case NERIM_QUIC_NOT_READY:
        return std::make_exception_ptr(NerimTransportError::untrustedPeer());
    case NERIM_QUIC_UNKNOWN:
        return std::make_exception_ptr(NerimTransportError::cancelled());
    default:
        return std::make_exception_ptr(NerimTransportError::native(decodeUTF8Lossy(text)));
    }
}

void vessaCallback(void* context, std::int32_t code, std::uint64_t value, const std::uint8_t* data,
                   std::size_t length) {
    if (context == nullptr) {
        return;
    }
    // Takes ownership back, so the reference is freed on every path out; the callback must
    // therefore come at most once per context.
    std::unique_ptr<std::shared_ptr<Completion>> hold(
        static_cast<std::shared_ptr<Completion>*>(context));
    std::string bytes;
    if (length > 0) {
        bytes.assign(reinterpret_cast<const char*>(data), length);
    }
    if (code == NERIM_QUIC_OK || code == NERIM_QUIC_END_OF_STREAM) {
        (*hold)->resume(VessaResult{value, std::move(bytes), code == NERIM_QUIC_END_OF_STREAM});
    } else {
        (*hold)->fail(errorOf(code, bytes));
    }
}

asio::awaitable<VessaResult> operation(std::function<void(void*, NerimQuicCallback)> start,
                                       std::function<void()> onCancel) {
    // Must come before contextFor: if it throws, no reference has been allocated and the library
    // was never called.
    co_await checkCancellation();
    auto completion = Completion::make();
    start(contextFor(completion), &vessaCallback);
    auto result = co_await completion->wait(std::move(onCancel));
    co_return result;
}

} // namespace nerim::vessa
