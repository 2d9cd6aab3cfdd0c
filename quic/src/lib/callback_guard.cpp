/*
 * Delivers each result through the C callback: a guard clears its callback before calling it, and
 * its destructor reports what was left uncompleted.
 */
#include "callback_guard.h"

#include <utility>

namespace nerim::quic {

namespace {

// The placeholder for an empty range: a valid address, never read.
const std::uint8_t* placeholder() {
    static constexpr std::uint8_t none = 0;
    return &none;
}

void deliver(void* context, NerimQuicCallback callback, std::int32_t code, std::uint64_t value,
             std::span<const std::uint8_t> data) {
    // An empty span may carry a null pointer, so the callback gets the placeholder's address with
    // size 0.
    callback(context, code, value, data.empty() ? placeholder() : data.data(), data.size());
}

std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// Clearing the source's callback keeps its destructor from reporting as well.
CallbackGuard::CallbackGuard(CallbackGuard&& other) noexcept
    : context_(other.context_), callback_(std::exchange(other.callback_, nullptr)) {}

CallbackGuard::~CallbackGuard() {
    if (callback_ != nullptr) {
        fail(NERIM_QUIC_UNKNOWN, "operation cancelled");
    }
}

void CallbackGuard::complete(std::int32_t code, std::uint64_t value,
                             std::span<const std::uint8_t> data) {
    // Cleared before the call, so completing again, even from inside the callback, does nothing.
    auto callback = std::exchange(callback_, nullptr);
    if (callback != nullptr) {
        deliver(context_, callback, code, value, data);
    }
}

void CallbackGuard::fail(std::int32_t code, std::string_view text) {
    complete(code, 0, text_bytes(text));
}

void refuse(void* context, NerimQuicCallback callback, std::int32_t code, std::string_view text) {
    deliver(context, callback, code, 0, text_bytes(text));
}

} // namespace nerim::quic
